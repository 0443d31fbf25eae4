#include "platform.hpp"
#include "terminal_start.hpp"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/pidfd.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <utility>
#include <vector>

extern char** environ;

namespace platform {
namespace {

int descriptorOf(const UpdateFile& file)
{
    return static_cast<int>(file.native());
}

FileIdentity identityIn(const struct stat& facts)
{
    return {static_cast<std::uint64_t>(facts.st_dev), static_cast<std::uint64_t>(facts.st_ino)};
}

std::optional<FileFacts> factsOfDescriptor(int descriptor)
{
    struct stat facts {};
    if (fstat(descriptor, &facts) != 0 || facts.st_size < 0) {
        return std::nullopt;
    }
    return FileFacts{S_ISREG(facts.st_mode), static_cast<std::uint64_t>(facts.st_size), identityIn(facts)};
}

bool leadsInto(int descriptor, const FileIdentity& file)
{
    const std::optional<FileFacts> facts = factsOfDescriptor(descriptor);
    return facts && facts->identity == file;
}

// Where console text goes: standard output, unless it leads into the pack.
std::FILE* consoleStream = stdout;

// More than the longest dialogue, with every path in it at its longest.
constexpr std::size_t kConsoleBufferBytes = 16 * std::size_t{1024};
// A terminal hands over a line at a time, and a line typed at the side
// prompt is a few bytes; stdio reads a longer one in turns.
constexpr std::size_t kReplyBufferBytes = 4 * std::size_t{1024};

// Moves `length` bytes by repeated calls of `call(done)`, which gives what
// pread or pwrite give; returns how many went through.
template <typename Call>
std::size_t transferAt(std::size_t length, Call call)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t moved = call(done);
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved <= 0) {
            break;
        }
        done += static_cast<std::size_t>(moved);
    }
    return done;
}

// Waits until `descriptor` has input, or its end, to read.
void waitUntilReadable(int descriptor)
{
    pollfd wanted{descriptor, POLLIN, 0};
    while (poll(&wanted, 1, -1) < 0 && errno == EINTR) {
    }
}

// The signals that end a program whose window is closed or whose launcher
// gives up on it, and those that stop and continue it. While the pause
// holds the terminal in its one-key mode, they are blocked and read from a
// descriptor instead, so that the terminal can be given back before a
// signal takes its course and taken again after a stop; no handler is
// involved. SIGTTIN and SIGTTOU stay as they are: run on in the
// background, the pause stops at its first touch of the terminal, as
// terminal programs do, until it is brought back to the foreground.
class HeldSignals {
  public:
    explicit HeldSignals(bool hold)
    {
        if (!hold) {
            return;
        }
        sigset_t held{};
        sigemptyset(&held);
        for (const int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGCONT}) {
            sigaddset(&held, signal);
        }
        if (sigprocmask(SIG_BLOCK, &held, &before_) != 0) {
            return;
        }
        descriptor_ = signalfd(-1, &held, SFD_CLOEXEC);
        if (descriptor_ < 0) {
            sigprocmask(SIG_SETMASK, &before_, nullptr);
        }
    }

    ~HeldSignals()
    {
        if (descriptor_ >= 0) {
            close(descriptor_);
            sigprocmask(SIG_SETMASK, &before_, nullptr);
        }
    }

    HeldSignals(const HeldSignals&) = delete;
    HeldSignals& operator=(const HeldSignals&) = delete;

    // -1 when nothing is held.
    int descriptor() const { return descriptor_; }

  private:
    sigset_t before_{};
    int descriptor_ = -1;
};

// The terminal in the pause's mode: one key, unechoed, with Ctrl+C read as
// a key rather than a signal; its own settings come back with the scope,
// and for as long as the tool is stopped.
class OneKeyMode {
  public:
    explicit OneKeyMode(bool terminal)
    {
        held_ = terminal && tcgetattr(STDIN_FILENO, &saved_) == 0;
        take();
    }

    ~OneKeyMode() { giveBack(); }

    OneKeyMode(const OneKeyMode&) = delete;
    OneKeyMode& operator=(const OneKeyMode&) = delete;

    void take()
    {
        if (!held_) {
            return;
        }
        termios oneKey = saved_;
        oneKey.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        oneKey.c_cc[VMIN] = 1;
        oneKey.c_cc[VTIME] = 0;
        active_ = setModes(oneKey);
    }

    void giveBack()
    {
        if (active_) {
            active_ = !setModes(saved_);
        }
    }

