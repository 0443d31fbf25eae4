// sidepatch: patches the demo's dpack_0.pak in place so that its tutorial
// map plays as the Gauls or the Romans.

#include "main.hpp"

#include "administrator.hpp"
#include "beside_tool.hpp"
#include "pack_patch.hpp"
#include "pack_writer.hpp"
#include "platform/console.hpp"
#include "platform/elevation.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"
#include "platform/pause.hpp"
#include "platform/terminal.hpp"
#include "replacement_blocks.hpp"
#include "side_prompt.hpp"
#include "terminal_start.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace {

constexpr char kSideFileName[] = "ustr.txt";
constexpr char kDefaultPackName[] = "dpack_0.pak";

constexpr char kFileSizeLimitAdvice[] =
    "A file-size limit (ulimit -f) keeps this run from writing that far into the pack: lift it (ulimit -f "
    "unlimited) and run again.\n";

constexpr char kAdministratorPrompt[] =
    "Press Y to try again as administrator, or any other key to close . . . ";

constexpr char kHeldPackAdvice[] =
    "Another program holds it open, such as the game: close the game, or let that program finish, and run "
    "again.\n";

// The ends of the sentences that several outcomes share.
constexpr char kLeftUnchanged[] = ", so it was left unchanged\n";
constexpr char kDone[] = "Done\n";

constexpr char kBanner[] =
    "Mod for the Korvane demo to play as the Gauls or senate in the tutorial map\n"
    "Mod version 0.3\n"
    "Made by Talmoran\n"
    "To install place this exe in the same folder as the dpack_0.pak file and run,\n"
    "Or drag the file onto the exe\n";

// Every outcome ends here, so a console window opened by a double click
// stays up until the player has read it. The pause puts out the text still
// held with its prompt.
int endRun()
{
    platform::closingPause();
    return 0;
}

const char* sideName(Side side)
{
    return side == Side::Romans ? "Romans" : "Gauls";
}

// How every sentence about a failed step on the pack opens: "Failed to
// open file dpack_0.pak".
std::string failedTo(const char* step, const std::string& filename)
{
    return std::string{"Failed to "} + step + " file " + filename;
}

// Console text sent into the pack would land in it. Then the run is
// refused before any write, said on the stream that leads elsewhere, if
// one does; true when it is.
bool consoleSentInto(const platform::FileIdentity& pack, const std::string& filename, const char* opening)
{
    const platform::ConsoleInto into = platform::consoleInto(pack);
    if (!into.any()) {
        return false;
    }
    platform::keepConsoleTextOut(into);
    const bool output = into.output != platform::Lead::No;
    const std::string why =
        (output ? into.output : into.error) == platform::Lead::Yes
            ? std::string{output ? "Standard output" : "Standard error"} + " leads into file " + filename
            : std::string{"Failed to look at "} + (output ? "standard output" : "standard error") +
                  ", which may lead into file " + filename;
    platform::print(std::string{opening} + why +
                    ", so it was left unchanged: run sidepatch again with its output sent elsewhere\n");
    return true;
}

// The last words of a run whose writes left the pack patched whole: "Done"
// only once the disk holds it under its name.
std::string closedPatched(CloseOutcome closed, const std::string& filename, Side side)
{
    switch (closed) {
    case CloseOutcome::Closed: return kDone;
    case CloseOutcome::NotOnDisk:
    case CloseOutcome::LengthChanged:
        return failedTo("close", filename) + ", which may now be only partly patched\n";
    case CloseOutcome::NameLost:
        return failedTo("close", filename) +
               ": another program replaced or removed it while it was written, so it may not be patched\n";
    case CloseOutcome::NameUnknown:
        return "Failed to look up file " + filename + " once written: the file written plays as the " +
               sideName(side) + ", but whether that name still leads to it can't be told\n";
    }
    return {};
}

// The last words of a run whose writes left the pack as it was: none of
// the patch is in it, whatever the close finds.
std::string closedUnchanged(CloseOutcome closed, const std::string& filename)
{
    switch (closed) {
    case CloseOutcome::Closed:
    case CloseOutcome::NameLost:
    case CloseOutcome::NameUnknown: return kDone;
    case CloseOutcome::NotOnDisk: return failedTo("close", filename) + ", which was left unchanged\n";
    case CloseOutcome::LengthChanged:
        return failedTo("close", filename) + ", so what it holds can't be told\n";
    }
    return {};
}

