#pragma once

#include "pack_patch.hpp"
#include "platform.hpp"

#include <cstdio>
#include <optional>

// The console tool's writer: patches the pack file in place through the
// platform's streams.

struct PackWriter {
    platform::FilePtr fp;
};

// True when the open pack is long enough for every write of the plan, so
// that patching it neither grows it nor stops halfway for want of room.
// Measured on the stream itself, so it holds for the file that stream
// writes, whatever has become of the name since.
bool packCoversPatchPlan(std::FILE* pack);

// Opens the pack for reading and writing in place; nothing is truncated.
std::optional<PackWriter> openPackForUpdate(const char* filename);

// Makes the plan's writes in order and stops at the first that fails.
// True when every byte has been handed to the file.
bool writePatchPlan(PackWriter& writer, Side side, const ReplacementBlocks& blocks);

// Puts the pack's bytes on the disk and closes it; true when the device
// took them and the close succeeded.
bool closePack(PackWriter& writer);
