#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>

// The two blocks of the side file that go into the pack unchanged.
inline constexpr std::size_t kUnitsBytes = 2'374;
inline constexpr std::size_t kSeparatorBytes = 2;
inline constexpr std::size_t kSwapfactBytes = 3'124;
inline constexpr std::size_t kSwapfactFileOffset = kUnitsBytes + kSeparatorBytes;
// Nothing past this many bytes of the side file is ever used.
inline constexpr std::size_t kSideFileUsedBytes = kSwapfactFileOffset + kSwapfactBytes;

struct ReplacementBlocks {
    std::array<std::byte, kUnitsBytes> sUnits{};
    std::array<std::byte, kSwapfactBytes> sSwapfact{};
};

// The side file's rule, for whatever holds its bytes: the units block from
// offset 0, then, past a two-byte separator, the faction-swap block, each
// as far as `sideFile` reaches. Bytes it does not reach stay as they were
// (zero for fresh blocks), so a short file is no failure; bytes past the
// second block are ignored.
void fillReplacementBlocks(std::span<const std::byte> sideFile, ReplacementBlocks& blocks);

// Fills `blocks` by that rule from the side file `name`, the one in the
// working folder or, where that folder has none, the one beside the tool,
// and returns the path it was read from. Returns none, leaving `blocks` as
// they were, when the file can't be opened or a read from it fails: a
// failing disk must not pass for a short file, whose missing bytes would
// go into the pack as zeros.
std::optional<std::string> loadReplacementBlocks(const char* name, ReplacementBlocks& blocks);
