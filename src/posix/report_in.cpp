#include "posix/report.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <optional>

namespace platform {
namespace {

// The first start answers as soon as it has read the report.
constexpr int kAnswerMilliseconds = 5'000;

// Only a first start of this user's own may send the run on: where the
// mark's socket lies in a folder others may write to (/tmp, for a session
// with no runtime folder), another user may have put one there once the
// first start had gone.
bool ofThisUser(int connection)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    return getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid();
}

}  // namespace

FirstStart reportToFirstStart(const SecondStartMark& mark)
{
    const std::optional<sockaddr_un> address = addressOf(mark.report);
    const Descriptor connection{socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)};
    if (!address || connection.get() < 0 ||
        connect(connection.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
        !ofThisUser(connection.get()) ||
        send(connection.get(), mark.token.data(), mark.token.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(mark.token.size()) ||
        !readableWithin(connection.get(), kAnswerMilliseconds)) {
        return FirstStart::NotWaiting;
    }
    char answer = 0;
    if (recv(connection.get(), &answer, 1, 0) != 1) {
        return FirstStart::NotWaiting;
    }
    return answer == kGoOnAnswer      ? FirstStart::GoOn
           : answer == kTooLateAnswer ? FirstStart::TooLate
                                      : FirstStart::NotWaiting;
}

}  // namespace platform
