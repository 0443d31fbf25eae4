#include "platform.hpp"
#include "windows_elevation.hpp"
#include "windows_text.hpp"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <conio.h>
#include <cstdlib>
#include <io.h>
#include <string>
#include <sys/stat.h>
#include <utility>

// Asks the C run-time's start-up to expand wildcard arguments, as Windows
// shells leave that to the program: "sidepatch *.pak" then gets the names
// of the matching files.
extern "C" {
int _dowildcard = -1;
}

namespace platform {

namespace {

// The one place where a path turns into the system's own form: wide, so
// that a name in any script opens, and past MAX_PATH with the \\?\ prefix.
std::wstring systemPath(const char* path)
{
    return windows_text::pathForOpen(windows_text::widen(path));
}

HANDLE handleOf(const UpdateFile& file)
{
    return reinterpret_cast<HANDLE>(file.native());
}

std::uint64_t joined(DWORD high, DWORD low)
{
    return (std::uint64_t{high} << 32) | low;
}

FileIdentity identityIn(const BY_HANDLE_FILE_INFORMATION& facts)
{
    return {facts.dwVolumeSerialNumber, joined(facts.nFileIndexHigh, facts.nFileIndexLow)};
}

// The position a read or write starts at, for a handle opened without
// FILE_FLAG_OVERLAPPED: the call still waits until it is done.
OVERLAPPED at(std::uint64_t offset)
{
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

// The largest count one ReadFile or WriteFile takes.
constexpr std::size_t kMaxCallBytes = 1u << 30;

// Moves `length` bytes by repeated calls of `call(done, chunk, moved)`,
// which gives what ReadFile or WriteFile give; returns how many went
// through.
template <typename Call>
std::size_t transferAt(std::size_t length, Call call)
{
    std::size_t done = 0;
    while (done < length) {
        const auto chunk = static_cast<DWORD>(std::min(length - done, kMaxCallBytes));
        DWORD moved = 0;
        if (!call(done, chunk, moved) || moved == 0) {
            done += moved;
            break;
        }
        done += moved;
    }
    return done;
}

// The full path of the running exe. Not GetModuleFileNameW: under Wine it
// spells an exe on a network share as "UNC\host\..." and one outside
// every drive as "unix\...", neither of which opens. This one gives
// "\\?\UNC\..." and "\\?\unix\...", which do. The buffer grows until
// the path fits.
std::optional<std::wstring> exePath()
{
    std::wstring tool(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = static_cast<DWORD>(tool.size());
        if (QueryFullProcessImageNameW(GetCurrentProcess(), 0, tool.data(), &length)) {
            tool.resize(length);
            return tool;
        }
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            return std::nullopt;
        }
        tool.resize(tool.size() * 2);
    }
}

}  // namespace

// The C library refuses to open a folder here, so nothing more is needed
// for those.
OpenAttempt tryOpenFile(const char* path, const char* mode)
{
    const std::wstring target = systemPath(path);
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
    std::optional<std::wstring> tool = exePath();
    if (!tool) {
        return std::nullopt;
    }
    const std::size_t separator = tool->find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        return std::nullopt;
    }
    tool->resize(separator + 1);
    return windows_text::narrow(*tool).append(name);
}

