#pragma once

#include <array>
#include <cstddef>

// The two blocks of the side file that go into the pack unchanged.
inline constexpr std::size_t kUnitsBytes = 2'374;
inline constexpr std::size_t kSeparatorBytes = 2;
inline constexpr std::size_t kSwapfactBytes = 3'124;

struct ReplacementBlocks {
    std::array<std::byte, kUnitsBytes> sUnits{};
    std::array<std::byte, kSwapfactBytes> sSwapfact{};
};

// Fills `blocks` from the side file `name`, the one in the working folder or,
// where that folder has none, the one beside the tool: the units block from
// offset 0, then, past a two-byte separator, the faction-swap block. Bytes
// the file does not reach stay as they were (zero for fresh blocks); a short
// file is no failure. Returns false only when the file can't be opened.
bool loadReplacementBlocks(const char* name, ReplacementBlocks& blocks);
