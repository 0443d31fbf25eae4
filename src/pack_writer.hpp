#pragma once

#include "pack_patch.hpp"
#include "platform/files.hpp"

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
    // The name checked once the bytes are on the disk: the pack's path as
    // the launcher's working folder names it.
    std::string checkedName;
};

enum class PackFit {
    Fits,        // long enough for every write of the plan: patching neither grows it nor stops halfway
    TooShort,    // measured, and shorter than the plan's end
    Unmeasured,  // its size could not be told, which says nothing of its length
};

PackFit packFitsPatchPlan(std::optional<std::uint64_t> sizeBytes);

struct PackOpening {
    std::optional<PackWriter> writer;  // none when it can't be opened, or what opened is no regular file
    platform::UpdateRefusal refusal = platform::UpdateRefusal::None;
};

// Opens the pack for reading and writing in place, and measures it.
// `checkedName` is the name that must still lead to it once written; empty
// for `filename` itself.
PackOpening openPackForUpdate(const char* filename, std::string checkedName = {});

enum class WriteOutcome {
    Patched,      // every byte of the plan has been handed to the file
    NotRead,      // the bytes the plan covers could not be read first; nothing was written
    PutBack,      // a write failed, and the file reads back as it was, on the disk
    LeftPatched,  // a write failed, putting back failed too, and the file reads back patched whole
    NotWhole,     // a write failed, and the file reads back neither as it was nor patched whole
};

// Reads and keeps the bytes the plan will cover, then makes the plan's
// writes in order. At the first write that fails, it writes the kept bytes
// back over everything that went in, and puts them on the disk; where that
// fails too, it reads the stretches back to tell what the file holds.
WriteOutcome writePatchPlan(PackWriter& writer, Side side, const ReplacementBlocks& blocks);

enum class CloseOutcome {
    Closed,         // on the disk, as long as when it opened, under its name, and closed
    NotOnDisk,      // the device did not take the bytes, or the close failed
    LengthChanged,  // its length is no longer what it was at the open, or can't be told
    NameLost,       // another program renamed another file over the pack, or removed it
    NameUnknown,    // on the disk and closed, but whether the name still leads to it can't be told
};

// Puts the pack's bytes on the disk, checks that the name still leads to
// the file written, and closes it.
CloseOutcome closePack(PackWriter& writer);
