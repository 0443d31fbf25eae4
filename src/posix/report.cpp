#include "posix/report.hpp"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <poll.h>
#include <sys/pidfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

namespace platform {
namespace {

// An emulator that shows its own error and stays open would otherwise be
// waited for as long as it is open.
constexpr int kReportWhileEmulatorRunsMilliseconds = 30'000;
// Where a server takes the command and ends at once (gnome-terminal,
// xfce4-terminal), its window may open a moment later.
constexpr int kReportAfterEmulatorEndedMilliseconds = 15'000;
// A start inside a terminal sends its report as soon as it has connected.
constexpr int kReportAfterConnectionMilliseconds = 1'000;
constexpr int kWaitingConnections = 16;
constexpr std::size_t kTokenBytes = 16;
// Longer than any true report, so that a longer one is no true one cut short.
constexpr std::size_t kReportBytes = 128;

std::optional<std::string> randomToken()
{
    std::array<unsigned char, kTokenBytes> bytes{};
    if (getrandom(bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) {
        return std::nullopt;
    }
    constexpr std::string_view kDigits = "0123456789abcdef";
    std::string token;
    for (const unsigned char byte : bytes) {
        token += kDigits[byte >> 4];
        token += kDigits[byte & 0xF];
    }
    return token;
}

using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::optional<sockaddr_un> addressOf(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        return std::nullopt;
    }
    path.copy(address.sun_path, path.size());
    return address;
}

bool readableWithin(int descriptor, int milliseconds)
{
    pollfd wanted{descriptor, POLLIN, 0};
    int ready = 0;
    while ((ready = poll(&wanted, 1, milliseconds)) < 0 && errno == EINTR) {
    }
    return ready > 0;
}

ReportSocket::ReportSocket()
{
    const std::optional<std::string> token = randomToken();
    if (!token) {
        return;
    }
    token_ = *token;
    // The user's runtime folder is the user's alone; where a session has
    // none, the folder made in /tmp is, as made with mode 0700.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    for (const char* base : {runtime != nullptr && runtime[0] == '/' ? runtime : nullptr, "/tmp"}) {
        if (base == nullptr) {
            continue;
        }
        const std::string folder = std::string{base} + "/sidepatch-" + token_;
        const std::string path = folder + "/report";
        const std::optional<sockaddr_un> address = addressOf(path);
        if (!address || mkdir(folder.c_str(), S_IRWXU) != 0) {
            continue;
        }
        const int listening = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listening >= 0 &&
            bind(listening, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
            listen(listening, kWaitingConnections) == 0) {
            folder_ = folder;
            path_ = path;
            listening_ = listening;
            return;
        }
        if (listening >= 0) {
            close(listening);
        }
        unlink(path.c_str());
        rmdir(folder.c_str());
    }
}

ReportSocket::~ReportSocket()
{
    if (listening_ >= 0) {
        close(listening_);
        unlink(path_.c_str());
        rmdir(folder_.c_str());
    }
}

ReportSocket::Wait ReportSocket::awaitReport(pid_t emulator, int turn) const
{
    const Descriptor ended{pidfd_open(emulator, 0)};
    // Where its end can't be watched, it is given the time a server has.
    bool running = ended.get() >= 0;
    Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds{running ? kReportWhileEmulatorRunsMilliseconds
                                                         : kReportAfterEmulatorEndedMilliseconds};
    for (;;) {
        std::array<pollfd, 2> wanted{{{listening_, POLLIN, 0}, {running ? ended.get() : -1, POLLIN, 0}}};
        const int ready = poll(wanted.data(), wanted.size(), millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return running ? Wait::StillOpen : Wait::NoReport;
        }
        if (wanted[0].revents != 0 && answerWaiting(turn)) {
            return Wait::ReportedIn;
        }
        if (wanted[1].revents != 0) {
            int status = 0;
            while (waitpid(emulator, &status, 0) < 0 && errno == EINTR) {
            }
            // One that ends with a failure before reporting started nothing;
            // one that ends well has handed the command on.
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
                return Wait::Failed;
            }
            running = false;
            deadline = Clock::now() + std::chrono::milliseconds{kReportAfterEmulatorEndedMilliseconds};
        }
    }
}

void ReportSocket::refuseLateReports(std::span<const pid_t> stillOpen, int turn) const
{
    std::vector<int> ended;
    for (const pid_t emulator : stillOpen) {
        if (const int watched = pidfd_open(emulator, 0); watched >= 0) {
            ended.push_back(watched);
        }
    }
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds{kReportWhileEmulatorRunsMilliseconds};
    std::vector<pollfd> wanted;
    for (;;) {
        wanted.assign(1, {listening_, POLLIN, 0});
        for (const int watched : ended) {
            if (watched >= 0) {
                wanted.push_back({watched, POLLIN, 0});
            }
        }
        if (wanted.size() == 1) {
            break;
        }
        const int ready = poll(wanted.data(), wanted.size(), millisecondsUntil(deadline));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break;
        }
        if (wanted[0].revents != 0) {
            // A report of this turn or an earlier one is too late now.
            answerWaiting(turn + 1);
        }
        for (std::size_t i = 1; i < wanted.size(); ++i) {
            if (wanted[i].revents != 0) {
                const auto gone = std::find(ended.begin(), ended.end(), wanted[i].fd);
                close(*gone);
                *gone = -1;
            }
        }
    }
    for (const int watched : ended) {
        if (watched >= 0) {
            close(watched);
        }
    }
}

bool ReportSocket::answerWaiting(int turn) const
{
    // Every connection waiting is taken and answered or dropped, so that
    // none stays queued and keeps the wait awake.
    bool reported = false;
    for (;;) {
        const int accepted = accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0 && errno == EINTR) {
            continue;
        }
        if (accepted < 0) {
            return reported;
        }
        const Descriptor connection{accepted};
        ucred peer{};
        socklen_t length = sizeof peer;
        if (getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 ||
            peer.uid != geteuid() || !readableWithin(connection.get(), kReportAfterConnectionMilliseconds)) {
            continue;
        }
        std::array<char, kReportBytes> report{};
        const ssize_t got = recv(connection.get(), report.data(), report.size(), MSG_DONTWAIT);
        if (got <= 0) {
            continue;
        }
        switch (answerTo({report.data(), static_cast<std::size_t>(got)}, token_, turn)) {
        case ReportAnswer::GoOn: reported = send(connection.get(), &kGoOnAnswer, 1, MSG_NOSIGNAL) == 1; break;
        case ReportAnswer::TooLate: send(connection.get(), &kTooLateAnswer, 1, MSG_NOSIGNAL); break;
        case ReportAnswer::Ignored: break;
        }
    }
}

}  // namespace platform