  private:
    // A signal that arrives meanwhile must not leave the terminal as it
    // was, and a terminal that fails once (EIO) gets one more try: a
    // terminal left without echo or Ctrl+C is worse than a slow one.
    static bool setModes(const termios& modes)
    {
        int set = 0;
        for (int failures = 0; failures < 2; ++failures) {
            while ((set = tcsetattr(STDIN_FILENO, TCSANOW, &modes)) != 0 && errno == EINTR) {
            }
            if (set == 0) {
                return true;
            }
        }
        return false;
    }

    termios saved_{};
    bool held_ = false;    // the terminal's own settings are known
    bool active_ = false;  // the one-key mode is in force
};

// Stops the tool as SIGTSTP does by default, though it is held: raised, it
// waits, and let through for a moment it stops the tool there until
// SIGCONT.
void stopUntilContinued()
{
    sigset_t stop{};
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    std::raise(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
}

bool ignored(int signal)
{
    struct sigaction current {};
    return sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// Waits for one byte straight from the descriptor (stdio's buffer may
// still hold the rest of the line typed at the side prompt), its end, or
// one of the held signals that ends the tool. A stop gives the terminal
// back until the tool continues. Returns the ending signal, or 0; `key`
// gets the key pressed, if one was.
int waitForKeyOrSignal(int signals, OneKeyMode& mode, std::optional<unsigned char>& key)
{
    // With no signal held, the input is all there is to wait for, and a
    // read waits for it as well as a poll: where it has ended already, as
    // the null device has, one call tells. Input left non-blocking by a
    // launcher has nothing yet, and the poll takes over.
    bool readFirst = signals < 0;
    for (;;) {
        std::array<pollfd, 2> wanted{{{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}}};
        if (readFirst) {
            readFirst = false;
            wanted[0].revents = POLLIN;
        } else if (poll(wanted.data(), wanted.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 0;
        }
        if (wanted[1].revents != 0) {
            signalfd_siginfo info{};
            if (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
                const int signal = static_cast<int>(info.ssi_signo);
                // One the launcher told the tool to ignore (nohup) changes nothing.
                if (signal == SIGTSTP && !ignored(signal)) {
                    mode.giveBack();
                    stopUntilContinued();
                    mode.take();
                } else if (signal == SIGCONT) {
                    // Stopped by SIGSTOP, which can't be held, the tool kept
                    // the terminal's mode, and a shell may have reset it.
                    mode.take();
                } else if (!ignored(signal)) {
                    return signal;
                }
            }
        }
        if (wanted[0].revents != 0) {
            unsigned char byte = 0;
            const ssize_t got = read(STDIN_FILENO, &byte, 1);
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                continue;
            }
            if (got == 1) {
                key = byte;
            }
            // A key, the end of input, or a read the terminal refuses (EIO:
            // in the background with SIGTTIN ignored, or hung up) all end
            // the pause.
            return 0;
        }
    }
}

// The full path of the running tool, as the system keeps it.
std::optional<std::string> toolPath()
{
    // The link's length is not known beforehand, and a cut-off one looks
    // just like a whole one, so the buffer grows until the link fits.
    std::string tool(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", tool.data(), tool.size());
        if (length < 0) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(length) < tool.size()) {
            tool.resize(static_cast<std::size_t>(length));
            return tool;
        }
        tool.resize(tool.size() * 2);
    }
}

std::optional<std::string> workingFolder()
{
    std::string folder(256, '\0');
    while (getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) {
            return std::nullopt;
        }
        folder.resize(folder.size() * 2);
    }
    folder.resize(std::strlen(folder.c_str()));
    return folder;
}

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

OpenAttempt tryOpenFile(const char* path, const char* mode)
{
    // Non-blocking, so that opening a FIFO or a device returns at once
    // rather than waiting for a writer; only a regular file is kept.
    const int access = std::strchr(mode, '+') != nullptr ? O_RDWR : O_RDONLY;
    const int descriptor = open(path, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        // A name that is there but leads nowhere, such as a dangling link,
        // is no missing file: nothing may be taken in its place.
        struct stat entry {};
        return {nullptr, errno == ENOENT && lstat(path, &entry) != 0};
    }
    // For a regular file the flag changes nothing, so it stays.
    struct stat facts {};
    if (fstat(descriptor, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        close(descriptor);
        return {};
    }
    FilePtr file{fdopen(descriptor, mode)};
    if (!file) {
        close(descriptor);
        return {};
    }
    return {std::move(file)};
}

std::optional<std::string> besideTool(std::string_view name)
{
    std::optional<std::string> found = toolPath();
    if (!found) {
        return std::nullopt;
    }
    std::string& tool = *found;
    const std::size_t slash = tool.rfind('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    tool.resize(slash + 1);
    return tool.append(name);
}

std::optional<std::size_t> readHead(std::FILE* file, std::span<std::byte> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t read = ::read(fileno(file), bytes.data() + done, bytes.size() - done);
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            return std::nullopt;
        }
        if (read == 0) {
            break;
        }
        done += static_cast<std::size_t>(read);
    }
    return done;
}

