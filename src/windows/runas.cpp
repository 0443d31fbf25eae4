#include "windows/runas.hpp"
#include "windows/internal.hpp"
#include "windows/text.hpp"

#include <windows.h>

#include <optional>
#include <string>

namespace windows_elevation {

platform::AdministratorStart startThrough(ShellExecuteCall shellExecute, const std::wstring& tool,
                                          std::span<const std::string> arguments)
{
    if (tool.find(L'%') != std::wstring::npos) {
        return platform::AdministratorStart::Failed;
    }
    const std::wstring parameters = windows_text::commandLine(arguments);
    SHELLEXECUTEINFOW start{};
    start.cbSize = sizeof start;
    // The tool ends right after the call, so the start must be done by
    // then; and it says itself what failed, in its console.
    start.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    start.lpVerb = L"runas";
    start.lpFile = tool.c_str();
    start.lpParameters = parameters.c_str();
    start.nShow = SW_SHOWNORMAL;
    if (shellExecute(&start)) {
        return platform::AdministratorStart::Started;
    }
    return GetLastError() == ERROR_CANCELLED ? platform::AdministratorStart::Declined
                                             : platform::AdministratorStart::Failed;
}

}  // namespace windows_elevation
