// Runs a program as a player's own account does on Windows: with the
// limited token of an administrator, whose rights are raised only through
// the system's prompt. Wine gives every process the full token, so the
// exe's offer to run as administrator is tested through this.
//
//   run_limited.exe PROGRAM [ARGUMENT...]
//
// The program shares this one's console and standard handles; the exit
// status is the program's.

#include "windows/text.hpp"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t* argv[])
{
    if (argc < 2) {
        std::fputs("usage: run_limited.exe PROGRAM [ARGUMENT...]\n", stderr);
        return 2;
    }
    HANDLE token = nullptr;
    TOKEN_LINKED_TOKEN linked{};
    DWORD length = 0;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token) ||
        !GetTokenInformation(token, TokenLinkedToken, &linked, sizeof linked, &length)) {
        std::fprintf(stderr, "run_limited: no limited token (error %lu)\n", GetLastError());
        return 2;
    }
    std::vector<std::string> command;
    for (int i = 1; i < argc; ++i) {
        command.push_back(windows_text::narrow(argv[i]));
    }
    std::wstring line = windows_text::commandLine(command);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessAsUserW(linked.LinkedToken, nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                              nullptr, &startup, &process)) {
        std::fprintf(stderr, "run_limited: cannot start the program (error %lu)\n", GetLastError());
        return 2;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    return static_cast<int>(status);
}
