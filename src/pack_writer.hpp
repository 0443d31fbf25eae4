#pragma once

#include "pack_patch.hpp"
#include "platform.hpp"

#include <cstdint>
#include <optional>
#include <string>

// The console tool's writer: patches the pack file in place, all or
// nothing, with positioned reads and writes on one open of it.

struct PackWriter {
    platform::UpdateFile fp;
    // Measured once, on this open; none when that failed. The pack must
    // still be this long, and still have its name, once its bytes are on
    // the disk.
    std::optional<std::uint64_t> sizeBytes;
    platform::FileIdentity identity;
    std::string filename;
};

enum class PackFit {
    Fits,        // long enough for every write of the plan: patching neither grows it nor stops halfway
    TooShort,    // measured, and shorter than the plan's end
    Unmeasured,  // its size could not be told, which says nothing of its length
};

PackFit packFitsPatchPlan(std::optional<std::uint64_t> sizeBytes);

// Opens the pack for reading and writing in place, and measures it; none
// when it can't be opened, or what opened is no regular file.
std::optional<PackWriter> openPackForUpdate(const char* filename);

enum class WriteOutcome {
    Patched,   // every byte of the plan has been handed to the file
    NotRead,   // the bytes the plan covers could not be read first; nothing was written
    PutBack,   // a write failed, and every byte that had gone in was written back as it was
    NotWhole,  // a write failed, and putting back what had gone in failed too
};

// Reads and keeps the bytes the plan will cover, then makes the plan's
// writes in order. At the first write that fails, it writes the kept bytes
// back over everything that went in, and puts them on the disk.
WriteOutcome writePatchPlan(PackWriter& writer, Side side, const ReplacementBlocks& blocks);

enum class CloseOutcome {
    Closed,    // on the disk, as long as when it opened, under its name, and closed
    Failed,    // the device did not take the bytes, the length changed, or the close failed
    NameLost,  // another program renamed another file over the pack, or removed it
};

// Puts the pack's bytes on the disk, checks that the name still leads to
// the file written, and closes it.
CloseOutcome closePack(PackWriter& writer);
