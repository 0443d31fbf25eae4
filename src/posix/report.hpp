#pragma once

// The two ends of the report that the start inside a terminal gives the
// first start: a socket in a folder only this user may enter, whose peer's
// user the first start checks on each connection, with the answer on the
// same connection. A token in the command tells a live start from a stale
// mark, but it is no secret (every user may read a command line): who may
// speak comes from the socket.

#include "terminal_start.hpp"

#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform {

// Closes a descriptor with the scope.
class Descriptor {
  public:
    explicit Descriptor(int descriptor) : descriptor_{descriptor} {}
    ~Descriptor()
    {
        if (descriptor_ >= 0) {
            close(descriptor_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return descriptor_; }

  private:
    int descriptor_;
};

// The socket's address, none when `path` is too long to be one.
std::optional<sockaddr_un> addressOf(const std::string& path);

// Waits until `descriptor` has something to read, for at most `milliseconds`.
bool readableWithin(int descriptor, int milliseconds);

// The first start's end: made with a folder of its own, both gone with
// the scope.
class ReportSocket {
  public:
    ReportSocket();
    ~ReportSocket();
    ReportSocket(const ReportSocket&) = delete;
    ReportSocket& operator=(const ReportSocket&) = delete;

    explicit operator bool() const { return listening_ >= 0; }
    const std::string& path() const { return path_; }
    // A random token, none when the system gave no random bytes.
    const std::string& token() const { return token_; }

    enum class Wait {
        ReportedIn,  // the start inside the emulator tried in `turn` reported, and was told to go on
        Failed,      // the emulator ended with a failure: it started nothing
        NoReport,    // it ended well, and nothing reported in its time
        StillOpen,   // it still runs, and nothing reported in its time
    };
    // Waits for the report of the start inside `emulator`, the one tried
    // in `turn`; reports of earlier ones are told they came too late.
    Wait awaitReport(pid_t emulator, int turn) const;

    // Once the start inside the emulator tried in `turn` runs, tells the
    // late reports of those tried before that they came too late, for as
    // long as one of `stillOpen` runs, within the time one is waited for.
    void refuseLateReports(std::span<const pid_t> stillOpen, int turn) const;

  private:
    // Answers every connection waiting; true when one was the report of `turn`.
    bool answerWaiting(int turn) const;

    std::string folder_;
    std::string path_;
    std::string token_;
    int listening_ = -1;
};

enum class FirstStart {
    GoOn,        // it waits for this start: the run goes on in its folder
    TooLate,     // it has tried another emulator since: this start ends
    NotWaiting,  // no first start waits on that mark, or it did not answer
};

// The start inside a terminal's end: reports in with the mark's token.
FirstStart reportToFirstStart(const SecondStartMark& mark);

}  // namespace platform
