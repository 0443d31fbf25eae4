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
    // One read of everything the rule can use; it stops early only at the
    // end of the file or on an error, which ferror tells apart.
    std::array<std::byte, kSideFileUsedBytes> head{};
    const std::size_t read = std::fread(head.data(), 1, head.size(), tfp.get());
    if (std::ferror(tfp.get())) {
        return std::nullopt;
    }
    fillReplacementBlocks(std::span{head}.first(read), blocks);
    return std::move(sideFile.path);
}
