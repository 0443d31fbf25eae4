#pragma once

// What a patched pack must hold, written out here on its own rather than
// taken from the tool, so that a slip in the tool's tables shows.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace expected {

using Bytes = std::vector<std::byte>;

inline constexpr std::string_view kGaulsRoster =
    "gauls\r\n\r\nend\r\nnonplayable\r\n\tromans_senate\r\n\tromans_julii";
inline constexpr std::string_view kRomansRoster =
    "romans_julii\r\n\r\nend\r\nnonplayable\r\n\tromans_senate\r\n\tgauls";
inline constexpr std::string_view kAiLine = "\r\n\r\n\tai_active_set on\t\t\t\t\t\t\r\n\r\n;";

inline constexpr std::uint64_t kRosterOffset = 10'382'019;
inline constexpr std::uint64_t kUnitsOffset = 10'382'305;
inline constexpr std::uint64_t kSwapfactOffset = 10'384'842;
inline constexpr std::uint64_t kFirstZerosOffset = 10'400'938;
inline constexpr std::uint64_t kFirstZerosBytes = 1'035;
inline constexpr std::uint64_t kAiLineOffset = 10'402'300;
inline constexpr std::uint64_t kTrailingZerosBytes = 89'637;
inline constexpr std::uint64_t kPatchEnd = 10'491'970;

inline constexpr std::size_t kUnitsBytes = 2'374;
inline constexpr std::size_t kSwapfactFileOffset = 2'376;
inline constexpr std::size_t kSwapfactBytes = 3'124;

// The blocks a side file yields: its bytes from offset 0 and from offset
// 2,376, each as far as the file reaches, the rest zero.
Bytes unitsBlock(std::span<const std::byte> sideFile);
Bytes swapfactBlock(std::span<const std::byte> sideFile);

struct Write {
    std::uint64_t offset;
    Bytes bytes;
};

// The writes a run makes, in file order, for the given roster text.
std::vector<Write> writes(std::string_view roster, std::span<const std::byte> sideFile);

// `pack` with `writes` applied.
Bytes apply(Bytes pack, const std::vector<Write>& writes);

// `pack` as a whole run leaves it.
Bytes patched(Bytes pack, std::string_view roster, std::span<const std::byte> sideFile);

}  // namespace expected
