#include "platform/terminal.hpp"
#include "posix/internal.hpp"
#include "terminal_start.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/pidfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace platform {
namespace {

// Starts `line` (its program looked up on PATH) with the null device as
// its input, so that no program it starts holds the pipe a file manager
// gave the tool; none when it could not be started at all.
std::optional<pid_t> spawn(const std::vector<std::string>& line)
{
    std::vector<char*> argv;
    argv.reserve(line.size() + 1);
    for (const std::string& word : line) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions{};
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return std::nullopt;
    }
    pid_t child = -1;
    const bool started =
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) {
        return std::nullopt;
    }
    return child;
}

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

// A datagram socket with a name of its own in the abstract namespace,
// which the kernel picks and which leaves nothing on any disk.
std::optional<sockaddr_un> bindReportSocket(int socket)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socklen_t length = sizeof address.sun_family;  // only the family: the kernel names it
    if (bind(socket, reinterpret_cast<const sockaddr*>(&address), length) != 0) {
        return std::nullopt;
    }
    length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        length <= sizeof address.sun_family + 1) {
        return std::nullopt;
    }
    return address;
}

// Where a server takes the command and ends at once (gnome-terminal,
// xfce4-terminal), its window may open a moment later.
constexpr int kReportAfterEmulatorEndedMilliseconds = 15'000;

enum class EmulatorRun { ReportedIn, Failed };

// Waits until the start inside `emulator` reports on `reports`. An
// emulator that ends with a failure before that started nothing; one that
// ends well has handed the command on, which then has its time to report.
EmulatorRun awaitReport(pid_t emulator, int reports)
{
    const Descriptor ended{pidfd_open(emulator, 0)};
    // Where its end can't be watched, it is given the time a server has.
    bool endedWell = ended.get() < 0;
    for (;;) {
        std::array<pollfd, 2> wanted{{{reports, POLLIN, 0}, {endedWell ? -1 : ended.get(), POLLIN, 0}}};
        const int ready =
            poll(wanted.data(), wanted.size(), endedWell ? kReportAfterEmulatorEndedMilliseconds : -1);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return EmulatorRun::Failed;
        }
        if (wanted[0].revents != 0) {
            return EmulatorRun::ReportedIn;
        }
        int status = 0;
        while (waitpid(emulator, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            return EmulatorRun::Failed;
        }
        endedWell = true;
    }
}

// Tells the first start, through the socket it named, that this start runs.
void reportToFirstStart(const char* name)
{
    if (name == nullptr || *name == '\0') {
        return;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t length = std::min(std::strlen(name), sizeof address.sun_path - 1);
    std::memcpy(address.sun_path + 1, name, length);  // sun_path[0] stays 0: the abstract namespace
    const Descriptor socket{::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    const char ran = 1;
    sendto(socket.get(), &ran, 1, 0, reinterpret_cast<const sockaddr*>(&address),
           static_cast<socklen_t>(sizeof address.sun_family + 1 + length));
}

// Says `text` where a player outside any terminal may see it: on standard
// error, and as a desktop notification where notify-send is there.
void tellOutsideTerminal(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    if (const auto notifier = spawn({"notify-send", "sidepatch", std::string{text}})) {
        while (waitpid(*notifier, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
}

}  // namespace
TerminalStart showInTerminal(int argc, char* argv[], std::string_view noTerminal)
{
    if (const char* firstFolder = std::getenv(kSecondStartFolderVariable)) {
        if (chdir(firstFolder) != 0) {
            return TerminalStart::FolderGone;
        }
        reportToFirstStart(std::getenv(kSecondStartReportVariable));
        return TerminalStart::HereAlready;
    }
    // Any stream on a terminal keeps the run here, so the streams are
    // looked at only where the session would call for one, and only up to
    // the first on a terminal.
    if (!opensTerminal({false, false, false}, startEnvironment())) {
        return TerminalStart::HereAlready;
    }
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (isatty(descriptor) != 0) {
            return TerminalStart::HereAlready;
        }
    }

    const std::optional<std::string> tool = toolPath();
    const std::optional<std::string> folder = workingFolder();
    const Descriptor reports{socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    const std::optional<sockaddr_un> reportAddress = bindReportSocket(reports.get());
    if (tool && folder && reportAddress) {
        const std::string reportName{reportAddress->sun_path + 1};
        const std::vector<std::string> arguments(argv + 1, argv + argc);
        const std::vector<std::string> command = secondStartCommand(*tool, arguments, *folder, reportName);
        // Also inherited by the emulator, for the tool run bare.
        if (setenv(kSecondStartFolderVariable, folder->c_str(), 1) == 0 &&
            setenv(kSecondStartReportVariable, reportName.c_str(), 1) == 0) {
            for (const TerminalEmulator& emulator : kTerminalEmulators) {
                const std::optional<pid_t> started = spawn(emulatorCommandLine(emulator, command));
                if (started && awaitReport(*started, reports.get()) == EmulatorRun::ReportedIn) {
                    return TerminalStart::Reopened;
                }
            }
        }
    }
    tellOutsideTerminal(noTerminal);
    return TerminalStart::NoneOpened;
}

}  // namespace platform
