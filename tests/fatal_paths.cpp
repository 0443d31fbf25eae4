// Takes one of the C++ library's fatal paths, named by the argument, in a
// program linked as the tool is, with the tool's own ends of those paths.
#include <array>
#include <cstddef>
#include <cstdio>
#include <new>
#include <span>
#include <string>
#include <string_view>

namespace {

// Out of the compiler's sight, so that no path is folded away.
volatile std::size_t past = 0;
const char* volatile noText = nullptr;

int take(std::string_view path)
{
    if (path == "memory") {
        // More than any system hands out, asked of the global allocator.
        return ::operator new(static_cast<std::size_t>(-1) / 2) != nullptr ? 0 : 1;
    }
    if (path == "length") {
        std::string text;
        text.reserve(text.max_size() + past + 1);
        return static_cast<int>(text.size());
    }
    if (path == "null") {
        const std::string text{noText};
        return static_cast<int>(text.size());
    }
    if (path == "range") {
        const std::string text = "pack";
        return static_cast<int>(text.substr(text.size() + past + 1).size());
    }
    if (path == "check") {
        std::array<int, 2> values{};
        return std::span{values}[values.size() + past];
    }
    return 2;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc != 2) {
        return 2;
    }
    const int ended = take(argv[1]);
    // Reached only where a fatal path came back, which none may.
    std::printf("came back with %d\n", ended);
    return 0;
}