std::optional<FileFacts> factsOf(std::FILE* file)
{
    return factsOfDescriptor(fileno(file));
}

bool UpdateFile::close() noexcept
{
    if (!*this) {
        return true;
    }
    // Linux frees the descriptor whatever close says, so it is never retried.
    return ::close(static_cast<int>(std::exchange(native_, kNone))) == 0;
}

UpdateOpen openForUpdate(const char* path)
{
    // Non-blocking, so that a FIFO or a device opens at once rather than
    // waiting; for a regular file the flag changes nothing, so it stays.
    const int descriptor = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor >= 0) {
        return {UpdateFile{descriptor}};
    }
    switch (errno) {
    case ENOENT:
    case ENOTDIR: return {{}, UpdateRefusal::NotThere};
    case EISDIR:
    case ELOOP:
    case ENXIO: return {{}, UpdateRefusal::NotAFile};
    default: return {{}, UpdateRefusal::NotWritable};
    }
}

std::optional<FileFacts> factsOf(const UpdateFile& file)
{
    return factsOfDescriptor(descriptorOf(file));
}

ConsoleInto consoleInto(const FileIdentity& file)
{
    return {leadsInto(STDOUT_FILENO, file), leadsInto(STDERR_FILENO, file)};
}

void keepConsoleTextOut(ConsoleInto into)
{
    if (into.output) {
        consoleStream = into.error ? nullptr : stderr;
    } else if (into.error && consoleStream == stderr) {
        consoleStream = nullptr;
    }
}

std::string workingFolderAtStart()
{
    // A shell's PWD keeps the folder's name through the links it was
    // reached by, where the system's own path has them resolved. Where the
    // two are spelt alike, either answer is that one path, and the
    // folder's path alone tells it.
    const char* launched = std::getenv("PWD");
    const std::optional<std::string> resolved = workingFolder();
    if (launched != nullptr && resolved && *resolved == launched) {
        return *resolved;
    }
    struct stat named {};
    struct stat here {};
    if (launched != nullptr && launched[0] == '/' && stat(launched, &named) == 0 && stat(".", &here) == 0 &&
        identityIn(named) == identityIn(here)) {
        return launched;
    }
    return resolved.value_or(std::string{});
}

std::string pathFrom(const std::string& folder, const std::string& path)
{
    if (folder.empty() || path.starts_with('/')) {
        return path;
    }
    return folder + (folder.ends_with('/') ? "" : "/") + path;
}

NameTarget fileNamed(const char* path)
{
    struct stat facts {};
    if (stat(path, &facts) != 0) {
        return {std::nullopt, errno == ENOENT || errno == ENOTDIR || errno == ELOOP};
    }
    return {identityIn(facts)};
}

std::size_t readAt(const UpdateFile& file, std::uint64_t offset, std::span<std::byte> bytes)
{
    return transferAt(bytes.size(), [&](std::size_t done) {
        return pread(descriptorOf(file), bytes.data() + done, bytes.size() - done,
                     static_cast<off_t>(offset + done));
    });
}

std::size_t writeAt(const UpdateFile& file, std::uint64_t offset, std::span<const std::byte> bytes)
{
    return transferAt(bytes.size(), [&](std::size_t done) {
        return pwrite(descriptorOf(file), bytes.data() + done, bytes.size() - done,
                      static_cast<off_t>(offset + done));
    });
}

