#include "replacement_blocks.hpp"

#include "beside_tool.hpp"

bool loadReplacementBlocks(const char* name, ReplacementBlocks& blocks)
{
    const platform::FilePtr tfp = openHereOrBesideTool(name, "rb").file;
    if (!tfp) {
        return false;
    }
    // One read of everything the rule can use; it stops early only at the
    // end of the file or on an error, which ferror tells apart.
    std::array<std::byte, kSideFileUsedBytes> head{};
    const std::size_t read = std::fread(head.data(), 1, head.size(), tfp.get());
    if (std::ferror(tfp.get())) {
        return false;
    }
    fillReplacementBlocks(std::span{head}.first(read), blocks);
    return true;
}
