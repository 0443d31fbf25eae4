// The tool is built without exceptions, so nothing in it could catch one:
// where the C++ library would throw (no memory left, a string longer than
// a string can be, a string made from a null pointer) or one of its checks
// fails, the run can only end. These end it as the library's own would,
// with a line on standard error and an abort, but without linking in its
// exception machinery (the throwing and catching, the terminate handler's
// demangler, and the emergency pool it sets up at every start), which
// cost the tool a hundredth of its run.
//
// The library calls these by name. Should a change come to need one more
// of them, the link fails with a name defined twice, here and in the
// library, and that one belongs here too.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

[[noreturn]] void endRun(const char* what)
{
    std::fprintf(stderr, "sidepatch: %s\n", what);
    std::abort();
}

}  // namespace

void* operator new(std::size_t bytes)
{
    // Every allocation has an address of its own, even an empty one.
    if (void* memory = std::malloc(bytes == 0 ? 1 : bytes)) {
        return memory;
    }
    endRun("out of memory");
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept
{
    std::free(memory);
}

// The library's own hooks, which its inline code calls by these names and
// in these forms, variadic one included.
// NOLINTBEGIN(cert-dcl58-cpp,cert-dcl37-c,cert-dcl51-cpp,cert-dcl50-cpp,bugprone-reserved-identifier)
namespace std {

void __throw_bad_alloc()
{
    endRun("out of memory");
}

void __throw_bad_array_new_length()
{
    endRun("out of memory");
}

void __throw_length_error(const char* what)
{
    endRun(what);
}

void __throw_logic_error(const char* what)
{
    endRun(what);
}

// As the library's words: where in the string, and how long it is.
void __throw_out_of_range_fmt(const char* format, ...)
{
    std::va_list values;
    va_start(values, format);
    std::fputs("sidepatch: ", stderr);
    std::vfprintf(stderr, format, values);
    va_end(values);
    std::fputs("\n", stderr);
    std::abort();
}

void __glibcxx_assert_fail(const char* file, int line, const char* function, const char* condition) noexcept
{
    std::fprintf(stderr, "%s:%d: %s: Assertion '%s' failed.\n", file, line, function, condition);
    std::abort();
}

}  // namespace std
// NOLINTEND(cert-dcl58-cpp,cert-dcl37-c,cert-dcl51-cpp,cert-dcl50-cpp,bugprone-reserved-identifier)
