#include "platform/elevation.hpp"
#include "windows/internal.hpp"
#include "windows/runas.hpp"

#include <windows.h>

namespace platform {

const char kUnwritablePackAdvice[] =
    "It may be read-only, open in the game, or in a folder such as Program Files: close the game, clear its "
    "read-only flag, or right-click sidepatch.exe and choose Run as administrator.";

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
    const std::optional<std::wstring> tool = exePath();
    if (!tool) {
        return AdministratorStart::Failed;
    }
    return windows_elevation::startThrough(shellExecute, *tool, arguments);
}

}  // namespace platform
