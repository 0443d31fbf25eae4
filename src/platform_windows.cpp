#include "platform.hpp"
#include "windows_elevation.hpp"
#include "windows_text.hpp"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <conio.h>
#include <cstdlib>
#include <cstring>
#include <io.h>
#include <string>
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

std::optional<FileFacts> factsOfHandle(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION facts{};
    if (!GetFileInformationByHandle(handle, &facts)) {
        return std::nullopt;
    }
    const bool regular =
        GetFileType(handle) == FILE_TYPE_DISK && (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return FileFacts{regular, joined(facts.nFileSizeHigh, facts.nFileSizeLow), identityIn(facts)};
}

// The handle the C run-time writes descriptor `descriptor` through.
HANDLE handleOfDescriptor(int descriptor)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

// Whether the stream on `descriptor` writes into `file`. Wine refuses the
// classic look at a handle it made from a Unix descriptor, and tells no
// volume serial for it in the newer one: the file's number then stands
// alone.
bool leadsInto(int descriptor, const FileIdentity& file)
{
    const HANDLE handle = handleOfDescriptor(descriptor);
    if (const std::optional<FileFacts> facts = factsOfHandle(handle)) {
        return facts->identity == file;
    }
    FILE_ID_INFO facts{};
    if (!GetFileInformationByHandleEx(handle, FileIdInfo, &facts, sizeof facts)) {
        return false;
    }
    std::uint64_t number = 0;
    std::memcpy(&number, facts.FileId.Identifier, sizeof number);
    const bool sameVolume =
        facts.VolumeSerialNumber == 0 || static_cast<std::uint32_t>(facts.VolumeSerialNumber) == file.device;
    return sameVolume && number == file.file;
}

bool heldByAnother(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// More than the longest dialogue, with every path in it at its longest.
constexpr std::size_t kConsoleBufferBytes = 16 * 1024;

// Where console text goes: standard output, unless it leads into the pack.
enum class ConsoleRoute { Output, Error, Nowhere };
ConsoleRoute consoleRoute = ConsoleRoute::Output;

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
        return {nullptr, notThere, heldByAnother(error)};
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

std::optional<std::size_t> readHead(std::FILE* file, std::span<std::byte> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD read = 0;
        const auto chunk = static_cast<DWORD>(std::min(bytes.size() - done, kMaxCallBytes));
        if (!ReadFile(handleOfDescriptor(_fileno(file)), bytes.data() + done, chunk, &read, nullptr)) {
            return std::nullopt;
        }
        if (read == 0) {
            break;
        }
        done += read;
    }
    return done;
}

std::optional<FileFacts> factsOf(std::FILE* file)
{
    return factsOfHandle(handleOfDescriptor(_fileno(file)));
}

bool UpdateFile::close() noexcept
{
    if (!*this) {
        return true;
    }
    return CloseHandle(reinterpret_cast<HANDLE>(std::exchange(native_, kNone))) != 0;
}

// Shared with readers only: while the tool writes the pack, no other
// program may write, cut, rename or delete it, and one that holds it open
// for writing already makes this open fail.
UpdateOpen openForUpdate(const char* path)
{
    const std::wstring target = systemPath(path);
    const HANDLE handle = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        return {UpdateFile{reinterpret_cast<std::intptr_t>(handle)}};
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return {{}, UpdateRefusal::NotThere};
    }
    if (heldByAnother(error)) {
        return {{}, UpdateRefusal::HeldByAnother};
    }
    // A folder refuses the open as a read-only file does.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {{}, UpdateRefusal::NotAFile};
    }
    return {{}, UpdateRefusal::NotWritable};
}

std::optional<FileFacts> factsOf(const UpdateFile& file)
{
    return factsOfHandle(handleOf(file));
}

ConsoleInto consoleInto(const FileIdentity& file)
{
    return {leadsInto(1, file), leadsInto(2, file)};
}

void keepConsoleTextOut(ConsoleInto into)
{
    if (into.output) {
        consoleRoute = into.error ? ConsoleRoute::Nowhere : ConsoleRoute::Error;
    } else if (into.error && consoleRoute == ConsoleRoute::Error) {
        consoleRoute = ConsoleRoute::Nowhere;
    }
}

// Windows keeps the working folder as a path, not as the folder itself, so
// its full path is the name the launcher gave.
std::string workingFolderAtStart()
{
    std::wstring folder(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data());
        if (length == 0) {
            return {};
        }
        if (length < folder.size()) {
            folder.resize(length);
            return windows_text::narrow(folder);
        }
        folder.resize(length);
    }
}

// A path with a drive ("C:\...", and "C:..." which is the drive's own
// folder), or from a root or a share ("\\..."), is taken as it is.
std::string pathFrom(const std::string& folder, const std::string& path)
{
    const bool fromRoot = !path.empty() && (path[0] == '\\' || path[0] == '/');
    const bool onDrive = path.size() >= 2 && path[1] == ':';
    if (folder.empty() || fromRoot || onDrive) {
        return path;
    }
    return folder + (folder.ends_with('\\') ? "" : "\\") + path;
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

void bringIn(std::span<std::byte>)
{
    // The pages come in as the read fills them: under Windows the cost of
    // a run lies elsewhere, in the start of the process and the console.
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

// The command interpreter's prompt goes where console text goes, after
// it: the C run-time buffers standard error too when it is a file.
void closingPause()
{
    // Before the command interpreter's prompt: wherever the text goes.
    std::fflush(nullptr);
    // NOLINTBEGIN(cert-env33-c): cmd's own pause, the prompt Windows players know
    switch (consoleRoute) {
    case ConsoleRoute::Output: std::system("PAUSE"); break;
    case ConsoleRoute::Error: std::system("PAUSE 1>&2"); break;
    case ConsoleRoute::Nowhere: std::system("PAUSE >NUL 2>&1"); break;
    }
    // NOLINTEND(cert-env33-c)
}

// The key read straight from the console, where there is one: the rest
// of the line typed at the side prompt is still in the C library's
// buffer, and is no answer. From a file or a pipe, that rest of the line is
// passed over, and the next character is the key.
bool closingPauseAnswersYes(std::string_view prompt)
{
    print(prompt);
    std::fflush(nullptr);  // wherever the console text goes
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
    std::fflush(nullptr);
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
    // shell32 is loaded only here, from the system's folder: imported, it
    // would load user32, gdi32 and a handful more at every start, before
    // the banner, for a call that most runs never make.
    const HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (shell == nullptr) {
        return AdministratorStart::Failed;
    }
    // Through the one function type that casts to any other.
    const auto shellExecute = reinterpret_cast<windows_elevation::ShellExecuteCall>(
        reinterpret_cast<void (*)()>(GetProcAddress(shell, "ShellExecuteExW")));
    if (shellExecute == nullptr) {
        return AdministratorStart::Failed;
    }
    return windows_elevation::startThrough(shellExecute, arguments);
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
