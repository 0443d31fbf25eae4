#pragma once

#include "pack_patch.hpp"
#include "platform.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>

// The console tool's writer: patches the pack file in place through the
// platform's streams, all or nothing.

struct PackWriter {
    platform::FilePtr fp;
    // Measured on the stream when it opened; the pack must still be this
    // long once its bytes are on the disk. 0 when it can't be told.
    std::uint64_t sizeBytes = 0;
};

// True when the open pack is long enough for every write of the plan, so
// that patching it neither grows it nor stops halfway for want of room.
// Measured on the stream itself, so it holds for the file that stream
// writes, whatever has become of the name since.
bool packCoversPatchPlan(std::FILE* pack);

// Opens the pack for reading and writing in place; nothing is truncated.
std::optional<PackWriter> openPackForUpdate(const char* filename);

// The same test on the size measured when the writer opened the pack.
bool packCoversPatchPlan(const PackWriter& writer);

enum class WriteOutcome {
    Patched,   // every byte of the plan has been handed to the file
    NotRead,   // the bytes the plan covers could not be read first; nothing was written
    PutBack,   // a write failed, and every byte that had gone in was written back as it was
    NotWhole,  // a write failed, and putting back what had gone in failed too
};

// Reads and keeps the bytes the plan will cover, then makes the plan's
// writes in order. At the first move or write that fails, it writes the
// kept bytes back over everything that went in, and puts them on the disk.
WriteOutcome writePatchPlan(PackWriter& writer, Side side, const ReplacementBlocks& blocks);

// Puts the pack's bytes on the disk and closes it; true when the device
// took them, the pack is still as long as when it opened, and the close
// succeeded.
bool closePack(PackWriter& writer);
