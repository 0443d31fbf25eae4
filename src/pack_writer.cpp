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

bool moveTo(std::FILE* fp, std::uint64_t offset)
{
    return std::fseek(fp, static_cast<long>(offset), SEEK_SET) == 0;
}

bool readStretch(std::FILE* fp, std::span<std::byte> into)
{
    return std::fread(into.data(), 1, into.size(), fp) == into.size();
}

// Keeps the bytes the plan will cover, one read for each stretch.
bool keepOldBytes(std::FILE* fp, const PatchStretches& stretches, const KeptStretches& kept)
{
    std::uint64_t position = 0;  // a fresh update stream starts at the pack's start
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        // A stretch that starts where the last one ended needs no seek.
        if (stretches[i].offset != position && !moveTo(fp, stretches[i].offset)) {
            return false;
        }
        if (!readStretch(fp, kept[i])) {
            return false;
        }
        position = stretches[i].offset + kept[i].size();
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
std::optional<WritesMade> writeStretches(std::FILE* fp, const PatchStretches& stretches)
{
    // The reads left the stream past the last stretch, so the first write
    // seeks, as the switch from reading to writing needs anyway.
    std::uint64_t position = stretches.back().offset + stretches.back().bytes.size();
    for (std::size_t i = 0; i < stretches.size(); ++i) {
        const auto& [offset, bytes] = stretches[i];
        if (offset != position && !moveTo(fp, offset)) {
            return WritesMade{i, 0};
        }
        const std::size_t written = platform::writeBytes(fp, bytes);
        if (written != bytes.size()) {
            return WritesMade{i, written};
        }
        position = offset + bytes.size();
    }
    return std::nullopt;
}

// Writes the kept bytes back over what went in, last stretch first, and
// nothing else: on a full disk, a stretch that fell into a hole of a sparse
// pack would need room again.
bool putBack(std::FILE* fp, const PatchStretches& stretches, const KeptStretches& kept, WritesMade made)
{
    std::clearerr(fp);
    for (std::size_t i = made.failed + 1; i-- > 0;) {
        const std::span<const std::byte> old = i == made.failed ? kept[i].first(made.partBytes) : kept[i];
        if (old.empty()) {
            continue;
        }
        if (!moveTo(fp, stretches[i].offset) || platform::writeBytes(fp, old) != old.size()) {
            return false;
        }
    }
    return platform::syncToDisk(fp);
}

}  // namespace

bool packCoversPatchPlan(std::FILE* pack)
{
    const auto size = platform::fileSizeBytes(pack);
    return size && *size >= patchPlanEndOffset();
}

bool packCoversPatchPlan(const PackWriter& writer)
{
    return writer.sizeBytes >= patchPlanEndOffset();
}

std::optional<PackWriter> openPackForUpdate(const char* filename)
{
    platform::FilePtr fp = platform::openFile(filename, "rb+");
    if (!fp) {
        return std::nullopt;
    }
    // Unbuffered, each stretch is read and written as one call, a seek
    // moves the position without reading the pack around it, and a write
    // reports how much of it went in.
    std::setvbuf(fp.get(), nullptr, _IONBF, 0);
    const std::uint64_t sizeBytes = platform::fileSizeBytes(fp.get()).value_or(0);
    return PackWriter{std::move(fp), sizeBytes};
}

WriteOutcome writePatchPlan(PackWriter& writer, Side side, const ReplacementBlocks& blocks)
{
    std::FILE* fp = writer.fp.get();
    const PatchStretches stretches = patchStretches(side, blocks);
    const KeptStretches kept = keptStretches(stretches);
    if (!keepOldBytes(fp, stretches, kept)) {
        return WriteOutcome::NotRead;
    }
    const std::optional<WritesMade> failure = writeStretches(fp, stretches);
    if (!failure) {
        return WriteOutcome::Patched;
    }
    return putBack(fp, stretches, kept, *failure) ? WriteOutcome::PutBack : WriteOutcome::NotWhole;
}

bool closePack(PackWriter& writer)
{
    std::FILE* fp = writer.fp.release();
    // Only the device's word that it holds the bytes makes the patch safe:
    // a disk may still lose them after a close that went well.
    const bool onDisk = platform::syncToDisk(fp);
    // Another program may have cut the pack short or grown it while the
    // writes went in; what the disk holds is then no pack of this run.
    const bool sameSize = platform::fileSizeBytes(fp) == writer.sizeBytes;
    // A failed write has been reported already; some C libraries repeat it
    // at close, which would make a good close look failed.
    std::clearerr(fp);
    return std::fclose(fp) == 0 && onDisk && sameSize;
}
