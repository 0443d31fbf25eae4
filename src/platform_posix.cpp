#include "platform.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <utility>

namespace platform {
namespace {

std::optional<struct stat> statOf(std::FILE* file)
{
    struct stat facts {};
    if (fstat(fileno(file), &facts) != 0) {
        return std::nullopt;
    }
    return facts;
}

// Reads at most one byte straight from the descriptor: stdio's buffer may
// still hold the rest of the line typed at the side prompt.
void readOneByte()
{
    unsigned char byte = 0;
    while (read(STDIN_FILENO, &byte, 1) < 0 && errno == EINTR) {
    }
}

}  // namespace

OpenAttempt tryOpenFile(const char* path, const char* mode)
{
    FilePtr file{std::fopen(path, mode)};
    if (!file) {
        return {nullptr, errno == ENOENT};
    }
    const auto facts = statOf(file.get());
    if (!facts || S_ISDIR(facts->st_mode)) {
        return {};
    }
    return {std::move(file)};
}

std::optional<std::string> besideTool(std::string_view name)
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
            break;
        }
        tool.resize(tool.size() * 2);
    }
    const std::size_t slash = tool.rfind('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    tool.resize(slash + 1);
    return tool.append(name);
}

std::optional<std::uint64_t> fileSizeBytes(std::FILE* file)
{
    const auto facts = statOf(file);
    if (!facts || facts->st_size < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(facts->st_size);
}

void print(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stdout);
}

const char kUnwritablePackAdvice[] =
    "It may be read-only or in a folder you may not write to: check its permissions, or run sidepatch as a "
    "user who may write it.";

void reopenClosedStandardStreams()
{
    // In ascending order, so the lower descriptors are open by the time a
    // closed one is met, and open() hands out exactly that one.
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (fcntl(descriptor, F_GETFD) == -1 && errno == EBADF) {
            open("/dev/null", O_RDWR);
        }
    }
}

void closingPause()
{
    // The terminal is switched before the prompt shows, so that a key
    // pressed the moment it appears is already read as a key.
    termios saved{};
    const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        // One key, unechoed, with Ctrl+C read as a key rather than a signal.
        termios oneKey = saved;
        oneKey.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
        oneKey.c_cc[VMIN] = 1;
        oneKey.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &oneKey);
    }
    std::fputs("Press any key to continue . . . ", stdout);
    std::fflush(stdout);
    readOneByte();
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    }
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

}  // namespace platform
