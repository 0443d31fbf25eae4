// What the page's script calls: the side-file rule and the patch plan,
// resolved for a side. The script only moves bytes: it puts the side
// file's first bytes into the buffer here and copies each stretch from
// where these functions point into the player's pack. Sizes and offsets
// are 32-bit here, as the plan's all fit in them.

#include "pack_patch.hpp"
#include "replacement_blocks.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

namespace {

std::array<std::byte, kSideFileUsedBytes> sideFile{};
ReplacementBlocks blocks;
PatchStretches stretches{};

}  // namespace

extern "C" {

// Where the script puts the side file's bytes, and how many of them the
// rule can use: nothing after them matters.
std::byte* sidepatch_side_file_buffer()
{
    return sideFile.data();
}

std::uint32_t sidepatch_side_file_used_bytes()
{
    return static_cast<std::uint32_t>(sideFile.size());
}

// The smallest pack that every stretch lands inside.
std::uint32_t sidepatch_plan_end_bytes()
{
    return static_cast<std::uint32_t>(patchPlanEndOffset());
}

// Reads the blocks from the first `sideFileBytes` bytes of the buffer, by
// the rule the console tool uses, and resolves the plan for the Romans or
// the Gauls. Returns how many stretches there are.
std::uint32_t sidepatch_prepare(std::uint32_t romans, std::uint32_t sideFileBytes)
{
    blocks = ReplacementBlocks{};
    fillReplacementBlocks(std::span{sideFile}.first(std::min<std::size_t>(sideFileBytes, sideFile.size())),
                          blocks);
    stretches = patchStretches(romans != 0 ? Side::Romans : Side::Gauls, blocks);
    return static_cast<std::uint32_t>(stretches.size());
}

// An index past the last stretch gets an empty one at offset 0.
std::uint32_t sidepatch_stretch_offset(std::uint32_t index)
{
    return index < stretches.size() ? static_cast<std::uint32_t>(stretches[index].offset) : 0;
}

const std::byte* sidepatch_stretch_bytes(std::uint32_t index)
{
    return index < stretches.size() ? stretches[index].bytes.data() : nullptr;
}

std::uint32_t sidepatch_stretch_length(std::uint32_t index)
{
    return index < stretches.size() ? static_cast<std::uint32_t>(stretches[index].bytes.size()) : 0;
}
}
