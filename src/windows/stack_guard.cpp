// The stack guard's value and its checks, in place of the compiler's
// libssp, whose own seeding asks the CryptoAPI for a provider: that loads a
// dozen DLLs (user32, gdi32, crypt32 among them) before the banner shows.
// The system's own generator, RtlGenRandom, loads none of them. Defined
// here, these are what every guarded frame and checked call links against,
// so libssp's are never linked in.

#include <windows.h>

#include <ntsecapi.h>

#include <cstddef>
#include <cstdint>

// NOLINTBEGIN(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp): the names the
// compiler's stack protector and checked calls link against.
extern "C" {

std::uintptr_t __stack_chk_guard;

// Before any code that runs after the C run-time's own start-up has a
// guarded frame to return from, as libssp seeds it; unguarded itself, as
// its own frame would see the guard change under it.
__attribute__((constructor, no_stack_protector)) static void seedStackGuard()
{
    std::uintptr_t seed = 0;
    if (RtlGenRandom(&seed, sizeof seed) && seed != 0) {
        __stack_chk_guard = seed;
        return;
    }
    // No randomness to be had: a guard of a zero byte, a line end and 0xFF
    // still stops the overruns that string functions make.
    __stack_chk_guard = 0xFF0A0000u;
}

}  // extern "C"

namespace {

// The status Windows gives a process whose guard was found overwritten.
constexpr UINT kStackBufferOverrunStatus = 0xC0000409;

// Says what was found on standard error, as libssp does, and ends the
// process at once, as a smashed stack must not return anywhere.
template <std::size_t N>
[[noreturn]] void endOverrun(const char (&message)[N])
{
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), message, N - 1, &written, nullptr);
    TerminateProcess(GetCurrentProcess(), kStackBufferOverrunStatus);
    __builtin_trap();
}

}  // namespace

extern "C" {

[[noreturn]] void __stack_chk_fail()
{
    endOverrun("*** stack smashing detected ***: terminated\r\n");
}

[[noreturn]] void __stack_chk_fail_local()
{
    __stack_chk_fail();
}

// What the checked calls (-D_FORTIFY_SOURCE) call when a buffer would
// overflow; it never returns, though MinGW-w64's headers declare it
// without saying so.
void __chk_fail()
{
    endOverrun("*** buffer overflow detected ***: terminated\r\n");
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