// Where the player's rights can't write the pack, one key and the system's
// prompt start the run again as administrator, with the side already
// chosen; otherwise the run ends as any refusal does.
int offerAdministrator(Side side, const std::string& sideFile, const std::string& filename)
{
    if (!offersAdministrator(platform::whyNotWritable(filename.c_str()), platform::runsAsAdministrator())) {
        return endRun();
    }
    if (!platform::closingPauseAnswersYes(kAdministratorPrompt)) {
        return 0;
    }
    // It starts in the system's folder: every path it gets is a full one.
    const std::optional<std::string> fullSideFile = platform::fullPath(sideFile.c_str());
    const std::optional<std::string> fullPack = platform::fullPath(filename.c_str());
    const platform::AdministratorStart started =
        fullSideFile && fullPack
            ? platform::startAsAdministrator(handOverArguments({side, *fullSideFile, *fullPack}))
            : platform::AdministratorStart::Failed;
    switch (started) {
    case platform::AdministratorStart::Started:
        platform::print("Continuing as administrator in a new window.\n");
        return 0;
    case platform::AdministratorStart::Declined:
        platform::print("Not run as administrator, so " + filename + " was left unchanged\n");
        break;
    case platform::AdministratorStart::Failed:
        platform::print("Failed to start sidepatch as administrator, so " + filename +
                        " was left unchanged\n");
        break;
    }
    return endRun();
}

}  // namespace

