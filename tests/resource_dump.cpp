// Prints what a Windows program declares about itself, read back the way
// Windows reads it:
//   resource_dump manifest EXE   the embedded application manifest
//   resource_dump version EXE    the version resource, a "Key: value" line each

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string utf8(const wchar_t* text)
{
    // The length of -1 makes the size count the terminating null, so the second call writes it and
    // the final resize drops it: "abc" gives size 4 and ends as 3 characters. When the conversion
    // fails the size is 0, and the one-byte string shrinks to an empty one.
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

int printManifest(const wchar_t* exe)
{
    // Mapped as data, the program is not run and need not match this tool's architecture. Each
    // later step is tried only if the one before it succeeded, so the single test of `loaded`
    // covers all three failures.
    const HMODULE module = LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
    const HRSRC found = module ? FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)) : nullptr;
    const HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
    if (!loaded) {
        std::fprintf(stderr, "no manifest in the program\n");
        return 1;
    }
    // In text mode the C runtime would write each LF as CR LF.
    _setmode(_fileno(stdout), _O_BINARY);  // the bytes as they are stored
    std::fwrite(LockResource(loaded), 1, SizeofResource(module, found), stdout);
    return 0;
}

void printVersion(const char* key, DWORD high, DWORD low)
{
    // Each DWORD packs two 16-bit parts, the upper one first: 0x00010002 and 0x00030004 print as
    // 1.2.3.4.
    std::printf("%s: %u.%u.%u.%u\n", key, unsigned{HIWORD(high)}, unsigned{LOWORD(high)},
                unsigned{HIWORD(low)}, unsigned{LOWORD(low)});
}

int printVersionInfo(const wchar_t* exe)
{
    DWORD ignored = 0;
    std::vector<char> data(GetFileVersionInfoSizeW(exe, &ignored));
    // A size of 0 means there is nothing to read, and the empty buffer ends the test before the
    // second call.
    if (data.empty() || !GetFileVersionInfoW(exe, 0, static_cast<DWORD>(data.size()), data.data())) {
        std::fprintf(stderr, "no version resource in the program\n");
        return 1;
    }
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    // `fixed`, like `value` below, points into `data`, which must stay alive and unresized while
    // they are used.
    if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &size)) {
        std::fprintf(stderr, "no fixed version information\n");
        return 1;
    }
    printVersion("Fixed FileVersion", fixed->dwFileVersionMS, fixed->dwFileVersionLS);
    printVersion("Fixed ProductVersion", fixed->dwProductVersionMS, fixed->dwProductVersionLS);
    std::printf("Fixed FileDate: %lu %lu\n", fixed->dwFileDateMS, fixed->dwFileDateLS);
    for (const wchar_t* key :
         {L"FileDescription", L"FileVersion", L"OriginalFilename", L"ProductName", L"ProductVersion"}) {
        const std::wstring path = std::wstring{L"\\StringFileInfo\\040904B0\\"} + key;
        wchar_t* value = nullptr;
        // A key absent from this string table is left out of the output and is no failure.
        if (VerQueryValueW(data.data(), path.c_str(), reinterpret_cast<void**>(&value), &size)) {
            std::printf("%s: %s\n", utf8(key).c_str(), utf8(value).c_str());
        }
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t* argv[])
{
    // With any other argument count `what` stays empty and matches neither mode, so argv[2] is
    // read only when it exists.
    const std::wstring what = argc == 3 ? argv[1] : L"";
    if (what == L"manifest") {
        return printManifest(argv[2]);
    }
    if (what == L"version") {
        return printVersionInfo(argv[2]);
    }
    std::fprintf(stderr, "usage: resource_dump manifest|version EXE\n");
    return 2;
}
