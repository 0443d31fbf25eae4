#include "platform.hpp"
#include "windows_text.hpp"

#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <io.h>
#include <string>
#include <sys/stat.h>

// Asks the C run-time's start-up to expand wildcard arguments, as Windows
// shells leave that to the program: "sidepatch *.pak" then gets the names
// of the matching files.
extern "C" {
int _dowildcard = -1;
}

namespace platform {

// Wide, so that a name in any script opens; the C library refuses to open
// a folder here, so nothing more is needed for those.
OpenAttempt tryOpenFile(const char* path, const char* mode)
{
    const std::wstring target = windows_text::pathForOpen(windows_text::widen(path));
    FilePtr file{_wfopen(target.c_str(), windows_text::widen(mode).c_str())};
    if (!file) {
        const unsigned long error = _doserrno;
        // A link or junction whose target is gone is there all the same;
        // GetFileAttributesW looks at the link itself, not through it.
        const bool notThere = (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) &&
                              GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES;
        return {nullptr, notThere};
    }
    return {std::move(file)};
}

std::optional<std::string> besideTool(std::string_view name)
{
    // Not GetModuleFileNameW: under Wine it spells an exe on a network
    // share as "UNC\host\..." and one outside every drive as "unix\...",
    // neither of which opens. This one gives "\\?\UNC\..." and
    // "\\?\unix\...", which do. The buffer grows until the path fits.
    std::wstring tool(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = static_cast<DWORD>(tool.size());
        if (QueryFullProcessImageNameW(GetCurrentProcess(), 0, tool.data(), &length)) {
            tool.resize(length);
            break;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return std::nullopt;
        }
        tool.resize(tool.size() * 2);
    }
    const std::size_t separator = tool.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        return std::nullopt;
    }
    tool.resize(separator + 1);
    return windows_text::narrow(tool).append(name);
}

std::optional<std::uint64_t> fileSizeBytes(std::FILE* file)
{
    struct _stati64 facts {};
    if (_fstati64(_fileno(file), &facts) != 0 || facts.st_size < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(facts.st_size);
}

// Not fwrite: the C run-time reports a write that went in part-way as one
// that wrote nothing, and the bytes that did go in would be left patched.
// The system's own call says how far it got. The stream is unbuffered and
// its position is the handle's, so nothing of it is passed by.
std::size_t writeBytes(std::FILE* file, std::span<const std::byte> bytes)
{
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    DWORD written = 0;
    if (std::fflush(file) != 0 || handle == INVALID_HANDLE_VALUE) {
        return 0;
    }
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    return written;
}

bool syncToDisk(std::FILE* file)
{
    if (std::fflush(file) != 0) {
        return false;
    }
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
    return handle != INVALID_HANDLE_VALUE && FlushFileBuffers(handle);
}

// Windows sets no limit on the size of the files a process writes.
std::optional<std::uint64_t> fileSizeLimitBytes()
{
    return std::nullopt;
}

// A console gets wide text, since the C library would show UTF-8 bytes as
// the console's code page reads them; a file or a pipe gets UTF-8. Either
// way every line ends in CR LF.
void print(std::string_view text)
{
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) {
        const std::string utf8 = windows_text::utf8ForDisplay(text);
        std::fwrite(utf8.data(), 1, utf8.size(), stdout);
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

const char kUnwritablePackAdvice[] =
    "It may be read-only, open in the game, or in a folder such as Program Files: close the game, clear its "
    "read-only flag, or right-click sidepatch.exe and choose Run as administrator.";

// The C run-time keeps descriptors 0 to 2 for the standard streams even
// when the launcher handed it none, so no file the tool opens can take one.
// Reading an input that was never handed over fails, though, and a failed
// read is no answer; the null device in its place ends at once, as it does
// on Linux, which means the Gauls.
void reopenClosedStandardStreams()
{
    if (_get_osfhandle(_fileno(stdin)) == -1) {
        _wfreopen(L"NUL", L"r", stdin);
    }
}

// No signal ends a Windows program at a write that is too long.
void reportWriteLimitsAsFailures() {}

// The C run-time's console and pipe reads wait for input themselves.
bool waitForInput(std::FILE*)
{
    return errno == EINTR;
}

void closingPause()
{
    std::system("PAUSE");
}

}  // namespace platform
