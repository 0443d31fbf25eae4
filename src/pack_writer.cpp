#include "pack_writer.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace {

using PlanBytes = std::array<std::byte, patchPlanBytes()>;

// What the plan's writes cover, as the pack held it before them, stretch
// after stretch; and what it holds after a put-back that failed. Static,
// like the blocks: the run needs no memory that it might fail to get.
PlanBytes keptBytes;
PlanBytes readBackBytes;

using KeptStretches = std::array<std::span<std::byte>, PackPatchPlan.size()>;

// `bytes` cut into the stretches' lengths.
KeptStretches keptStretches(const PatchStretches& stretches, PlanBytes& bytes)
{
    KeptStretches kept{};
    std::span<std::byte> rest = bytes;
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        kept[i] = rest.first(stretches[i].bytes.size());
        rest = rest.subspan(kept[i].size());
    }
    return kept;
}

// Reads the bytes the plan covers: one read for each run of stretches that
// follow each other without a gap, as the kept ones do too.
bool readStretches(const platform::UpdateFile& fp, const PatchStretches& stretches, const KeptStretches& kept)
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
// pack would need room again. A stretch that fails to go back does not
// stop the others. True when all went back and are on the disk.
bool putBack(const platform::UpdateFile& fp, const PatchStretches& stretches, const KeptStretches& kept,
             WritesMade made)
{
    bool allBack = true;
    for (std::size_t i = made.failed + 1; i-- > 0;) {
        const std::span<const std::byte> old = i == made.failed ? kept[i].first(made.partBytes) : kept[i];
        if (!old.empty() && platform::writeAt(fp, stretches[i].offset, old) != old.size()) {
            allBack = false;
        }
    }
    return platform::syncToDisk(fp) && allBack;
}

// What the file holds where the plan writes, once a put-back has failed: a
// write that failed may still have left the bytes in place, as on a full
// copy-on-write disk with a pack that already held them.
WriteOutcome readBack(const platform::UpdateFile& fp, const PatchStretches& stretches,
                      const KeptStretches& kept)
{
    const KeptStretches back = keptStretches(stretches, readBackBytes);
    if (!readStretches(fp, stretches, back)) {
        return WriteOutcome::NotWhole;
    }
    bool asItWas = true;
    bool patched = true;
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        asItWas = asItWas && std::ranges::equal(back[i], kept[i]);
        patched = patched && std::ranges::equal(back[i], stretches[i].bytes);
    }
    // A pack that held the patch already (the same side run again) is
    // unchanged whatever the disk holds: the writes carried its own bytes.
    if (asItWas && patched) {
        return WriteOutcome::PutBack;
    }
    // Otherwise what reads back counts only once the disk holds it.
    if ((!asItWas && !patched) || !platform::syncToDisk(fp)) {
        return WriteOutcome::NotWhole;
    }
    return asItWas ? WriteOutcome::PutBack : WriteOutcome::LeftPatched;
}

}  // namespace

PackFit packFitsPatchPlan(std::optional<std::uint64_t> sizeBytes)
{
    if (!sizeBytes) {
        return PackFit::Unmeasured;
    }
    return *sizeBytes >= patchPlanEndOffset() ? PackFit::Fits : PackFit::TooShort;
}

PackOpening openPackForUpdate(const char* filename, std::string checkedName)
{
    platform::UpdateOpen opened = platform::openForUpdate(filename);
    if (!opened.file) {
        return {std::nullopt, opened.refusal};
    }
    if (checkedName.empty()) {
        checkedName = filename;
    }
    const std::optional<platform::FileFacts> facts = platform::factsOf(opened.file);
    if (!facts) {
        return {PackWriter{std::move(opened.file), std::nullopt, {}, std::move(checkedName)}};
    }
    // While the prompt waited, the name may have come to lead to a FIFO or
    // a device.
    if (!facts->regular) {
        return {std::nullopt, platform::UpdateRefusal::NotAFile};
    }
    return {PackWriter{std::move(opened.file), facts->sizeBytes, facts->identity, std::move(checkedName)}};
}

WriteOutcome writePatchPlan(PackWriter& writer, Side side, const ReplacementBlocks& blocks)
{
    const PatchStretches stretches = patchStretches(side, blocks);
    const KeptStretches kept = keptStretches(stretches, keptBytes);
    platform::bringIn(keptBytes);
    if (!readStretches(writer.fp, stretches, kept)) {
        return WriteOutcome::NotRead;
    }
    const std::optional<WritesMade> failure = writeStretches(writer.fp, stretches);
    if (!failure) {
        return WriteOutcome::Patched;
    }
    if (putBack(writer.fp, stretches, kept, *failure)) {
        return WriteOutcome::PutBack;
    }
    return readBack(writer.fp, stretches, kept);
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
    const platform::NameTarget named = platform::fileNamed(writer.checkedName.c_str());
    const bool nameLost = named.leadsNowhere || (named.identity && *named.identity != writer.identity);
    const bool closed = writer.fp.close();
    if (nameLost) {
        return CloseOutcome::NameLost;
    }
    if (!sameSize) {
        return CloseOutcome::LengthChanged;
    }
    if (!onDisk || !closed) {
        return CloseOutcome::NotOnDisk;
    }
    return named.identity ? CloseOutcome::Closed : CloseOutcome::NameUnknown;
}
