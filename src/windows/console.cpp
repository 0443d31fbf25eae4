#include "platform/console.hpp"
#include "windows/internal.hpp"
#include "windows/text.hpp"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <io.h>
#include <string>

namespace platform {

namespace {

// Whether the stream on `descriptor` writes into `file`. Wine refuses the
// classic look at a handle it made from a Unix descriptor, and tells no
// volume serial for it in the newer one: the file's number then stands
// alone. A console or a pipe has no number to look at; a file on a disk
// whose number can't be told may be the pack.
Lead leadsInto(int descriptor, const FileIdentity& file)
{
    const HANDLE handle = handleOfDescriptor(descriptor);
    if (const std::optional<FileFacts> facts = factsOfHandle(handle)) {
        return facts->identity == file ? Lead::Yes : Lead::No;
    }
    FILE_ID_INFO facts{};
    if (!GetFileInformationByHandleEx(handle, FileIdInfo, &facts, sizeof facts)) {
        return GetFileType(handle) == FILE_TYPE_DISK ? Lead::Untold : Lead::No;
    }
    std::uint64_t number = 0;
    std::memcpy(&number, facts.FileId.Identifier, sizeof number);
    const bool sameVolume =
        facts.VolumeSerialNumber == 0 || static_cast<std::uint32_t>(facts.VolumeSerialNumber) == file.device;
    return sameVolume && number == file.file ? Lead::Yes : Lead::No;
}

// More than the longest dialogue, with every path in it at its longest.
constexpr std::size_t kConsoleBufferBytes = 16 * 1024;

}  // namespace

ConsoleRoute consoleRoute = ConsoleRoute::Output;

ConsoleInto consoleInto(const FileIdentity& file)
{
    return {leadsInto(1, file), leadsInto(2, file)};
}

void keepConsoleTextOut(ConsoleInto into)
{
    const bool output = into.output != Lead::No;
    const bool error = into.error != Lead::No;
    if (output) {
        consoleRoute = error ? ConsoleRoute::Nowhere : ConsoleRoute::Error;
    } else if (error && consoleRoute == ConsoleRoute::Error) {
        consoleRoute = ConsoleRoute::Nowhere;
    }
}

// A console gets wide text, since the C library would show UTF-8 bytes as
// the console's code page reads them; a file or a pipe gets UTF-8. Either
// way every line ends in CR LF.
//
// A file or a pipe gets the text through a buffer of the tool's own, whole
// lines and prompts in a few writes, flushed where the run waits (the
// prompt, the pause) and at its end: left to itself, a C run-time may write
// an unbuffered stream a byte at a time.
void print(std::string_view text)
{
    if (consoleRoute == ConsoleRoute::Nowhere) {
        return;
    }
    const bool toError = consoleRoute == ConsoleRoute::Error;
    const HANDLE out = GetStdHandle(toError ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) {
        std::FILE* stream = toError ? stderr : stdout;
        static bool outputBuffered = false;
        static bool errorBuffered = false;
        bool& buffered = toError ? errorBuffered : outputBuffered;
        if (!buffered) {
            // Before the stream's first write, as setvbuf must be.
            std::setvbuf(stream, nullptr, _IOFBF, kConsoleBufferBytes);
            buffered = true;
        }
        const std::string utf8 = windows_text::utf8ForDisplay(text);
        std::fwrite(utf8.data(), 1, utf8.size(), stream);
        return;
    }
    std::wstring wide;
    for (const wchar_t c : windows_text::widen(text)) {
        if (c == L'\n') {
            wide += L'\r';
        }
        wide += c;
    }
    DWORD written = 0;
    WriteConsoleW(out, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

// The C run-time keeps descriptors 0 to 2 for the standard streams even
// when the launcher handed it none, so no file the tool opens can take one.
// Reading an input that was never handed over fails, though, and a failed
// read is no answer; the null device in its place ends at once, as it does
// on Linux, which means the Gauls.
bool reopenClosedStandardStreams()
{
    if (_get_osfhandle(_fileno(stdin)) == -1) {
        _wfreopen(L"NUL", L"r", stdin);
    }
    return true;
}

// The C run-time's console and pipe reads wait for input themselves.
bool waitForInput(std::FILE*)
{
    return errno == EINTR;
}

}  // namespace platform
