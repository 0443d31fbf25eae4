#include "pack_writer.hpp"

#include <array>
#include <utility>

namespace {

// What the plan's writes cover, as the pack held it before them, stretch
// after stretch. Static, like the blocks: the run needs no memory that it
// might fail to get.
std::array<std::byte, patchPlanBytes()> keptBytes;

using KeptStretches = std::array<std::span<std::byte>, PackPatchPlan.size()>;

KeptStretches keptStretches(const PatchStretches& stretches)
{
    KeptStretches kept{};
    std::span<std::byte> rest = keptBytes;
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        kept[i] = rest.first(stretches[i].bytes.size());
        rest = rest.subspan(kept[i].size());
    }
    return kept;
}

// Keeps the bytes the plan will cover: one read for each run of stretches
// that follow each other without a gap, as the kept ones do too.
bool keepOldBytes(const platform::UpdateFile& fp, const PatchStretches& stretches, const KeptStretches& kept)
{
    for (std::size_t first = 0; first < stretches.size();) {
        std::size_t length = kept[first].size();
        std::size_t next = first + 1;
        while (next < stretches.size() && stretches[next].offset == stretches[first].offset + length) {
            length += kept[next].size();
            ++next;
        }
        if (platform::readAt(fp, stretches[first].offset, {kept[first].data(), length}) != length) {
            return false;
        }
        first = next;
    }
    return true;
}

// How far the writes got: the stretches before `failed` went in whole, and
// of that one the `partBytes` that its write reports as written.
struct WritesMade {
    std::size_t failed;
    std::size_t partBytes;
};

// The plan's writes in order; none when every one went in whole.
std::optional<WritesMade> writeStretches(const platform::UpdateFile& fp, const PatchStretches& stretches)
{
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        const auto& [offset, bytes] = stretches[i];
        const std::size_t written = platform::writeAt(fp, offset, bytes);
        if (written != bytes.size()) {
            return WritesMade{i, written};
        }
    }
    return std::nullopt;
}

// Writes the kept bytes back over what went in, last stretch first, and
// nothing else: on a full disk, a stretch that fell into a hole of a sparse
// pack would need room again.
bool putBack(const platform::UpdateFile& fp, const PatchStretches& stretches, const KeptStretches& kept,
             WritesMade made)
{
    for (std::size_t i = made.failed + 1; i-- > 0;) {
        const std::span<const std::byte> old = i == made.failed ? kept[i].first(made.partBytes) : kept[i];
        if (!old.empty() && platform::writeAt(fp, stretches[i].offset, old) != old.size()) {
            return false;
        }
    }
    return platform::syncToDisk(fp);
}

}  // namespace

PackFit packFitsPatchPlan(std::optional<std::uint64_t> sizeBytes)
{
    if (!sizeBytes) {
        return PackFit::Unmeasured;
    }
    return *sizeBytes >= patchPlanEndOffset() ? PackFit::Fits : PackFit::TooShort;
}

std::optional<PackWriter> openPackForUpdate(const char* filename)
{
    platform::UpdateFile fp = platform::openForUpdate(filename);
    if (!fp) {
        return std::nullopt;
    }
    const std::optional<platform::FileFacts> facts = platform::factsOf(fp);
    if (!facts) {
        return PackWriter{std::move(fp), std::nullopt, {}, filename};
    }
    // While the prompt waited, the name may have come to lead to a folder,
    // a FIFO or a device.
    if (!facts->regular) {
        return std::nullopt;
    }
    return PackWriter{std::move(fp), facts->sizeBytes, facts->identity, filename};
}

WriteOutcome writePatchPlan(PackWriter& writer, Side side, const ReplacementBlocks& blocks)
{
    const PatchStretches stretches = patchStretches(side, blocks);
    const KeptStretches kept = keptStretches(stretches);
    if (!keepOldBytes(writer.fp, stretches, kept)) {
        return WriteOutcome::NotRead;
    }
    const std::optional<WritesMade> failure = writeStretches(writer.fp, stretches);
    if (!failure) {
        return WriteOutcome::Patched;
    }
    return putBack(writer.fp, stretches, kept, *failure) ? WriteOutcome::PutBack : WriteOutcome::NotWhole;
}

CloseOutcome closePack(PackWriter& writer)
{
    // Only the device's word that it holds the bytes makes the patch safe:
    // a disk may still lose them after a close that went well.
    const bool onDisk = platform::syncToDisk(writer.fp);
    // Another program may have cut the pack short or grown it while the
    // writes went in; what the disk holds is then no pack of this run.
    const std::optional<platform::FileFacts> facts = platform::factsOf(writer.fp);
    const bool sameSize = facts && writer.sizeBytes && facts->sizeBytes == *writer.sizeBytes;
    // Or renamed another file over it, or removed it: the writes then went
    // into a file that the game will never read.
    const platform::NameTarget named = platform::fileNamed(writer.filename.c_str());
    const bool nameLost = named.leadsNowhere || (named.identity && *named.identity != writer.identity);
    const bool closed = writer.fp.close();
    if (nameLost) {
        return CloseOutcome::NameLost;
    }
    return onDisk && sameSize && named.identity && closed ? CloseOutcome::Closed : CloseOutcome::Failed;
}
