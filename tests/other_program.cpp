// Another Windows program where a start of sidepatch.exe could go astray,
// for the end-to-end tests under Wine: started, it writes its command line
// to ran.txt beside itself, and ends.

#include <windows.h>

#include <cstdio>
#include <string>

int wmain()
{
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    path.resize(path.rfind(L'\\') + 1);
    path += L"ran.txt";
    std::FILE* marker = _wfopen(path.c_str(), L"w");
    if (marker == nullptr) {
        return 1;
    }
    std::fputws(GetCommandLineW(), marker);
    return std::fclose(marker) == 0 ? 0 : 1;
}
