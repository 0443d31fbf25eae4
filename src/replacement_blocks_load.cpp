#include "replacement_blocks.hpp"

#include "beside_tool.hpp"

bool loadReplacementBlocks(const char* name, ReplacementBlocks& blocks)
{
    const platform::FilePtr tfp = openHereOrBesideTool(name, "rb").file;
    if (!tfp) {
        return false;
    }
    // One read of everything the rule can use, straight from the file.
    std::array<std::byte, kSideFileUsedBytes> head{};
    const std::optional<std::size_t> read = platform::readHead(tfp.get(), head);
    if (!read) {
        return false;
    }
    fillReplacementBlocks(std::span{head}.first(*read), blocks);
    return true;
}
