#include "replacement_blocks.hpp"

#include "beside_tool.hpp"

bool loadReplacementBlocks(const char* name, ReplacementBlocks& blocks)
{
    const platform::FilePtr tfp = openHereOrBesideTool(name, "rb").file;
    if (!tfp) {
        return false;
    }
    // A short read leaves the tail of its block zero, and the relative skip
    // then lands past the end, so the second read delivers nothing.
    std::fread(blocks.sUnits.data(), 1, blocks.sUnits.size(), tfp.get());
    std::fseek(tfp.get(), long{kSeparatorBytes}, SEEK_CUR);
    std::fread(blocks.sSwapfact.data(), 1, blocks.sSwapfact.size(), tfp.get());
    return true;
}
