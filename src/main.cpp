// sidepatch: patches the demo's dpack_0.pak in place so that its tutorial
// map plays as the Gauls or the Romans.

#include "pack_patch.hpp"
#include "platform.hpp"
#include "replacement_blocks.hpp"
#include "side_prompt.hpp"

#include <cstdio>

namespace {

constexpr char kSideFileName[] = "ustr.txt";
constexpr char kDefaultPackName[] = "dpack_0.pak";

constexpr char kBanner[] =
    "Mod for the Korvane demo to play as the Gauls or senate in the tutorial map\n"
    "Mod version 0.3\n"
    "Made by Talmoran\n"
    "To install place this exe in the same folder as the dpack_0.pak file and run,\n"
    "Or drag the file onto the exe\n";

// Every outcome ends here, so a console window opened by a double click
// stays up until the player has read it.
int endRun()
{
    std::fflush(stdout);
    platform::closingPause();
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    platform::reopenClosedStandardStreams();

    ReplacementBlocks blocks;
    if (!loadReplacementBlocks(kSideFileName, blocks)) {
        std::printf("You must have \"ustr.txt\" in the same directory as this exe!\n");
        return endRun();
    }

    // The path is the argument itself, whatever its length; nothing is copied.
    const char* filename = kDefaultPackName;
    std::printf("%s", kBanner);
    if (argc > 1) {
        filename = argv[1];
    }

    platform::FilePtr fp = platform::openFile(filename, "rb");
    if (!fp) {
        std::printf("Failed to open file %s\n", filename);
        return endRun();
    }
    if (!packCoversPatchPlan(fp.get())) {
        std::printf("File %s is too short to be the demo's pack, so it was left unchanged\n", filename);
        return endRun();
    }

    const Side side = askSide();
    fp.reset();  // the pack is never open twice at once

    std::optional<PackWriter> writer = openPackForUpdate(filename);
    if (!writer) {
        std::printf("\nFailed to open file %s for writing, so it was left unchanged\n", filename);
        return endRun();
    }

    std::printf("\nWriting to file %s...", filename);
    if (writePatchPlan(*writer, side, blocks)) {
        std::printf("Done\n");
    } else {
        std::printf("Failed to write file %s, which may now be only partly patched\n", filename);
    }

    std::printf("Cleaning up...");
    if (closePack(*writer)) {
        std::printf("Done\n");
    } else {
        std::printf("Failed to close file %s, which may now be only partly patched\n", filename);
    }
    return endRun();
}
