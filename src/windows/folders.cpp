#include "platform/folders.hpp"
#include "windows/internal.hpp"
#include "windows/text.hpp"

#include <windows.h>

#include <string>

namespace platform {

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

}  // namespace platform