void bringIn(std::span<std::byte> bytes)
{
    if (bytes.empty()) {
        return;
    }
    // From the page that holds the first byte to the end of the one that
    // holds the last. A system older than Linux 5.14 refuses the advice,
    // and the pages then come in as the read fills them.
    const auto pageBytes = static_cast<std::uintptr_t>(getpagesize());
    const auto first = reinterpret_cast<std::uintptr_t>(bytes.data()) & ~(pageBytes - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(bytes.data() + bytes.size());
    madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

bool syncToDisk(const UpdateFile& file)
{
    int synced = 0;
    while ((synced = fsync(descriptorOf(file))) != 0 && errno == EINTR) {
    }
    return synced == 0;
}

std::optional<std::uint64_t> fileSizeLimitBytes()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

// Each text goes out whole: to a terminal as soon as it ends a line, as a
// terminal shows lines, and to anything else where the run waits (the
// prompt, the pause) or ends. Left to itself, stdio would write a terminal
// one line at a time, a banner of five lines in five writes.
void print(std::string_view text)
{
    if (consoleStream == nullptr) {
        return;
    }
    struct Console {
        std::array<char, kConsoleBufferBytes> buffer;
        bool set;
        bool terminal;
    };
    static Console output{};
    static Console error{};
    static std::array<char, kReplyBufferBytes> replyBuffer;
    Console& console = consoleStream == stderr ? error : output;
    if (!console.set) {
        // Before the stream's first write, as setvbuf must be, with a
        // buffer of the tool's own: stdio then needs no look at the stream
        // to size one. So too for the reply to the side prompt, which is
        // read only after the first text.
        if (!output.set && !error.set) {
            std::setvbuf(stdin, replyBuffer.data(), _IOFBF, replyBuffer.size());
        }
        console.terminal = isatty(fileno(consoleStream)) != 0;
        std::setvbuf(consoleStream, console.buffer.data(), _IOFBF, console.buffer.size());
        console.set = true;
    }
    std::fwrite(text.data(), 1, text.size(), consoleStream);
    if (console.terminal && text.ends_with('\n')) {
        std::fflush(consoleStream);
    }
}

const char kUnwritablePackAdvice[] =
    "It may be read-only or in a folder you may not write to: check its permissions, or run sidepatch as a "
    "user who may write it.";

bool reopenClosedStandardStreams()
{
    // In ascending order, so the lower descriptors are open by the time a
    // closed one is met, and open() hands out exactly that one. Where a
    // root has no /dev/null, the root folder itself holds the place: reads
    // and writes on a folder fail, so nothing lands anywhere.
    // One look at all three first: where none comes back marked closed,
    // or with anything else to say, all three are open.
    std::array<pollfd, 3> streams{{{STDIN_FILENO, 0, 0}, {STDOUT_FILENO, 0, 0}, {STDERR_FILENO, 0, 0}}};
    if (poll(streams.data(), streams.size(), 0) == 0) {
        return true;
    }
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDWR) != descriptor &&
            open("/", O_RDONLY | O_DIRECTORY) != descriptor) {
            return false;
        }
    }
    return true;
}

void reportWriteLimitsAsFailures()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

bool waitForInput(std::FILE* in)
{
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        waitUntilReadable(fileno(in));
        return true;
    }
    return errno == EINTR;
}

namespace {

// Shows `prompt` and waits for one key; the key pressed, or none where the
// input ended.
std::optional<unsigned char> pauseFor(std::string_view prompt)
{
    std::optional<unsigned char> key;
    const bool terminal = isatty(STDIN_FILENO) != 0;
    int signal = 0;
    {
        // In this order, so that the terminal is back in its own mode before
        // the signals are let through. It is switched before the prompt
        // shows, so that a key pressed the moment it appears is read as one.
        const HeldSignals held{terminal};
        OneKeyMode mode{terminal};
        print(prompt);
        std::fflush(consoleStream);
        signal = waitForKeyOrSignal(held.descriptor(), mode, key);
    }
    if (signal != 0) {
        // The tool ends as the signal meant it to, not as if a key was pressed.
        std::raise(signal);
    }
    print("\n");
    std::fflush(consoleStream);
    return key;
}

}  // namespace

void closingPause()
{
    pauseFor("Press any key to continue . . . ");
}

bool closingPauseAnswersYes(std::string_view prompt)
{
    const std::optional<unsigned char> key = pauseFor(prompt);
    return key && (*key == 'y' || *key == 'Y');
}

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

WriteRefusal whyNotWritable(const char*)
{
    // Linux has no asking for an administrator: the line of advice says
    // what the player may do.
    return WriteRefusal::Other;
}

bool runsAsAdministrator()
{
    return geteuid() == 0;
}

std::optional<std::string> fullPath(const char* path)
{
    const std::unique_ptr<char, decltype(&std::free)> resolved{realpath(path, nullptr), &std::free};
    if (!resolved) {
        return std::nullopt;
    }
    return std::string{resolved.get()};
}

AdministratorStart startAsAdministrator(std::span<const std::string>)
{
    return AdministratorStart::Failed;
}

}  // namespace platform