int sidepatch::main(int argc, char* argv[])
{
    // Nothing can be said where no console is, so a refusal here is silent.
    if (!platform::reopenClosedStandardStreams()) {
        return endRun();
    }
    // Started from a file manager, the dialogue would go unseen and end of
    // input would choose a side for the player: it runs in a terminal.
    const MarkedCommandLine marked = secondStartMarkIn(argc, argv);
    switch (platform::showInTerminal(marked, argc, argv)) {
    case platform::TerminalStart::HereAlready: break;
    case platform::TerminalStart::Reopened:
    case platform::TerminalStart::NoneOpened:
    case platform::TerminalStart::NoneRan: return 0;
    case platform::TerminalStart::AsksNothing: return endRun();
    }
    // The mark's words are the start's own, never a pack's name.
    if (marked.words > 0) {
        argv[marked.words] = argv[0];
        argv += marked.words;
        argc -= marked.words;
    }
    platform::reportWriteLimitsAsFailures();
    // Taken now: another program may move or swap the folder meanwhile.
    const std::string startFolder = platform::workingFolderAtStart();
    // A run as administrator, started by one that could not write the pack.
    const std::optional<HandOver> handedOver = handOverFrom(argc, argv);

    ReplacementBlocks blocks;
    const std::optional<std::string> sideFile =
        loadReplacementBlocks(handedOver ? handedOver->sideFile.c_str() : kSideFileName, blocks);
    // The pack is found before anything is printed, since console text
    // sent into it would change it. A pack named on the command line is
    // taken as named, whatever its length; the default one may also lie
    // beside the tool.
    LocatedFile probe =
        handedOver ? LocatedFile{platform::openFile(handedOver->pack.c_str(), "rb"), handedOver->pack}
        : argc > 1 ? LocatedFile{platform::openFile(argv[1], "rb"), argv[1]}
                   : openHereOrBesideTool(kDefaultPackName, "rb");
    const std::string filename = std::move(probe.path);
    platform::FilePtr fp = std::move(probe.file);
    const std::optional<platform::FileFacts> facts = fp ? platform::factsOf(fp.get()) : std::nullopt;
    if (facts && consoleSentInto(facts->identity, filename, "")) {
        return endRun();
    }
    if (!sideFile) {
        platform::print("You must have \"ustr.txt\" in the same directory as this exe!\n");
        return endRun();
    }

    platform::print(kBanner);
    const std::string cannotOpen = failedTo("open", filename) + "\n";
    if (!fp) {
        platform::print(cannotOpen + (probe.heldByAnother ? kHeldPackAdvice : ""));
        return endRun();
    }
    // One run at a time for a pack, held to the run's end, so that two
    // windows never both ask for it.
    const platform::PackHold hold = platform::holdForRun(fp.get(), filename.c_str(), handedOver.has_value());
    if (hold.anotherRun) {
        platform::print("sidepatch is already running for file " + filename +
                        " in another window: answer there, or close that window and run again\n");
        return endRun();
    }
    const std::string tooShort = "File " + filename + " is too short to be the demo's pack" + kLeftUnchanged;
    // A size that can't be told is no short pack: the pack can't be read.
    switch (packFitsPatchPlan(facts ? std::optional{facts->sizeBytes} : std::nullopt)) {
    case PackFit::Fits: break;
    case PackFit::TooShort: platform::print(tooShort); return endRun();
    case PackFit::Unmeasured: platform::print(cannotOpen); return endRun();
    }

    // The side chosen in the run that handed over is not asked again.
    const std::optional<Side> side = handedOver ? handedOver->side : askSide();
    fp.reset();  // the pack is never open twice at once
    if (!side) {
        platform::print("\nFailed to read your choice, so " + filename + " was left unchanged\n");
        return endRun();
    }

    // Appended rather than "\n" + a temporary, on which GCC 12 warns falsely (-Wrestrict).
    const std::string cannotWrite =
        std::string{"\n"}.append(failedTo("open", filename)) + " for writing" + kLeftUnchanged;
    // Refused before the first write rather than cut off part-way.
    if (const auto limit = platform::fileSizeLimitBytes(); limit && *limit < patchPlanEndOffset()) {
        platform::print(cannotWrite + kFileSizeLimitAdvice);
        return endRun();
    }
    PackOpening opening = openPackForUpdate(filename.c_str(), platform::pathFrom(startFolder, filename));
    if (!opening.writer) {
        // While the prompt waited, the pack may have gone, or another
        // program may have taken it.
        switch (opening.refusal) {
        case platform::UpdateRefusal::NotThere:
            platform::print("\nFile " + filename + " is no longer there" + kLeftUnchanged);
            break;
        case platform::UpdateRefusal::NotAFile:
            platform::print("\nFile " + filename + " is no longer a file" + kLeftUnchanged);
            break;
        case platform::UpdateRefusal::HeldByAnother: platform::print(cannotWrite + kHeldPackAdvice); break;
        case platform::UpdateRefusal::None:
        case platform::UpdateRefusal::NotWritable:
            platform::print(cannotWrite + platform::kUnwritablePackAdvice + "\n");
            return offerAdministrator(*side, *sideFile, filename);
        }
        return endRun();
    }
    PackWriter& writer = *opening.writer;
    // Measured again on the open that writes: while the prompt waited, the
    // pack may have been cut short or replaced by another file.
    switch (packFitsPatchPlan(writer.sizeBytes)) {
    case PackFit::Fits: break;
    case PackFit::TooShort: platform::print("\n" + tooShort); return endRun();
    case PackFit::Unmeasured: platform::print("\n" + cannotOpen); return endRun();
    }
    // The streams were looked at against the probe's file: only another
    // file in its place needs another look.
    if (writer.identity != facts->identity && consoleSentInto(writer.identity, filename, "\n")) {
        return endRun();
    }

    platform::print("\nWriting to file " + filename + "...");
    const WriteOutcome written = writePatchPlan(writer, *side, blocks);
    switch (written) {
    case WriteOutcome::Patched: platform::print(kDone); break;
    case WriteOutcome::NotRead: platform::print(failedTo("read", filename) + kLeftUnchanged); break;
    case WriteOutcome::PutBack: platform::print(failedTo("write", filename) + kLeftUnchanged); break;
    case WriteOutcome::LeftPatched:
        platform::print(failedTo("write", filename) + ", but it reads back whole, patched to play as the " +
                        sideName(*side) + "\n");
        break;
    case WriteOutcome::NotWhole:
        platform::print(failedTo("write", filename) + ", which may now be only partly patched\n");
        break;
    }

    // "Done" here means that the disk holds a whole pack: patched, or as it was.
    platform::print("Cleaning up...");
    const CloseOutcome closed = closePack(writer);
    switch (written) {
    case WriteOutcome::Patched:
    case WriteOutcome::LeftPatched: platform::print(closedPatched(closed, filename, *side)); break;
    case WriteOutcome::NotRead:
    case WriteOutcome::PutBack: platform::print(closedUnchanged(closed, filename)); break;
    case WriteOutcome::NotWhole:
        platform::print("The pack is not whole: put your copy of it back and run again\n");
        break;
    }
    return endRun();
}
