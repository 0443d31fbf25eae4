#include "pack_patch.hpp"

#include <span>
#include <utility>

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

bool packCoversPatchPlan(std::FILE* pack)
{
    const auto size = platform::fileSizeBytes(pack);
    return size && *size >= patchPlanEndOffset();
}

std::optional<PackWriter> openPackForUpdate(const char* filename)
{
    platform::FilePtr fp = platform::openFile(filename, "rb+");
    if (!fp) {
        return std::nullopt;
    }
    // Unbuffered, each entry goes to the file as one write, and a seek
    // moves the position without reading the pack around it.
    std::setvbuf(fp.get(), nullptr, _IONBF, 0);
    return PackWriter{std::move(fp)};
}

bool writePatchPlan(PackWriter& writer, Side side, const ReplacementBlocks& blocks)
{
    std::FILE* fp = writer.fp.get();
    std::uint64_t position = 0;  // a fresh update stream starts at the pack's start
    for (const auto& [offset, bytes] : patchStretches(side, blocks)) {
        // A stretch that starts where the last write ended needs no seek.
        if (offset != position && std::fseek(fp, static_cast<long>(offset), SEEK_SET) != 0) {
            return false;
        }
        if (std::fwrite(bytes.data(), 1, bytes.size(), fp) != bytes.size()) {
            return false;
        }
        position = offset + bytes.size();
    }
    return std::fflush(fp) == 0;
}

bool closePack(PackWriter& writer)
{
    std::FILE* fp = writer.fp.release();
    // Only the device's word that it holds the bytes makes the patch safe:
    // a disk may still lose them after a close that went well.
    const bool onDisk = platform::syncToDisk(fp);
    // A failed write has been reported already; some C libraries repeat it
    // at close, which would make a good close look failed.
    std::clearerr(fp);
    return std::fclose(fp) == 0 && onDisk;
}
