#include "platform/console.hpp"
#include "posix/internal.hpp"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>

namespace platform {
namespace {

// An open descriptor can always be looked at: where that fails, nothing
// tells that it does not write into the file.
Lead leadsInto(int descriptor, const FileIdentity& file)
{
    const std::optional<FileFacts> facts = factsOfDescriptor(descriptor);
    if (!facts) {
        return Lead::Untold;
    }
    return facts->identity == file ? Lead::Yes : Lead::No;
}

// More than the longest dialogue, with every path in it at its longest.
constexpr std::size_t kConsoleBufferBytes = 16 * std::size_t{1024};
// A terminal hands over a line at a time, and a line typed at the side
// prompt is a few bytes; stdio reads a longer one in turns.
constexpr std::size_t kReplyBufferBytes = 4 * std::size_t{1024};

// Waits until `descriptor` has input, or its end, to read.
void waitUntilReadable(int descriptor)
{
    pollfd wanted{descriptor, POLLIN, 0};
    while (poll(&wanted, 1, -1) < 0 && errno == EINTR) {
    }
}

}  // namespace

// Where console text goes: standard output, unless it leads into the pack.
std::FILE* consoleStream = stdout;

ConsoleInto consoleInto(const FileIdentity& file)
{
    return {leadsInto(STDOUT_FILENO, file), leadsInto(STDERR_FILENO, file)};
}

void keepConsoleTextOut(ConsoleInto into)
{
    const bool output = into.output != Lead::No;
    const bool error = into.error != Lead::No;
    if (output) {
        consoleStream = error ? nullptr : stderr;
    } else if (error && consoleStream == stderr) {
        consoleStream = nullptr;
    }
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

bool waitForInput(std::FILE* in)
{
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        waitUntilReadable(fileno(in));
        return true;
    }
    return errno == EINTR;
}

}  // namespace platform
