#include "pack_patch.hpp"

#include <span>

namespace {

// Roster texts: the first line names the playable faction, the last two
// the factions that are not. Only the 56 characters are written, never the
// terminator.
constexpr char strApp[] = "gauls\r\n\r\nend\r\nnonplayable\r\n\tromans_senate\r\n\tromans_julii";
constexpr char strApp2[] = "romans_julii\r\n\r\nend\r\nnonplayable\r\n\tromans_senate\r\n\tgauls";
static_assert(sizeof strApp == kRosterTextBytes + 1 && sizeof strApp2 == kRosterTextBytes + 1);

// Written with its terminating zero, which starts the zero run after it.
constexpr char kAiLine[] = "\r\n\r\n\tai_active_set on\t\t\t\t\t\t\r\n\r\n;";
static_assert(sizeof kAiLine == kAiLineBytes);

constexpr std::size_t kZeroBufferBytes = 89'682;
constexpr std::array<std::byte, kZeroBufferBytes> pZero{};

constexpr std::size_t sourceBytes(PatchSource source)
{
    switch (source) {
    case PatchSource::RosterText: return kRosterTextBytes;
    case PatchSource::Units: return kUnitsBytes;
    case PatchSource::Swapfact: return kSwapfactBytes;
    case PatchSource::Zeros: return kZeroBufferBytes;
    case PatchSource::AiLine: return kAiLineBytes;
    }
    return 0;
}

// Every entry starts after the one before it ends and takes no more bytes
// than its source holds.
constexpr bool planIsOrderedAndFits()
{
    std::uint64_t end = 0;
    for (const PatchEntry& entry : PackPatchPlan) {
        if (entry.offset.value_or(end) < end || entry.length > sourceBytes(entry.source)) {
            return false;
        }
        end = entry.offset.value_or(end) + entry.length;
    }
    return true;
}
static_assert(planIsOrderedAndFits());

std::span<const std::byte> textBytes(const char* text, std::size_t length)
{
    return std::as_bytes(std::span{text, length});
}

std::span<const std::byte> sourceSpan(PatchSource source, Side side, const ReplacementBlocks& blocks)
{
    switch (source) {
    case PatchSource::RosterText: {
        const char* pstrApp = side == Side::Romans ? strApp2 : strApp;
        return textBytes(pstrApp, kRosterTextBytes);
    }
    case PatchSource::Units: return blocks.sUnits;
    case PatchSource::Swapfact: return blocks.sSwapfact;
    case PatchSource::Zeros: return pZero;
    case PatchSource::AiLine: return textBytes(kAiLine, kAiLineBytes);
    }
    return {};
}

}  // namespace

PatchStretches patchStretches(Side side, const ReplacementBlocks& blocks)
{
    PatchStretches stretches{};
    std::uint64_t end = 0;
    for (std::size_t i = 0; i < PackPatchPlan.size(); ++i) {
        const PatchEntry& entry = PackPatchPlan[i];
        const std::uint64_t offset = entry.offset.value_or(end);
        stretches[i] = {offset, sourceSpan(entry.source, side, blocks).first(entry.length)};
        end = offset + entry.length;
    }
    return stretches;
}
