#include "posix/terminal_report.hpp"

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// The first start answers as soon as it has read the report.
constexpr int kAnswerMilliseconds = 5'000;
// A socket whose queue is full (another user's, at a stale mark's path)
// is given up on after this long rather than waited on unseen.
constexpr std::chrono::milliseconds kConnectLimit{1'500};
constexpr std::chrono::milliseconds kConnectRetryEvery{20};

enum class Place { Own, Missing, Foreign };

// Where the mark's socket lies in a folder others may write to (/tmp, for
// a session with no runtime folder), another user may have put a folder of
// her own at its path once the first start had gone. Only a folder of this
// user's, mode 0700, no link, holding a socket of this user's, is the first
// start's.
Place placeOf(const std::string& report)
{
    const std::size_t slash = report.rfind('/');
    if (slash == std::string::npos || slash == 0) {
        return Place::Foreign;
    }
    struct stat folder {};
    struct stat socket {};
    if (lstat(report.substr(0, slash).c_str(), &folder) != 0 || lstat(report.c_str(), &socket) != 0) {
        return errno == ENOENT || errno == ENOTDIR ? Place::Missing : Place::Foreign;
    }
    const bool ownFolder =
        S_ISDIR(folder.st_mode) && folder.st_uid == geteuid() && (folder.st_mode & 07777) == S_IRWXU;
    const bool ownSocket = S_ISSOCK(socket.st_mode) && socket.st_uid == geteuid();
    return ownFolder && ownSocket ? Place::Own : Place::Foreign;
}

// Connects without blocking: a full queue is tried again until the limit.
bool connectedWithin(int connection, const sockaddr_un& address)
{
    const Clock::time_point deadline = Clock::now() + kConnectLimit;
    for (;;) {
        if (connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return true;
        }
        if ((errno != EAGAIN && errno != EINTR) || Clock::now() >= deadline) {
            return false;
        }
        rest(kConnectRetryEvery);
    }
}

// Tells a first start that may be listening that this start takes no
// part, so that it need not wait for it; to anyone else it says nothing
// that a command line does not.
void sayNoPart(int connection, const std::string& token)
{
    std::string words = token;
    words.append(kTakesNoPart);
    send(connection, words.data(), words.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

FirstStart reportToFirstStart(const SecondStartMark& mark)
{
    const std::optional<sockaddr_un> address = addressOf(mark.report);
    if (!address) {
        return FirstStart::Unreached;
    }
    switch (placeOf(mark.report)) {
    case Place::Own: break;
    case Place::Missing: return FirstStart::Unreached;
    case Place::Foreign: return FirstStart::Untrusted;
    }
    const Descriptor connection{socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (connection.get() < 0 || !connectedWithin(connection.get(), *address)) {
        return FirstStart::Unreached;
    }
    if (!ofThisUser(connection.get())) {
        sayNoPart(connection.get(), mark.token);
        return FirstStart::Untrusted;
    }
    if (send(connection.get(), mark.token.data(), mark.token.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(mark.token.size()) ||
        !readableWithin(connection.get(), kAnswerMilliseconds)) {
        sayNoPart(connection.get(), mark.token);
        return FirstStart::Silent;
    }
    char answer = 0;
    if (recv(connection.get(), &answer, 1, MSG_DONTWAIT) != 1) {
        return FirstStart::Silent;
    }
    return answer == kGoOnAnswer      ? FirstStart::GoOn
           : answer == kTooLateAnswer ? FirstStart::TooLate
                                      : FirstStart::Silent;
}

}  // namespace platform
