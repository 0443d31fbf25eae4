#include "posix/terminal_report.hpp"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// An emulator that shows its own error and stays open would otherwise be
// waited for as long as it is open.
constexpr milliseconds kReportWhileEmulatorRuns{30'000};
// Where a server takes the command and ends at once (gnome-terminal,
// xfce4-terminal), its window may open a moment later.
constexpr milliseconds kReportAfterEmulatorEnded{15'000};
// A start inside a terminal sends its report as soon as it has connected;
// each connection has this long, side by side with the others.
constexpr milliseconds kReportAfterConnection{1'000};
// Connections taken and not yet answered; beyond them, the rest wait in
// the listener's queue.
constexpr std::size_t kTakenConnections = 16;
constexpr int kWaitingConnections = 16;
// How long the listener rests when taking a connection fails.
constexpr milliseconds kRestAfterFailedAccept{100};
// Where the system can't watch an emulator's end through a descriptor
// (before Linux 5.3), how often the wait looks.
constexpr milliseconds kEndLookEvery{50};
constexpr std::size_t kTokenBytes = 16;
// Longer than any true report, so that a longer one is no true one cut short.
constexpr std::size_t kReportBytes = 128;

// From the system's generator, or where the call is missing (before Linux
// 3.17), from /dev/urandom.
bool randomBytes(std::span<unsigned char> bytes)
{
    if (getrandom(bytes.data(), bytes.size(), 0) == static_cast<ssize_t>(bytes.size())) {
        return true;
    }
    const Descriptor device{open("/dev/urandom", O_RDONLY | O_CLOEXEC | O_NOCTTY)};
    std::size_t done = 0;
    while (device.get() >= 0 && done < bytes.size()) {
        const ssize_t got = read(device.get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done == bytes.size();
}

std::optional<std::string> randomToken()
{
    std::array<unsigned char, kTokenBytes> bytes{};
    if (!randomBytes(bytes)) {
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

// What failed where the report's folder or socket was to be made in `base`.
std::string whyNotIn(const std::string& base, int error)
{
    switch (error) {
    case ENOSPC:
    case EDQUOT: return "no room in " + base;
    case EROFS: return base + " is read-only";
    case EACCES:
    case EPERM: return "no right to write in " + base;
    case EMFILE:
    case ENFILE: return "too many files open";
    case ENOMEM:
    case ENOBUFS: return "too little memory";
    case ENAMETOOLONG: return "the path of " + base + " is too long";
    default: return "no socket could be made in " + base;
    }
}

int millisecondsUntil(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Through the system call itself, so that the tool builds with C library
// headers that lack its wrapper; -1 where the kernel has none.
int endDescriptorOf(pid_t process)
{
    return static_cast<int>(syscall(SYS_pidfd_open, process, 0));
}

}  // namespace

bool ofThisUser(int connection)
{
    ucred peer{};
    socklen_t length = sizeof peer;
    return getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && peer.uid == geteuid();
}

void rest(milliseconds length)
{
    const timespec span{0, static_cast<long>(std::chrono::nanoseconds{length}.count())};
    nanosleep(&span, nullptr);
}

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
        whyNot_ = "the system gave no random numbers";
        return;
    }
    token_ = *token;
    // The folder and the socket are this user's alone whatever the umask
    // says: a umask that took the owner's bits would leave the socket one
    // the start inside may not reach.
    const mode_t umaskBefore = umask(S_IRWXG | S_IRWXO);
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
        if (!address) {
            whyNot_ = whyNotIn(base, ENAMETOOLONG);
            continue;
        }
        if (mkdir(folder.c_str(), S_IRWXU) != 0) {
            whyNot_ = whyNotIn(base, errno);
            continue;
        }
        const int listening = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listening >= 0 &&
            bind(listening, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0 &&
            listen(listening, kWaitingConnections) == 0) {
            folder_ = folder;
            path_ = path;
            listening_ = listening;
            whyNot_.clear();
            break;
        }
        whyNot_ = whyNotIn(base, errno);
        if (listening >= 0) {
            close(listening);
        }
        unlink(path.c_str());
        rmdir(folder.c_str());
    }
    umask(umaskBefore);
}

ReportSocket::~ReportSocket()
{
    if (listening_ >= 0) {
        close(listening_);
        for (const std::string& written : scripts_) {
            unlink(written.c_str());
        }
        unlink(path_.c_str());
        rmdir(folder_.c_str());
    }
}

std::optional<std::string> ReportSocket::script(int turn, std::string_view text)
{
    const std::string path = folder_ + "/run-" + std::to_string(turn);
    const Descriptor file{open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRWXU)};
    // Runnable by its owner whatever the umask took from the mode asked for.
    if (file.get() < 0 || fchmod(file.get(), S_IRWXU) != 0) {
        return std::nullopt;
    }
    scripts_.push_back(path);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t wrote = write(file.get(), text.data() + done, text.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return std::nullopt;
        }
        done += static_cast<std::size_t>(wrote);
    }
    return path;
}

ReportSocket::Emulator ReportSocket::watched(pid_t process)
{
    return {process, Descriptor{endDescriptorOf(process)}, std::nullopt};
}

ReportSocket::Wait ReportSocket::awaitReport(pid_t emulator, int turn)
{
    std::array<Emulator, 1> watching{watched(emulator)};
    Emulator& started = watching[0];
    bool running = true;
    Clock::time_point deadline = Clock::now() + kReportWhileEmulatorRuns;
    // Each turn of the loop looks at the clock itself, whatever woke it.
    while (Clock::now() < deadline) {
        switch (serve(watching, deadline, turn)) {
        case Heard::GoOn: return Wait::ReportedIn;
        case Heard::NoPart: return Wait::NoPart;
        case Heard::Nothing: break;
        }
        if (running && started.status) {
            // One that ends with a failure before reporting started nothing;
            // one that ends well has handed the command on.
            if (!WIFEXITED(*started.status) || WEXITSTATUS(*started.status) != 0) {
                return Wait::Failed;
            }
            running = false;
            deadline = Clock::now() + kReportAfterEmulatorEnded;
        }
    }
    return running ? Wait::StillOpen : Wait::NoReport;
}

void ReportSocket::refuseLateReports(std::span<const pid_t> stillOpen, int turn)
{
    std::vector<Emulator> watching;
    watching.reserve(stillOpen.size());
    for (const pid_t emulator : stillOpen) {
        watching.push_back(watched(emulator));
    }
    const Clock::time_point deadline = Clock::now() + kReportWhileEmulatorRuns;
    while (Clock::now() < deadline &&
           std::any_of(watching.begin(), watching.end(), [](const Emulator& e) { return !e.status; })) {
        serve(watching, deadline, turn);
    }
}

ReportSocket::Heard ReportSocket::serve(std::span<Emulator> emulators, Clock::time_point deadline, int turn)
{
    const Clock::time_point now = Clock::now();
    std::erase_if(taken_, [now](const Connection& connection) { return connection.deadline <= now; });
    const bool listening = now >= restsUntil_ && taken_.size() < kTakenConnections;
    // Left out of the poll while resting, the listener is looked at again
    // when the rest ends; left out for a full table of connections, when
    // one of them is done.
    Clock::time_point wake = now < restsUntil_ ? std::min(deadline, restsUntil_) : deadline;
    std::vector<pollfd> wanted{{listening ? listening_ : -1, POLLIN, 0}};
    for (const Connection& connection : taken_) {
        wanted.push_back({connection.descriptor.get(), POLLIN, 0});
        wake = std::min(wake, connection.deadline);
    }
    for (const Emulator& emulator : emulators) {
        if (!emulator.status) {
            wanted.push_back({emulator.ended.get(), POLLIN, 0});
            if (emulator.ended.get() < 0) {
                wake = std::min(wake, now + kEndLookEvery);
            }
        }
    }
    // Where even the wait can't be made (no memory for it), the next try
    // comes after a rest rather than at once.
    if (poll(wanted.data(), wanted.size(), millisecondsUntil(wake)) < 0 && errno != EINTR) {
        rest(kRestAfterFailedAccept);
    }

    Heard heard = Heard::Nothing;
    std::vector<Connection> unanswered;
    for (std::size_t i = 0; i < taken_.size(); ++i) {
        if (wanted[i + 1].revents == 0) {
            unanswered.push_back(std::move(taken_[i]));
            continue;
        }
        // A go-on said is what this wait heard, whatever else came with it.
        const Heard said = answer(taken_[i], turn);
        heard = heard == Heard::GoOn || said == Heard::Nothing ? heard : said;
    }
    taken_ = std::move(unanswered);
    if (wanted[0].revents != 0) {
        takeWaiting();
    }
    for (Emulator& emulator : emulators) {
        int status = 0;
        if (emulator.status) {
            continue;
        }
        const pid_t reaped = waitpid(emulator.process, &status, WNOHANG);
        if (reaped == emulator.process) {
            emulator.status = status;
        } else if (reaped < 0 && errno == ECHILD) {
            // Reaped already, as where children's ends are ignored: it has
            // ended, and how can't be told, so it is taken to have failed.
            emulator.status = W_EXITCODE(EXIT_FAILURE, 0);
        }
    }
    return heard;
}

void ReportSocket::takeWaiting()
{
    while (taken_.size() < kTakenConnections) {
        const int accepted = accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (accepted < 0 && errno == EINTR) {
            continue;
        }
        if (accepted < 0) {
            // Out of descriptors or memory, the connection stays queued and
            // the listener would wake the wait at once, for ever.
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                restsUntil_ = Clock::now() + kRestAfterFailedAccept;
            }
            return;
        }
        Descriptor connection{accepted};
        if (ofThisUser(connection.get())) {
            taken_.push_back({std::move(connection), Clock::now() + kReportAfterConnection});
        }
    }
}

ReportSocket::Heard ReportSocket::answer(const Connection& connection, int turn)
{
    std::array<char, kReportBytes> report{};
    const ssize_t got = recv(connection.descriptor.get(), report.data(), report.size(), MSG_DONTWAIT);
    if (got <= 0) {
        return Heard::Nothing;
    }
    switch (answerTo({report.data(), static_cast<std::size_t>(got)}, token_, turn, goneOn_)) {
    case ReportAnswer::GoOn:
        // Said once for a double-click: every report after it is too late.
        goneOn_ = send(connection.descriptor.get(), &kGoOnAnswer, 1, MSG_NOSIGNAL) == 1;
        return goneOn_ ? Heard::GoOn : Heard::Nothing;
    case ReportAnswer::TooLate: send(connection.descriptor.get(), &kTooLateAnswer, 1, MSG_NOSIGNAL); break;
    case ReportAnswer::NoPart: return Heard::NoPart;
    case ReportAnswer::Ignored: break;
    }
    return Heard::Nothing;
}

}  // namespace platform
