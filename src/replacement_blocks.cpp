/*
 * Copies the side file's two blocks into their arrays, clamping each copy to the bytes present.
 */
#include "replacement_blocks.hpp"

#include <algorithm>

void fillReplacementBlocks(std::span<const std::byte> sideFile, ReplacementBlocks& blocks)
{
    std::copy_n(sideFile.begin(), std::min(sideFile.size(), kUnitsBytes), blocks.sUnits.begin());
    // Also keeps the offset within the span, as subspan requires.
    if (sideFile.size() > kSwapfactFileOffset) {
        const auto swapfact = sideFile.subspan(kSwapfactFileOffset);
        std::copy_n(swapfact.begin(), std::min(swapfact.size(), kSwapfactBytes), blocks.sSwapfact.begin());
    }
}
