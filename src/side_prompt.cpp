#include "side_prompt.hpp"

#include "platform/console.hpp"

#include <cctype>
#include <cstdint>
#include <limits>

namespace {

constexpr std::int32_t kRomansEntry = 2;

// The next byte typed, or EOF at the end of input or on a real error,
// which leaves the stream's error flag set.
// Standard input may arrive non-blocking, where a read finds no input yet
// instead of waiting for it; then it waits and reads again.
int nextByte(std::FILE* in)
{
    int c = std::getc(in);
    while (c == EOF && std::ferror(in) && platform::waitForInput(in)) {
        std::clearerr(in);
        c = std::getc(in);
    }
    return c;
}

// Reads the number by hand: scanf's result for a number outside the range
// of int is undefined and differs between C libraries.
bool readInt32(std::FILE* in, std::int32_t& value)
{
    int c = nextByte(in);
    while (c != EOF && std::isspace(c)) {
        c = nextByte(in);
    }
    const bool negative = c == '-';
    if (c == '-' || c == '+') {
        c = nextByte(in);
    }

    constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
    std::int64_t magnitude = 0;
    bool anyDigit = false;
    while (c != EOF && std::isdigit(c)) {
        anyDigit = true;
        // Stop growing past the range, but take every digit, as "%d" does.
        if (magnitude <= kLimit) {
            magnitude = magnitude * 10 + (c - '0');
        }
        c = nextByte(in);
    }
    if (c != EOF) {
        std::ungetc(c, in);
    }

    const std::int64_t signedValue = negative ? -magnitude : magnitude;
    if (!anyDigit || signedValue < std::numeric_limits<std::int32_t>::min() ||
        signedValue > std::numeric_limits<std::int32_t>::max()) {
        return false;
    }
    value = static_cast<std::int32_t>(signedValue);
    return true;
}

}  // namespace

std::optional<Side> readSide(std::FILE* in)
{
    std::int32_t choice = 1;
    readInt32(in, choice);
    // The error flag outlives the read that failed, wherever in the entry
    // that was: what was typed never arrived whole.
    if (std::ferror(in)) {
        return std::nullopt;
    }
    return choice == kRomansEntry ? Side::Romans : Side::Gauls;
}

std::optional<Side> askSide()
{
    // One text, so that a terminal gets the menu in one write.
    platform::print(
        "\n[1] Play as Gauls\n"
        "[2] Play as Romans\n"
        "Enter your choice: ");
    std::fflush(stdout);
    return readSide(stdin);
}
