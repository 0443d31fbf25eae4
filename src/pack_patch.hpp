#pragma once

#include "replacement_blocks.hpp"
#include "side.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

// Where each write's bytes come from.
enum class PatchSource { RosterText, Units, Swapfact, Zeros, AiLine };

// One write into the pack. An entry without an offset continues where the
// entry before it ended.
struct PatchEntry {
    std::optional<std::uint32_t> offset;
    std::size_t length;
    PatchSource source;
};

inline constexpr std::size_t kRosterTextBytes = 56;
inline constexpr std::size_t kAiLineBytes = 33;  // 32 characters and their terminating zero

// The six writes that turn the demo's pack into the mod, in file order.
// The offsets fit the one demo pack the tool is made for.
inline constexpr std::array<PatchEntry, 6> PackPatchPlan{{
    {0x9E6AC3, kRosterTextBytes, PatchSource::RosterText},  // 10,382,019
    {0x9E6BE1, kUnitsBytes, PatchSource::Units},            // 10,382,305
    {0x9E75CA, kSwapfactBytes, PatchSource::Swapfact},      // 10,384,842
    {0x9EB4AA, 1'035, PatchSource::Zeros},                  // 10,400,938
    {0x9EB9FC, kAiLineBytes, PatchSource::AiLine},          // 10,402,300
    {std::nullopt, 89'637, PatchSource::Zeros},             // 10,402,333, right after the AI line
}};

// The smallest pack that every write of the plan lands inside.
constexpr std::uint64_t patchPlanEndOffset()
{
    std::uint64_t end = 0;
    for (const PatchEntry& entry : PackPatchPlan) {
        end = entry.offset.value_or(end) + entry.length;
    }
    return end;
}

// How many bytes of the pack the plan's writes cover in all.
constexpr std::size_t patchPlanBytes()
{
    std::size_t bytes = 0;
    for (const PatchEntry& entry : PackPatchPlan) {
        bytes += entry.length;
    }
    return bytes;
}

// One stretch of the pack as the plan writes it for a side: where it starts
// and the bytes that go there.
struct PatchStretch {
    std::uint64_t offset;
    std::span<const std::byte> bytes;
};
using PatchStretches = std::array<PatchStretch, PackPatchPlan.size()>;

// The plan resolved for `side` and `blocks`, in file order. Every way of
// patching a pack (the console tool's writer, the web page) takes its
// bytes from here. The spans point into `blocks` and the plan's own
// constants, so they live as long as `blocks` does.
PatchStretches patchStretches(Side side, const ReplacementBlocks& blocks);
