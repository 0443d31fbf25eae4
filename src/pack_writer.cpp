#include "pack_writer.hpp"

#include <utility>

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
