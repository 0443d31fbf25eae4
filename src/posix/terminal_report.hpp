#pragma once

// The two ends of the report that the start inside a terminal gives the
// first start: a socket in a folder only this user may enter, whose peer's
// user the first start checks on each connection, with the answer on the
// same connection. A token in the command tells a live start from a stale
// mark, but it is no secret (every user may read a command line): who may
// speak comes from the socket and its folder.

#include "terminal_start.hpp"

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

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
    Descriptor(Descriptor&& other) noexcept : descriptor_{std::exchange(other.descriptor_, -1)} {}
    Descriptor& operator=(Descriptor&& other) noexcept
    {
        if (this != &other) {
            if (descriptor_ >= 0) {
                close(descriptor_);
            }
            descriptor_ = std::exchange(other.descriptor_, -1);
        }
        return *this;
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return descriptor_; }

  private:
    int descriptor_;
};

// The socket's address, none when `path` is too long to be one.
std::optional<sockaddr_un> addressOf(const std::string& path);

// Whether the peer of `connection` is a process of this user's: one whose
// user can't be told is not.
bool ofThisUser(int connection);

// Sleeps for `length`, a rest rather than a wait on anything.
void rest(std::chrono::milliseconds length);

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
    const std::string& token() const { return token_; }
    // Where it could not be made, what failed, in a few words.
    const std::string& whyNot() const { return whyNot_; }
    // Writes `text` into an executable script in the folder, for the
    // emulator tried in `turn`; its path, none where it could not be written.
    std::optional<std::string> script(int turn, std::string_view text);

    enum class Wait {
        ReportedIn,  // the start inside the emulator tried in `turn` reported, and was told to go on
        Failed,      // the emulator ended with a failure: it started nothing
        NoPart,      // the start inside it said it takes no part
        NoReport,    // it ended well, and nothing reported in its time
        StillOpen,   // it still runs, and nothing reported in its time
    };
    // Waits for the report of the start inside `emulator`, the one tried
    // in `turn`; reports of earlier ones are told they came too late.
    Wait awaitReport(pid_t emulator, int turn);

    // Once a start inside has been told to go on, tells every later report
    // that it came too late, for as long as one of `stillOpen` runs,
    // within the time one is waited for.
    void refuseLateReports(std::span<const pid_t> stillOpen, int turn);

  private:
    using Clock = std::chrono::steady_clock;

    // An emulator whose end is watched, through a descriptor where the
    // system gives one, and reaped.
    struct Emulator {
        pid_t process;
        Descriptor ended;
        std::optional<int> status;  // once it has ended
    };
    static Emulator watched(pid_t process);

    // A connection of this user's, taken, whose report has until `deadline`.
    struct Connection {
        Descriptor descriptor;
        Clock::time_point deadline;
    };

    enum class Heard { Nothing, GoOn, NoPart };
    // One wait, until `deadline` at the latest, for connections, reports
    // and the emulators' ends; what the report of `turn` said, if it came.
    Heard serve(std::span<Emulator> emulators, Clock::time_point deadline, int turn);
    void takeWaiting();
    Heard answer(const Connection& connection, int turn);

    std::string folder_;
    std::string path_;
    std::string token_;
    std::string whyNot_;
    std::vector<std::string> scripts_;
    int listening_ = -1;
    std::vector<Connection> taken_;
    // While taking connections fails (no descriptors, no memory), the
    // listener rests, so that the wait never spins on it.
    Clock::time_point restsUntil_{};
    bool goneOn_ = false;  // a start inside has been told to go on
};

enum class FirstStart {
    GoOn,       // it waits for this start: the run goes on in its folder
    TooLate,    // it has gone on without this start
    Unreached,  // no first start waits on that mark's socket, or it can't be reached
    Silent,     // it took the report and gave no answer in time
    Untrusted,  // the socket, its folder or its peer is not this user's alone, or can't be told to be
};

// The start inside a terminal's end: reports in with the mark's token.
FirstStart reportToFirstStart(const SecondStartMark& mark);

}  // namespace platform