std::optional<std::uint64_t> fileSizeBytes(std::FILE* file)
{
    struct _stati64 facts {};
    if (_fstati64(_fileno(file), &facts) != 0 || facts.st_size < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(facts.st_size);
}

bool UpdateFile::close() noexcept
{
    if (!*this) {
        return true;
    }
    return CloseHandle(reinterpret_cast<HANDLE>(std::exchange(native_, kNone))) != 0;
}

// Shared as the C library's "rb+" shares it: others may read and write the
// pack meanwhile, but not delete or rename it.
UpdateFile openForUpdate(const char* path)
{
    const HANDLE handle = CreateFileW(systemPath(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    return UpdateFile{reinterpret_cast<std::intptr_t>(handle)};
}

std::optional<FileFacts> factsOf(const UpdateFile& file)
{
    BY_HANDLE_FILE_INFORMATION facts{};
    if (!GetFileInformationByHandle(handleOf(file), &facts)) {
        return std::nullopt;
    }
    const bool regular = GetFileType(handleOf(file)) == FILE_TYPE_DISK &&
                         (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return FileFacts{regular, joined(facts.nFileSizeHigh, facts.nFileSizeLow), identityIn(facts)};
}

// Opened for no access at all, and sharing everything, so that the look
// disturbs no other program; a folder opens only with backup semantics.
NameTarget fileNamed(const char* path)
{
    const HANDLE handle =
        CreateFileW(systemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return {std::nullopt, error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND};
    }
    BY_HANDLE_FILE_INFORMATION facts{};
    const bool told = GetFileInformationByHandle(handle, &facts);
    CloseHandle(handle);
    if (!told) {
        return {};
    }
    return {identityIn(facts)};
}

std::size_t readAt(const UpdateFile& file, std::uint64_t offset, std::span<std::byte> bytes)
{
    return transferAt(bytes.size(), [&](std::size_t done, DWORD chunk, DWORD& moved) {
        OVERLAPPED position = at(offset + done);
        return ReadFile(handleOf(file), bytes.data() + done, chunk, &moved, &position) != 0;
    });
}

// Not the C library's fwrite: it reports a write that went in part-way as
// one that wrote nothing, and the bytes that did go in would be left
// patched. The system's own call says how far it got.
std::size_t writeAt(const UpdateFile& file, std::uint64_t offset, std::span<const std::byte> bytes)
{
    return transferAt(bytes.size(), [&](std::size_t done, DWORD chunk, DWORD& moved) {
        OVERLAPPED position = at(offset + done);
        return WriteFile(handleOf(file), bytes.data() + done, chunk, &moved, &position) != 0;
    });
}

bool syncToDisk(const UpdateFile& file)
{
    return FlushFileBuffers(handleOf(file)) != 0;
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
bool reopenClosedStandardStreams()
{
    if (_get_osfhandle(_fileno(stdin)) == -1) {
        _wfreopen(L"NUL", L"r", stdin);
    }
    return true;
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
    std::system("PAUSE");  // NOLINT(cert-env33-c): cmd's own pause, the prompt Windows players know
}

// The key read straight from the console, where there is one: the rest
// of the line typed at the side prompt is still in the C library's
// buffer, and is no answer. From a file or a pipe, that rest of the line is
// passed over, and the next character is the key.
bool closingPauseAnswersYes(std::string_view prompt)
{
    print(prompt);
    std::fflush(stdout);
    wint_t key = WEOF;
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode)) {
        key = _getwch();
        // A function or arrow key comes as two: a lead and its code.
        if (key == 0 || key == 0xE0) {
            _getwch();
        }
    } else {
        int c = std::getc(stdin);
        while (c != EOF && c != '\n') {
            c = std::getc(stdin);
        }
        if (c != EOF) {
            c = std::getc(stdin);
        }
        key = c == EOF ? WEOF : static_cast<wint_t>(c);
    }
    print("\n");
    std::fflush(stdout);
    return key == L'y' || key == L'Y';
}

// A Windows console program always has a console window.
TerminalStart showInTerminal(int, char*[], std::string_view)
{
    return TerminalStart::HereAlready;
}

// The pack's read-only flag, or a folder in its place, is refused as
// access denied too, and no administrator's rights change that: they are
// looked at first. Then it is opened once more for writing alone, sharing
// everything, so that only what its rights refuse is told: a program
// holding the pack refuses that open too, as a sharing violation.
WriteRefusal whyNotWritable(const char* path)
{
    const std::wstring target = systemPath(path);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return WriteRefusal::Other;
    }
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return WriteRefusal::ReadOnlyAttribute;
    }
    const HANDLE handle =
        CreateFileW(target.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return WriteRefusal::Other;
    }
    switch (GetLastError()) {
    case ERROR_ACCESS_DENIED: return WriteRefusal::AccessDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return WriteRefusal::SharingViolation;
    default: return WriteRefusal::Other;
    }
}

// Where the system can't tell, the run counts as not raised: the offer
// then leads to the system's own prompt, which knows.
bool runsAsAdministrator()
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        return false;
    }
    TOKEN_ELEVATION elevation{};
    DWORD length = 0;
    const bool told = GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &length) != 0;
    CloseHandle(token);
    return told && elevation.TokenIsElevated != 0;
}

std::optional<std::string> fullPath(const char* path)
{
    const std::wstring wide = windows_text::widen(path);
    std::wstring full(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (length == 0) {
            return std::nullopt;
        }
        if (length < full.size()) {
            full.resize(length);
            return windows_text::narrow(full);
        }
        full.resize(length);
    }
}

AdministratorStart startAsAdministrator(std::span<const std::string> arguments)
{
    return windows_elevation::startThrough(ShellExecuteExW, arguments);
}

}  // namespace platform

namespace windows_elevation {

platform::AdministratorStart startThrough(ShellExecuteCall shellExecute,
                                          std::span<const std::string> arguments)
{
    const std::optional<std::wstring> tool = platform::exePath();
    if (!tool) {
        return platform::AdministratorStart::Failed;
    }
    const std::wstring parameters = windows_text::commandLine(arguments);
    SHELLEXECUTEINFOW start{};
    start.cbSize = sizeof start;
    // The tool ends right after the call, so the start must be done by
    // then; and it says itself what failed, in its console.
    start.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    start.lpVerb = L"runas";
    start.lpFile = tool->c_str();
    start.lpParameters = parameters.c_str();
    start.nShow = SW_SHOWNORMAL;
    if (shellExecute(&start)) {
        return platform::AdministratorStart::Started;
    }
    return GetLastError() == ERROR_CANCELLED ? platform::AdministratorStart::Declined
                                             : platform::AdministratorStart::Failed;
}

}  // namespace windows_elevation
