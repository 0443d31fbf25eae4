/*
 * Reads the side file's head into a local buffer before touching the caller's blocks, so both
 * failure returns leave them unchanged.
 */
#include "replacement_blocks.hpp"

#include "beside_tool.hpp"

#include <utility>

std::optional<std::string> loadReplacementBlocks(const char* name, ReplacementBlocks& blocks)
{
    LocatedFile sideFile = openHereOrBesideTool(name, "rb");
    const platform::FilePtr tfp = std::move(sideFile.file);
    if (!tfp) {
        return std::nullopt;
    }
    // One read of everything the rule can use, straight from the file.
    std::array<std::byte, kSideFileUsedBytes> head{};
    const std::optional<std::size_t> read = platform::readHead(tfp.get(), head);
    if (!read) {
        return std::nullopt;
    }
    // Just the bytes read, so `blocks` keeps its own past a short file's end.
    fillReplacementBlocks(std::span{head}.first(*read), blocks);
    return std::move(sideFile.path);
}
