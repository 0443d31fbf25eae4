// Holds a file open as another Windows program would (the game, a
// launcher's update), for the end-to-end tests under Wine:
//
//   pack_holder writing|alone PATH
//
// "writing" opens it for writing and shares it with readers and writers;
// "alone" opens it for reading and shares it with no one. Once it is open,
// the holder says "held" on standard output and keeps it open until its
// standard input ends or it is killed; it exits 1 when the open fails.

#include <windows.h>

#include <array>
#include <cstdio>
#include <cwchar>

int wmain(int argc, wchar_t* argv[])
{
    if (argc != 3) {
        std::fputs("usage: pack_holder writing|alone PATH\n", stderr);
        return 2;
    }
    const bool writing = std::wcscmp(argv[1], L"writing") == 0;
    const HANDLE held = CreateFileW(argv[2], writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                                    writing ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "pack_holder: cannot open the file (error %lu)\n", GetLastError());
        return 1;
    }
    std::fputs("held\n", stdout);
    std::fflush(stdout);
    std::array<char, 64> input{};
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), input.data(), input.size(), &read, nullptr) && read > 0) {
    }
    CloseHandle(held);
    return 0;
}
