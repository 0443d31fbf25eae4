// Runs the built tool as a player would: in a folder holding a stand-in
// pack and side file, with the entry piped in, and checks the whole console
// dialogue and every byte and the length of the pack afterwards.
//
//   sidepatch_e2e_tests [gtest flags] [--eol=crlf] [--pause=TEXT] [--native]
//                       [--expands-wildcards] [--wine] [--terminal-standin=SCRIPT]
//                       [--limited-launcher=EXE] [--holder=EXE] -- [LAUNCHER...] TOOL
//
// LAUNCHER... TOOL starts the tool (the executable last); each case runs a
// copy of it in a folder of its own, so nothing that lies beside the built
// tool counts. --eol is the console's line end; --pause is the exact text
// of this build's closing pause, when it has one of its own; --native
// enables the cases that need the tool to be a program of this machine;
// --expands-wildcards says that the tool's start-up expands wildcard
// arguments itself, as Windows programs must; --wine says that the tool
// runs under Wine, which shows this machine's files on drive Z:;
// --terminal-standin names tests/terminal_standin.py, which stands in for
// the terminal emulators the Linux tool opens when started with none;
// --limited-launcher names the Windows build's run_limited.exe, which runs
// the exe with a player's limited rights under Wine; --holder is a Windows
// program that holds a file open as another program would
// (tests/pack_holder.cpp), run under Wine beside the tool.

#include "expected_pack.hpp"
#include "run_process.hpp"
#include "scratch_folder.hpp"
#include "standin.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using testing_support::RunRequest;
using testing_support::RunResult;
using testing_support::ScratchFolder;
using testing_support::StandardInput;
namespace fs = std::filesystem;

struct ToolUnderTest {
    std::vector<std::string> command;
    std::string eol = "\n";
    std::optional<std::string> pause;
    bool native = false;
    bool expandsWildcards = false;
    bool wine = false;
    std::string terminalStandin;
    std::string limitedLauncher;
    std::optional<std::string> holder;
};
ToolUnderTest tool;

constexpr std::string_view kBanner =
    "Mod for the Korvane demo to play as the Gauls or senate in the tutorial map\n"
    "Mod version 0.3\n"
    "Made by Talmoran\n"
    "To install place this exe in the same folder as the dpack_0.pak file and run,\n"
    "Or drag the file onto the exe\n";
constexpr std::string_view kPrompt = "\n[1] Play as Gauls\n[2] Play as Romans\nEnter your choice: ";
constexpr std::string_view kSideFileMissing =
    "You must have \"ustr.txt\" in the same directory as this exe!\n";
constexpr std::string_view kNativeUnwritableAdvice =
    "It may be read-only or in a folder you may not write to: check its permissions, or run sidepatch as a "
    "user who may write it.";
constexpr std::uint64_t kPatchEnd = expected::kPatchEnd;

std::string withEol(std::string_view text, const std::string& eol)
{
    std::string out;
    for (const char c : text) {
        out += c == '\n' ? eol : std::string(1, c);
    }
    return out;
}

std::string success(const std::string& pack)
{
    return std::string{kBanner} + std::string{kPrompt} + "\nWriting to file " + pack +
           "...Done\nCleaning up...Done\n";
}

std::string afterPrompt(std::string_view text)
{
    return std::string{kBanner} + std::string{kPrompt} + std::string{text};
}

std::string cannotOpen(const std::string& pack)
{
    return std::string{kBanner} + "Failed to open file " + pack + "\n";
}

const standin::Bytes& originalPack()
{
    static const standin::Bytes bytes = standin::packBytes(standin::kPackBytes, 11);
    return bytes;
}

const standin::Bytes& sideFile()
{
    static const standin::Bytes bytes = standin::sideFileBytes(standin::kSideFileBytes, 12);
    return bytes;
}

// The console shows `dialogue`, then the closing pause once, and the run
// ends with status 0.
void expectDialogue(const RunResult& run, std::string_view dialogue)
{
    ASSERT_FALSE(run.timedOut) << run.waitRanOut << "; it printed:\n" << run.out;
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    const std::string shown = withEol(dialogue, tool.eol);
    ASSERT_EQ(run.out.substr(0, shown.size()), shown);
    const std::string pause = run.out.substr(shown.size());
    if (tool.pause) {
        EXPECT_EQ(pause, *tool.pause + tool.eol);
    } else {
        EXPECT_FALSE(pause.empty()) << "no closing pause";
    }
}

// Where a pack's bytes first differ, so that a failure says more than
// "11 MB differ".
std::string firstDifference(const standin::Bytes& actual, const standin::Bytes& wanted)
{
    const auto changed = standin::changedStretches(wanted, actual);
    if (changed.empty()) {
        return "none";
    }
    return "from offset " + std::to_string(changed.front().offset) + ", " +
           std::to_string(changed.front().length) + " bytes; lengths " + std::to_string(actual.size()) +
           " and " + std::to_string(wanted.size());
}

void expectPack(const fs::path& path, const standin::Bytes& wanted)
{
    const standin::Bytes actual = standin::readFile(path);
    EXPECT_TRUE(actual == wanted) << path.filename() << " differs " << firstDifference(actual, wanted);
}

// How the tool spells the full path of `path`: as this machine does, or,
// under Wine, on drive Z: with backslashes.
std::string spelledByTool(const fs::path& path)
{
    std::string full = fs::weakly_canonical(path).string();
    if (tool.wine) {
        std::replace(full.begin(), full.end(), '/', '\\');
        full.insert(0, "Z:");
    }
    return full;
}

// Root may read and write anything; a player may not. A run as root is
// made as the unprivileged user instead, to whom the scratch folder is open.
RunRequest asPlayer()
{
    RunRequest request;
    if (geteuid() == 0) {
        request.user = 65534;
    }
    return request;
}

// A working folder as a player would have it: the tool's side file and
// the demo's pack. The tool itself is a copy in a folder of its own, "bin",
// which holds nothing else unless a case puts it there.
class PlayerFolder : public testing::Test {
  protected:
    void SetUp() override
    {
        if (tool.command.empty()) {
            GTEST_SKIP() << "no tool given after --";
        }
        standin::writeFile(folder / "ustr.txt", sideFile());
        standin::writeFile(folder / "dpack_0.pak", originalPack());
        const fs::path built = tool.command.back();
        fs::create_directory(toolFolder());
        fs::copy_file(built, toolFolder() / built.filename());
        command_ = tool.command;
        command_.back() = (toolFolder() / built.filename()).string();
    }

    fs::path toolFolder() const { return folder / "bin"; }

    RunResult run(std::vector<std::string> arguments, std::string input, RunRequest request = {})
    {
        if (request.command.empty()) {
            request.command = command_;
        }
        request.command.insert(request.command.end(), arguments.begin(), arguments.end());
        // No desktop session unless a case makes one: started from one, the
        // tool would open a terminal for its dialogue.
        request.environment.insert(request.environment.begin(), {{"DISPLAY", std::nullopt},
                                                                 {"WAYLAND_DISPLAY", std::nullopt},
                                                                 {"SIDEPATCH_NO_TERMINAL", std::nullopt},
                                                                 {"SIDEPATCH_SECOND_START", std::nullopt}});
        if (request.workingFolder.empty()) {
            request.workingFolder = folder.path();
        }
        request.inputText = std::move(input);
        return testing_support::runProcess(request);
    }

    static standin::Bytes patched(std::string_view roster, const standin::Bytes& side = sideFile())
    {
        return expected::patched(originalPack(), roster, side);
    }

    ScratchFolder folder;
    std::vector<std::string> command_;
};

// --- the side the entry selects ------------------------------------------

struct EntryCase {
    const char* name;
    std::string input;
    std::string_view roster;
};

void PrintTo(const EntryCase& c, std::ostream* os)
{
    *os << c.name;
}

class SideEntry : public PlayerFolder, public testing::WithParamInterface<EntryCase> {};

TEST_P(SideEntry, PatchesTheRosterOfTheSideEntered)
{
    const RunResult result = run({}, GetParam().input);
    expectDialogue(result, success("dpack_0.pak"));
    expectPack(folder / "dpack_0.pak", patched(GetParam().roster));
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SideEntry,
    testing::Values(EntryCase{"One", "1\n", expected::kGaulsRoster},
                    EntryCase{"Two", "2\n", expected::kRomansRoster},
                    EntryCase{"TwoAfterEmptyLines", "\n\n  2\n", expected::kRomansRoster},
                    EntryCase{"TwoThenText", "2x\n", expected::kRomansRoster},
                    EntryCase{"Letter", "R\n", expected::kGaulsRoster},
                    EntryCase{"OutsideThirtyTwoBits", "4294967298\n", expected::kGaulsRoster},
                    EntryCase{"EndOfInput", "", expected::kGaulsRoster}),
    [](const auto& param) { return param.param.name; });

class NoInput : public PlayerFolder, public testing::WithParamInterface<StandardInput> {};

TEST_P(NoInput, SelectsTheGaulsAndNeverWaits)
{
    if (GetParam() == StandardInput::Closed && tool.wine) {
        // The unit tests show what the Windows build does with no input.
        GTEST_SKIP() << "Wine puts the working folder on a closed descriptor 0 before the tool starts";
    }
    RunRequest request;
    request.input = GetParam();
    expectDialogue(run({}, "", request), success("dpack_0.pak"));
    expectPack(folder / "dpack_0.pak", patched(expected::kGaulsRoster));
}

// A standard input that can't be read gives no answer: nothing is chosen
// for the player, and the pack is never opened for writing.
class UnreadableInput : public PlayerFolder, public testing::WithParamInterface<StandardInput> {};

TEST_P(UnreadableInput, LeavesThePackUnchanged)
{
    RunRequest request;
    request.input = GetParam();
    expectDialogue(run({}, "", request),
                   afterPrompt("\nFailed to read your choice, so dpack_0.pak was left unchanged\n"));
    expectPack(folder / "dpack_0.pak", originalPack());
}

INSTANTIATE_TEST_SUITE_P(WriteOnlyOrFolder, UnreadableInput,
                         testing::Values(StandardInput::WriteOnly, StandardInput::Folder),
                         [](const auto& param) {
                             return param.param == StandardInput::Folder ? "Folder" : "WriteOnly";
                         });

INSTANTIATE_TEST_SUITE_P(NullDeviceOrClosed, NoInput,
                         testing::Values(StandardInput::NullDevice, StandardInput::Closed),
                         [](const auto& param) {
                             return param.param == StandardInput::Closed ? "Closed" : "NullDevice";
                         });

// A closed standard stream must not become one of the tool's files: the
// side would be read from the pack itself, or console text land in it.
TEST_F(PlayerFolder, ClosedStandardStreamsStayOutOfThePack)
{
    if (!tool.native) {
        GTEST_SKIP() << "descriptors are a matter of this machine's programs";
    }
    standin::Bytes pack = originalPack();
    pack[0] = std::byte{'2'};
    pack[1] = std::byte{'\n'};
    standin::writeFile(folder / "dpack_0.pak", pack);

    RunRequest request;
    request.input = StandardInput::Closed;
    request.closeStandardOutput = true;
    const RunResult result = run({}, "", request);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, "");
    expectPack(folder / "dpack_0.pak", expected::patched(pack, expected::kGaulsRoster, sideFile()));
}

// Console text sent into the pack would change it, at every rerun again:
// the run is refused before anything is printed, and says so on the
// stream that leads elsewhere, if one does.
struct ConsoleIntoPackCase {
    const char* name;
    const char* redirection;  // as a shell gives it
    bool outputInto;
    bool errorInto;
};

void PrintTo(const ConsoleIntoPackCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConsoleIntoPack : public PlayerFolder, public testing::WithParamInterface<ConsoleIntoPackCase> {};

TEST_P(ConsoleIntoPack, IsRefusedAndNothingLandsInThePack)
{
    const ConsoleIntoPackCase& c = GetParam();
    RunRequest request;
    request.command = {"sh", "-c", std::string{"exec \"$@\" "} + c.redirection, "sh"};
    request.command.insert(request.command.end(), command_.begin(), command_.end());
    const RunResult result = run({}, "2\n", request);
    ASSERT_FALSE(result.timedOut) << result.waitRanOut;
    EXPECT_EQ(result.exitStatus, 0);
    expectPack(folder / "dpack_0.pak", originalPack());

    const std::string said = withEol(std::string{c.outputInto ? "Standard output" : "Standard error"} +
                                         " leads into file dpack_0.pak, so it was left unchanged: run "
                                         "sidepatch again with its output sent elsewhere\n",
                                     tool.eol);
    const std::string& shown = c.outputInto ? result.err : result.out;
    EXPECT_EQ(c.outputInto ? result.out : result.err, "");
    if (c.outputInto && c.errorInto) {
        EXPECT_EQ(shown, "");
        return;
    }
    ASSERT_EQ(shown.substr(0, said.size()), said);
    if (tool.pause) {
        EXPECT_EQ(shown.substr(said.size()), *tool.pause + tool.eol);
    } else {
        EXPECT_FALSE(shown.substr(said.size()).empty()) << "no closing pause";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Redirections, ConsoleIntoPack,
    testing::Values(ConsoleIntoPackCase{"OutputAppended", ">>dpack_0.pak", true, false},
                    ConsoleIntoPackCase{"OutputOverwritingInPlace", "1<>dpack_0.pak", true, false},
                    ConsoleIntoPackCase{"ErrorAppended", "2>>dpack_0.pak", false, true},
                    ConsoleIntoPackCase{"BothAppended", ">>dpack_0.pak 2>&1", true, true}),
    [](const auto& param) { return param.param.name; });

// --- which file is the pack ----------------------------------------------

struct PathCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string patchedPack;  // relative to the working folder
};

void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

class PackPath : public PlayerFolder, public testing::WithParamInterface<PathCase> {
  protected:
    void SetUp() override
    {
        PlayerFolder::SetUp();
        fs::create_directory(folder / "game");
        standin::writeFile(folder / "game" / "dpack_0.pak", originalPack());
        // A side file beside the other pack, which must not be the one used.
        standin::writeFile(folder / "game" / "ustr.txt", standin::sideFileBytes(standin::kSideFileBytes, 99));
    }
};

TEST_P(PackPath, PatchesThePackNamedFirstAndNoOther)
{
    const RunResult result = run(GetParam().arguments, "2\n");
    expectDialogue(result, success(GetParam().patchedPack));
    for (const std::string pack : {"dpack_0.pak", "game/dpack_0.pak"}) {
        expectPack(folder / pack,
                   pack == GetParam().patchedPack ? patched(expected::kRomansRoster) : originalPack());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, PackPath,
    testing::Values(PathCase{"NoArgument", {}, "dpack_0.pak"},
                    PathCase{"PackInAnotherFolder", {"game/dpack_0.pak"}, "game/dpack_0.pak"},
                    PathCase{"OnlyTheFirstOfTwo", {"game/dpack_0.pak", "dpack_0.pak"}, "game/dpack_0.pak"}),
    [](const auto& param) { return param.param.name; });

TEST_F(PlayerFolder, PackPathLongerThan255CharactersIsTakenWhole)
{
    const fs::path deep =
        fs::path{"game"} / std::string(100, 'a') / std::string(100, 'b') / std::string(100, 'c');
    fs::create_directories(folder / deep);
    standin::writeFile(folder / deep / "dpack_0.pak", originalPack());
    const std::string path = (deep / "dpack_0.pak").string();
    ASSERT_GT(path.size(), 255u);
    const RunResult result = run({path}, "1\n");
    expectDialogue(result, success(path));
    expectPack(folder / deep / "dpack_0.pak", patched(expected::kGaulsRoster));
}

// The argument reaches the tool as typed, as a launcher passes it, with no
// shell in between.
TEST_F(PlayerFolder, WildcardArgumentIsExpandedOnlyWhereTheToolDoesIt)
{
    standin::writeFile(folder / "second.pak", originalPack());
    const RunResult result = run({"*.pak"}, "2\n");
    if (!tool.expandsWildcards) {
        expectDialogue(result, cannotOpen("*.pak"));
        expectPack(folder / "dpack_0.pak", originalPack());
        expectPack(folder / "second.pak", originalPack());
        return;
    }
    // Which match comes first depends on the folder listing; the one the
    // tool names must be the one, and the only one, that changed.
    const std::string named = withEol("\nWriting to file ", tool.eol);
    const std::size_t at = result.out.find(named);
    ASSERT_NE(at, std::string::npos) << result.out;
    const std::size_t start = at + named.size();
    const std::string pack = result.out.substr(start, result.out.find("...", start) - start);
    ASSERT_TRUE(pack == "dpack_0.pak" || pack == "second.pak") << pack;
    expectDialogue(result, success(pack));
    for (const std::string name : {"dpack_0.pak", "second.pak"}) {
        expectPack(folder / name, name == pack ? patched(expected::kRomansRoster) : originalPack());
    }
}

struct UnopenableCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string triedPath;
};

void PrintTo(const UnopenableCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnopenablePack : public PlayerFolder, public testing::WithParamInterface<UnopenableCase> {};

TEST_P(UnopenablePack, SaysWhichPathFailedAndWritesNothing)
{
    fs::remove(folder / "dpack_0.pak");
    fs::create_directory(folder / "game");
    standin::writeFile(folder / "other.pak", originalPack());
    const RunResult result = run(GetParam().arguments, "2\n");
    expectDialogue(result, cannotOpen(GetParam().triedPath));
    expectPack(folder / "other.pak", originalPack());
}

INSTANTIATE_TEST_SUITE_P(Paths, UnopenablePack,
                         testing::Values(UnopenableCase{"DefaultPackAbsent", {}, "dpack_0.pak"},
                                         UnopenableCase{
                                             "NamedPackAbsent", {"missing.pak", "other.pak"}, "missing.pak"},
                                         UnopenableCase{"EmptyArgument", {"", "other.pak"}, ""},
                                         UnopenableCase{"Folder", {"game"}, "game"}),
                         [](const auto& param) { return param.param.name; });

// --- names in any script -------------------------------------------------

// Cyrillic, CJK and an emoji, which lies outside the 16-bit range.
constexpr std::string_view kFolderInAnyScript = "Привет 中文 🎮";

TEST_F(PlayerFolder, PackInAFolderNamedInAnyScriptIsPatched)
{
    const fs::path pack = folder / fs::path{std::u8string{u8"Привет 中文 🎮"}} / "dpack_0.pak";
    ASSERT_EQ(pack.parent_path().filename().string(), kFolderInAnyScript);
    fs::create_directory(pack.parent_path());
    standin::writeFile(pack, originalPack());
    // Dropped onto the tool, the pack arrives as its full path.
    const std::string path = spelledByTool(pack);
    const RunResult result = run({path}, "2\n");
    expectDialogue(result, success(path));
    expectPack(pack, patched(expected::kRomansRoster));
    expectPack(folder / "dpack_0.pak", originalPack());
}

TEST_F(PlayerFolder, WildcardMatchingANameInAnyScriptOpensIt)
{
    const std::string name = "пак 中文.pak";
    fs::rename(folder / "dpack_0.pak", folder / name);
    const RunResult result = run({"*.pak"}, "1\n");
    if (!tool.expandsWildcards) {
        expectDialogue(result, cannotOpen("*.pak"));
        expectPack(folder / name, originalPack());
        return;
    }
    expectDialogue(result, success(name));
    expectPack(folder / name, patched(expected::kGaulsRoster));
}

TEST_F(PlayerFolder, MissingPackNamedInAnyScriptIsNamedAsGiven)
{
    const std::string name = std::string{kFolderInAnyScript} + ".pak";
    expectDialogue(run({name}, "2\n"), cannotOpen(name));
    expectPack(folder / "dpack_0.pak", originalPack());
}

// --- files beside the tool ------------------------------------------------

const standin::Bytes& sideFileBesideTool()
{
    static const standin::Bytes bytes = standin::sideFileBytes(standin::kSideFileBytes, 41);
    return bytes;
}

TEST_F(PlayerFolder, SideFileBesideTheToolServesAnotherWorkingFolder)
{
    fs::remove(folder / "ustr.txt");
    standin::writeFile(toolFolder() / "ustr.txt", sideFileBesideTool());
    const RunResult result = run({}, "2\n");
    expectDialogue(result, success("dpack_0.pak"));
    expectPack(folder / "dpack_0.pak", patched(expected::kRomansRoster, sideFileBesideTool()));
}

TEST_F(PlayerFolder, PackBesideTheToolIsPatchedAndNamedInFull)
{
    fs::remove(folder / "ustr.txt");
    fs::remove(folder / "dpack_0.pak");
    standin::writeFile(toolFolder() / "ustr.txt", sideFileBesideTool());
    standin::writeFile(toolFolder() / "dpack_0.pak", originalPack());
    const RunResult result = run({}, "1\n");
    expectDialogue(result, success(spelledByTool(toolFolder() / "dpack_0.pak")));
    expectPack(toolFolder() / "dpack_0.pak", patched(expected::kGaulsRoster, sideFileBesideTool()));
}

TEST_F(PlayerFolder, WorkingFolderFilesComeFirst)
{
    standin::writeFile(toolFolder() / "ustr.txt", sideFileBesideTool());
    standin::writeFile(toolFolder() / "dpack_0.pak", originalPack());
    const RunResult result = run({}, "2\n");
    expectDialogue(result, success("dpack_0.pak"));
    expectPack(folder / "dpack_0.pak", patched(expected::kRomansRoster));
    expectPack(toolFolder() / "dpack_0.pak", originalPack());
}

// Windows players on Linux start the exe through Wine, which may give it a
// network path; the side file beside it must still be found there.
TEST_F(PlayerFolder, SideFileBesideAToolOnANetworkShareIsFound)
{
    if (!tool.wine) {
        GTEST_SKIP() << "a share mapped by Wine";
    }
    const char* prefix = std::getenv("WINEPREFIX");
    ASSERT_NE(prefix, nullptr) << "no Wine prefix to map the share in";
    const fs::path host = fs::path{prefix} / "dosdevices" / "unc" / "sidepatch-host";
    const std::string share = folder.path().filename().string();
    fs::create_directories(host);
    fs::create_directory_symlink(folder.path(), host / share);
    struct Unmap {
        fs::path link;
        ~Unmap() { fs::remove(link); }
    } unmap{host / share};

    fs::remove(folder / "ustr.txt");
    standin::writeFile(toolFolder() / "ustr.txt", sideFileBesideTool());
    RunRequest request;
    request.command = command_;
    request.command.back() =
        "\\\\sidepatch-host\\" + share + "\\bin\\" + fs::path{command_.back()}.filename().string();
    const RunResult result = run({}, "2\n", request);
    expectDialogue(result, success("dpack_0.pak"));
    expectPack(folder / "dpack_0.pak", patched(expected::kRomansRoster, sideFileBesideTool()));
}

TEST_F(PlayerFolder, NamedPackIsNeverLookedForBesideTheTool)
{
    fs::remove(folder / "dpack_0.pak");
    standin::writeFile(toolFolder() / "dpack_0.pak", originalPack());
    expectDialogue(run({"dpack_0.pak"}, "2\n"), cannotOpen("dpack_0.pak"));
    expectPack(toolFolder() / "dpack_0.pak", originalPack());
}

// A file that is there but can't be opened is reported as it is today, and
// never swapped for the one beside the tool. A side file missing from both
// places is reported the same way.
enum class Blocker { Folder, Unreadable, DanglingLink, MissingEverywhere };

struct UnopenableHereCase {
    const char* name;
    const char* blocked;  // what in the working folder can't be opened
    Blocker blocker;
};

void PrintTo(const UnopenableHereCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnopenableHere : public PlayerFolder, public testing::WithParamInterface<UnopenableHereCase> {};

TEST_P(UnopenableHere, IsReportedAndNothingBesideTheToolIsUsed)
{
    const UnopenableHereCase& c = GetParam();
    if (c.blocker == Blocker::Unreadable && !tool.native) {
        GTEST_SKIP() << "needs the tool to run as another user of this machine";
    }
    if (c.blocker == Blocker::DanglingLink && tool.wine) {
        GTEST_SKIP() << "Wine shows Windows programs no trace of a link that leads nowhere";
    }
    const fs::path blocked = folder / c.blocked;
    fs::remove(blocked);
    switch (c.blocker) {
    case Blocker::Folder: fs::create_directory(blocked); break;
    case Blocker::Unreadable:
        standin::writeFile(blocked, originalPack());
        fs::permissions(blocked, fs::perms::owner_write);
        break;
    case Blocker::DanglingLink: fs::create_symlink("gone", blocked); break;
    case Blocker::MissingEverywhere: break;
    }
    // A side file beside the tool rightly stands in for a missing one.
    if (c.blocker != Blocker::MissingEverywhere) {
        standin::writeFile(toolFolder() / "ustr.txt", sideFileBesideTool());
    }
    standin::writeFile(toolFolder() / "dpack_0.pak", originalPack());

    const RunResult result = run({}, "2\n", c.blocker == Blocker::Unreadable ? asPlayer() : RunRequest{});
    const bool sideFileBlocked = std::string_view{c.blocked} == "ustr.txt";
    expectDialogue(result, sideFileBlocked ? std::string{kSideFileMissing} : cannotOpen("dpack_0.pak"));
    expectPack(toolFolder() / "dpack_0.pak", originalPack());
    if (sideFileBlocked) {
        expectPack(folder / "dpack_0.pak", originalPack());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnopenableHere,
    testing::Values(UnopenableHereCase{"FolderNamedLikeTheSideFile", "ustr.txt", Blocker::Folder},
                    UnopenableHereCase{"FolderNamedLikeThePack", "dpack_0.pak", Blocker::Folder},
                    UnopenableHereCase{"UnreadableSideFile", "ustr.txt", Blocker::Unreadable},
                    UnopenableHereCase{"UnreadablePack", "dpack_0.pak", Blocker::Unreadable},
                    UnopenableHereCase{"DanglingLinkNamedLikeTheSideFile", "ustr.txt", Blocker::DanglingLink},
                    UnopenableHereCase{"DanglingLinkNamedLikeThePack", "dpack_0.pak", Blocker::DanglingLink},
                    UnopenableHereCase{"SideFileMissingEverywhere", "ustr.txt", Blocker::MissingEverywhere}),
    [](const auto& param) { return param.param.name; });

// --- the side file -------------------------------------------------------

class SideFileLength : public PlayerFolder, public testing::WithParamInterface<std::size_t> {};

TEST_P(SideFileLength, WritesWhatTheFileHoldsAndZerosForTheRest)
{
    const standin::Bytes side = standin::sideFileBytes(GetParam(), 21);
    standin::writeFile(folder / "ustr.txt", side);
    const RunResult result = run({}, "1\n");
    expectDialogue(result, success("dpack_0.pak"));
    expectPack(folder / "dpack_0.pak", patched(expected::kGaulsRoster, side));
}

INSTANTIATE_TEST_SUITE_P(Lengths, SideFileLength, testing::Values(0, 3'000, 5'500, 8'000));

// --- packs the plan does not fit, and failed writes ----------------------

struct PackLengthCase {
    const char* name;
    std::uint64_t lengthBytes;
    bool patched;  // else refused as too short, and left as it was
};

void PrintTo(const PackLengthCase& c, std::ostream* os)
{
    *os << c.name;
}

class PackLength : public PlayerFolder, public testing::WithParamInterface<PackLengthCase> {};

TEST_P(PackLength, IsPatchedOnlyWhereThePlanFitsAndKeepsItsLength)
{
    const auto end = originalPack().begin() + static_cast<std::ptrdiff_t>(GetParam().lengthBytes);
    const standin::Bytes pack(originalPack().begin(), end);
    standin::writeFile(folder / "dpack_0.pak", pack);
    const RunResult result = run({}, "2\n");
    if (GetParam().patched) {
        expectDialogue(result, success("dpack_0.pak"));
        expectPack(folder / "dpack_0.pak", expected::patched(pack, expected::kRomansRoster, sideFile()));
    } else {
        expectDialogue(result,
                       std::string{kBanner} +
                           "File dpack_0.pak is too short to be the demo's pack, so it was left unchanged\n");
        expectPack(folder / "dpack_0.pak", pack);
    }
}

INSTANTIATE_TEST_SUITE_P(AtThePlansEnd, PackLength,
                         testing::Values(PackLengthCase{"OneByteShort", kPatchEnd - 1, false},
                                         PackLengthCase{"EndingWithThePatch", kPatchEnd, true}),
                         [](const auto& param) { return param.param.name; });

TEST_F(PlayerFolder, ReadOnlyPackIsReportedAndLeftUnchanged)
{
    if (!tool.native) {
        GTEST_SKIP() << "needs the tool to run as another user of this machine";
    }
    fs::permissions(folder / "dpack_0.pak",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const RunResult result = run({}, "2\n", asPlayer());
    expectDialogue(result, std::string{kBanner} + std::string{kPrompt} +
                               "\nFailed to open file dpack_0.pak for writing, so it was left unchanged\n" +
                               std::string{kNativeUnwritableAdvice} + "\n");
    expectPack(folder / "dpack_0.pak", originalPack());
}

// --- a write that fails ----------------------------------------------------

// What a failed write that the tool put right again shows.
std::string putBack(const std::string& pack)
{
    return afterPrompt("\nWriting to file " + pack + "...Failed to write file " + pack +
                       ", so it was left unchanged\nCleaning up...Done\n");
}

// `command` under strace, which makes the calls that `injects` name fail
// or wait on the pack alone; the console and the side file are untouched.
// LeakSanitizer can't run under a tracer, so a sanitized tool leaves its
// leak check to the untraced runs.
std::vector<std::string> traced(const fs::path& pack, const std::vector<std::string>& injects,
                                const std::vector<std::string>& command)
{
    std::vector<std::string> traced{"strace", "-qq",
                                    "-o",     "/dev/null",
                                    "-E",     "ASAN_OPTIONS=detect_leaks=0",
                                    "-P",     fs::absolute(pack).string()};
    for (const std::string& inject : injects) {
        traced.insert(traced.end(), {"-e", "inject=" + inject});
    }
    traced.insert(traced.end(), command.begin(), command.end());
    return traced;
}

// One of the six writes into the pack, named by its place in the run and
// by an offset halfway through it.
struct FailingWriteCase {
    const char* name;
    int write;
    std::uint64_t halfway;
};

void PrintTo(const FailingWriteCase& c, std::ostream* os)
{
    *os << c.name;
}

class FailedWrite : public PlayerFolder, public testing::WithParamInterface<FailingWriteCase> {};

// Each write failing in turn: what went in before it, and what of it went
// in, is written back. Natively strace makes that write find the disk
// full; a Windows program under Wine can't be traced that way, so there a
// file-size limit halfway through the write cuts it short.
TEST_P(FailedWrite, PutsBackWhatWentInAndSaysThePackIsUnchanged)
{
    RunRequest request;
    if (tool.native) {
        request.command =
            traced(folder / "dpack_0.pak", {"pwrite64:error=ENOSPC:when=" + std::to_string(GetParam().write)},
                   command_);
    } else {
        request.fileSizeLimitBytes = GetParam().halfway;
        request.ignoreFileSizeSignal = true;
    }
    const RunResult result = run({}, "2\n", request);
    expectDialogue(result, putBack("dpack_0.pak"));
    expectPack(folder / "dpack_0.pak", originalPack());
}

INSTANTIATE_TEST_SUITE_P(EachInTurn, FailedWrite,
                         testing::Values(FailingWriteCase{"Roster", 1, expected::kRosterOffset + 28},
                                         FailingWriteCase{"Units", 2, expected::kUnitsOffset + 1'000},
                                         FailingWriteCase{"Swapfact", 3, expected::kSwapfactOffset + 1'500},
                                         FailingWriteCase{"FirstZeros", 4, expected::kFirstZerosOffset + 500},
                                         FailingWriteCase{"AiLine", 5, expected::kAiLineOffset + 16},
                                         FailingWriteCase{"TrailingZeros", 6,
                                                          expected::kAiLineOffset + 33 + 40'000}),
                         [](const auto& param) { return param.param.name; });

// What strace makes fail, natively, and what the run must then show and
// leave.
struct TracedFaultCase {
    const char* name;
    std::vector<std::string> injects;
    std::string dialogue;  // up to the closing pause
    std::function<standin::Bytes()> packAfter;
    std::function<standin::Bytes()> packBefore = originalPack;
};

void PrintTo(const TracedFaultCase& c, std::ostream* os)
{
    *os << c.name;
}

class TracedFault : public PlayerFolder, public testing::WithParamInterface<TracedFaultCase> {};

TEST_P(TracedFault, EndsInItsMessageWithThePackAsItSays)
{
    if (!tool.native) {
        GTEST_SKIP() << "strace follows this machine's programs";
    }
    standin::writeFile(folder / "dpack_0.pak", GetParam().packBefore());
    RunRequest request;
    request.command = traced(folder / "dpack_0.pak", GetParam().injects, command_);
    const RunResult result = run({}, "2\n", request);
    expectDialogue(result, GetParam().dialogue);
    expectPack(folder / "dpack_0.pak", GetParam().packAfter());
}

const standin::Bytes& patchedForRomans()
{
    static const standin::Bytes bytes =
        expected::patched(originalPack(), expected::kRomansRoster, sideFile());
    return bytes;
}

// The pack with the Romans' roster in place and every other byte as it was.
const standin::Bytes& romansRosterOnly()
{
    static const standin::Bytes bytes = [] {
        std::vector<expected::Write> roster = expected::writes(expected::kRomansRoster, sideFile());
        roster.resize(1);
        return expected::apply(originalPack(), roster);
    }();
    return bytes;
}

// What the writes and the close say, after the prompt.
std::string writtenThenClosed(const std::string& writeWords, const std::string& closeWords)
{
    return afterPrompt("\nWriting to file dpack_0.pak..." + writeWords + "\nCleaning up..." + closeWords +
                       "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Faults, TracedFault,
    testing::Values(
        // The third write fails, and so does every write after it: the
        // first of those puts the second stretch back.
        TracedFaultCase{
            "PuttingBackFailsToo",
            {"pwrite64:error=ENOSPC:when=3+"},
            afterPrompt("\nWriting to file dpack_0.pak...Failed to write file dpack_0.pak, which may "
                        "now be only partly patched\nCleaning up...The pack is not whole: put your "
                        "copy of it back and run again\n"),
            [] {
                std::vector<expected::Write> firstTwo = expected::writes(expected::kRomansRoster, sideFile());
                firstTwo.resize(2);
                return expected::apply(originalPack(), firstTwo);
            }},
        // Reads 1 to 5 keep the old bytes; nothing is written after one fails.
        TracedFaultCase{
            "OldBytesUnreadable",
            {"pread64:error=EIO:when=3"},
            afterPrompt("\nWriting to file dpack_0.pak...Failed to read file dpack_0.pak, so it was "
                        "left unchanged\nCleaning up...Done\n"),
            [] { return originalPack(); }},
        // An interrupted read or write is made again, not taken for a failure.
        TracedFaultCase{
            "ReadInterrupted",
            {"pread64:error=EINTR:when=2"},
            success("dpack_0.pak"),
            [] { return expected::patched(originalPack(), expected::kRomansRoster, sideFile()); }},
        TracedFaultCase{
            "WriteInterrupted",
            {"pwrite64:error=EINTR:when=2"},
            success("dpack_0.pak"),
            [] { return expected::patched(originalPack(), expected::kRomansRoster, sideFile()); }},
        // The pack is measured four times: at the probe's open and by the
        // probe, at the open for writing, and after the sync. A size that
        // can't be told is never a short pack.
        TracedFaultCase{"ProbeOpenUnmeasured",
                        {"newfstatat:error=EIO:when=1"},
                        cannotOpen("dpack_0.pak"),
                        [] { return originalPack(); }},
        TracedFaultCase{"ProbeUnmeasured",
                        {"newfstatat:error=EIO:when=2"},
                        cannotOpen("dpack_0.pak"),
                        [] { return originalPack(); }},
        TracedFaultCase{"OpenForWritingUnmeasured",
                        {"newfstatat:error=EIO:when=3"},
                        afterPrompt("\nFailed to open file dpack_0.pak\n"),
                        [] { return originalPack(); }},
        TracedFaultCase{
            "UnmeasuredAfterTheSync",
            {"newfstatat:error=EIO:when=4"},
            afterPrompt("\nWriting to file dpack_0.pak...Done\nCleaning up...Failed to close file "
                        "dpack_0.pak, which may now be only partly patched\n"),
            [] { return expected::patched(originalPack(), expected::kRomansRoster, sideFile()); }},
        // An interrupted sync is made again.
        TracedFaultCase{
            "SyncInterrupted", {"fsync:error=EINTR:when=1"}, success("dpack_0.pak"), patchedForRomans},
        // The name check after the sync is the fifth look: one that can't
        // look says what is known, and a link loop in the pack's place is
        // another file in it.
        TracedFaultCase{
            "NameUnlookable",
            {"newfstatat:error=EACCES:when=5"},
            afterPrompt("\nWriting to file dpack_0.pak...Done\nCleaning up...Failed to look up file "
                        "dpack_0.pak once written: the file written plays as the Romans, but whether "
                        "that name still leads to it can't be told\n"),
            patchedForRomans},
        TracedFaultCase{
            "NameLoopsRound",
            {"newfstatat:error=ELOOP:when=5"},
            afterPrompt("\nWriting to file dpack_0.pak...Done\nCleaning up...Failed to close file "
                        "dpack_0.pak: another program replaced or removed it while it was "
                        "written, so it may not be patched\n"),
            patchedForRomans},
        // Nothing was written: whatever fails at the close, none of the
        // patch is in the pack.
        TracedFaultCase{"UnreadableThenSyncFails",
                        {"pread64:error=EIO:when=1", "fsync:error=EIO"},
                        writtenThenClosed("Failed to read file dpack_0.pak, so it was left unchanged",
                                          "Failed to close file dpack_0.pak, which was left unchanged"),
                        originalPack},
        TracedFaultCase{"UnreadableThenUnmeasured",
                        {"pread64:error=EIO:when=1", "newfstatat:error=EIO:when=4"},
                        writtenThenClosed("Failed to read file dpack_0.pak, so it was left unchanged",
                                          "Failed to close file dpack_0.pak, so what it holds can't be told"),
                        originalPack},
        TracedFaultCase{
            "UnreadableThenNameUnlookable",
            {"pread64:error=EIO:when=1", "newfstatat:error=EACCES:when=5"},
            writtenThenClosed("Failed to read file dpack_0.pak, so it was left unchanged", "Done"),
            originalPack},
        TracedFaultCase{"UnreadableThenCloseFails",
                        {"pread64:error=EIO:when=1", "close:error=EIO:when=2"},
                        writtenThenClosed("Failed to read file dpack_0.pak, so it was left unchanged",
                                          "Failed to close file dpack_0.pak, which was left unchanged"),
                        originalPack},
        TracedFaultCase{"PutBackThenCloseFails",
                        {"pwrite64:error=ENOSPC:when=2", "close:error=EIO:when=2"},
                        writtenThenClosed("Failed to write file dpack_0.pak, so it was left unchanged",
                                          "Failed to close file dpack_0.pak, which was left unchanged"),
                        originalPack},
        // Putting back fails, and the stretches read back tell what the
        // pack holds: on a pack patched for the other side, where only the
        // roster went in, the patch whole; where the one write that went in
        // changed nothing, the pack as it was.
        TracedFaultCase{
            "PutBackFailsOnAPackPatchedForTheOtherSide",
            {"pwrite64:error=ENOSPC:when=2+"},
            writtenThenClosed("Failed to write file dpack_0.pak, but it reads back whole, patched to "
                              "play as the Romans",
                              "Done"),
            patchedForRomans,
            [] { return expected::patched(originalPack(), expected::kGaulsRoster, sideFile()); }},
        TracedFaultCase{
            "PutBackFailsWhereNothingChanged",
            {"pwrite64:error=ENOSPC:when=2+"},
            writtenThenClosed("Failed to write file dpack_0.pak, so it was left unchanged", "Done"),
            romansRosterOnly,
            romansRosterOnly}),
    [](const auto& param) { return param.param.name; });

// Watches `pack` from a thread of its own, for at most 30 seconds, and
// does `act` as soon as what it holds is `ready`: with strace holding the
// next call back, that lands in the middle of the run.
std::thread actWhen(const fs::path& pack, std::function<bool(const standin::Bytes&)> ready,
                    std::function<void()> act)
{
    return std::thread{[pack, ready = std::move(ready), act = std::move(act)] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{30};
        while (std::chrono::steady_clock::now() < deadline) {
            if (ready(standin::readFile(pack))) {
                act();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{5});
        }
    }};
}

// Whether the Romans' roster, the first write, has gone into a pack.
bool holdsRomansRoster(const standin::Bytes& pack)
{
    const std::string_view roster = expected::kRomansRoster;
    return pack.size() >= kPatchEnd &&
           std::equal(roster.begin(), roster.end(), pack.begin() + expected::kRosterOffset,
                      [](char a, std::byte b) { return static_cast<std::byte>(a) == b; });
}

// Another program cuts the pack short once every write has gone in, while
// the tool waits for the disk (strace holds the sync back): the disk then
// holds no patched pack, and the console must not say it does.
TEST_F(PlayerFolder, PackCutShortDuringTheSyncIsReported)
{
    if (!tool.native) {
        GTEST_SKIP() << "strace follows this machine's programs";
    }
    const fs::path pack = folder / "dpack_0.pak";
    RunRequest request;
    request.command = traced(pack, {"fsync:delay_enter=500000"}, command_);
    // The last bytes of the last write are zero, where the stand-in's are not.
    std::thread cutter = actWhen(
        pack,
        [](const standin::Bytes& now) {
            return now.size() >= kPatchEnd && now[kPatchEnd - 1] == std::byte{0};
        },
        [pack] { fs::resize_file(pack, 1'000); });
    const RunResult result = run({}, "2\n", request);
    cutter.join();
    expectDialogue(result,
                   afterPrompt("\nWriting to file dpack_0.pak...Done\nCleaning up...Failed to close file "
                               "dpack_0.pak, which may now be only partly patched\n"));
}

// Another program renames a fresh copy over the pack, or removes it, while
// the writes go in (strace holds the third one back): the writes then went
// into a file that no longer has the name, and the console must say so.
// Whatever the name leads to now is left alone.
class NameLostWhileWritten : public PlayerFolder, public testing::WithParamInterface<bool> {};

TEST_P(NameLostWhileWritten, IsReportedAndTheNewFileLeftAlone)
{
    if (!tool.native) {
        GTEST_SKIP() << "strace follows this machine's programs";
    }
    const bool renamedOver = GetParam();
    const fs::path pack = folder / "dpack_0.pak";
    const fs::path fresh = folder / "fresh.pak";
    standin::writeFile(fresh, originalPack());
    RunRequest request;
    request.command = traced(pack, {"pwrite64:delay_enter=500000:when=3"}, command_);
    // The first write, the roster, shows that the writes have begun.
    std::thread swapper = actWhen(pack, holdsRomansRoster, [&] {
        if (renamedOver) {
            fs::rename(fresh, pack);
        } else {
            fs::remove(pack);
        }
    });
    const RunResult result = run({}, "2\n", request);
    swapper.join();
    expectDialogue(result,
                   afterPrompt("\nWriting to file dpack_0.pak...Done\nCleaning up...Failed to close file "
                               "dpack_0.pak: another program replaced or removed it while it was "
                               "written, so it may not be patched\n"));
    if (renamedOver) {
        expectPack(pack, originalPack());
    } else {
        EXPECT_FALSE(fs::exists(pack));
    }
}

INSTANTIATE_TEST_SUITE_P(Swaps, NameLostWhileWritten, testing::Bool(),
                         [](const auto& param) { return param.param ? "RenamedOver" : "Removed"; });

// The demo's folder swapped for another, or the link it is reached by
// flipped to another, while the writes go in (strace holds the third one
// back): the pack the game will read is the one the launcher's folder
// leads to now, which was not written, and the console must say so.
class FolderMovedWhileWritten : public PlayerFolder, public testing::WithParamInterface<bool> {};

TEST_P(FolderMovedWhileWritten, IsReportedAndTheOtherPackLeftAlone)
{
    if (!tool.native) {
        GTEST_SKIP() << "strace follows this machine's programs";
    }
    const bool linkFlipped = GetParam();
    const fs::path games = folder / "Games";
    for (const char* version : {"demo-v1", "demo-v2"}) {
        fs::create_directories(games / version);
        standin::writeFile(games / version / "dpack_0.pak", originalPack());
        standin::writeFile(games / version / "ustr.txt", sideFile());
    }
    const fs::path demo = games / "demo";
    if (linkFlipped) {
        fs::create_directory_symlink("demo-v1", demo);
    } else {
        fs::rename(games / "demo-v1", demo);
    }
    const fs::path written = linkFlipped ? games / "demo-v1" : games / "demo-old";
    RunRequest request;
    request.workingFolder = demo;
    // A shell started in the folder through the link names it so.
    request.command = {"env", "PWD=" + demo.string()};
    const std::vector<std::string> command =
        traced(fs::canonical(demo) / "dpack_0.pak", {"pwrite64:delay_enter=500000:when=3"}, command_);
    request.command.insert(request.command.end(), command.begin(), command.end());
    const fs::path pack = fs::canonical(demo) / "dpack_0.pak";
    std::thread mover = actWhen(pack, holdsRomansRoster, [&] {
        if (linkFlipped) {
            fs::create_directory_symlink("demo-v2", games / "demo.new");
            fs::rename(games / "demo.new", demo);
        } else {
            fs::rename(demo, written);
            fs::rename(games / "demo-v2", demo);
        }
    });
    const RunResult result = run({}, "2\n", request);
    mover.join();
    expectDialogue(result,
                   afterPrompt("\nWriting to file dpack_0.pak...Done\nCleaning up...Failed to close file "
                               "dpack_0.pak: another program replaced or removed it while it was "
                               "written, so it may not be patched\n"));
    expectPack(written / "dpack_0.pak", patched(expected::kRomansRoster));
    expectPack(demo / "dpack_0.pak", originalPack());
}

INSTANTIATE_TEST_SUITE_P(Moves, FolderMovedWhileWritten, testing::Bool(),
                         [](const auto& param) { return param.param ? "LinkFlipped" : "FolderSwapped"; });

// What one run asks of the system on the pack, as strace sees it: no seek,
// the bytes kept in at most six reads, the plan in six writes, one sync.
TEST_F(PlayerFolder, OneRunMakesTheLeastCallsOnThePack)
{
    if (!tool.native) {
        GTEST_SKIP() << "strace follows this machine's programs";
    }
    const fs::path log = folder / "calls.log";
    RunRequest request;
    request.command = {"strace",
                       "-f",
                       "-qq",
                       "-o",
                       log.string(),
                       "-E",
                       "ASAN_OPTIONS=detect_leaks=0",
                       "-P",
                       fs::absolute(folder / "dpack_0.pak").string()};
    request.command.insert(request.command.end(), command_.begin(), command_.end());
    expectDialogue(run({}, "2\n", request), success("dpack_0.pak"));
    expectPack(folder / "dpack_0.pak", patched(expected::kRomansRoster));

    std::map<std::string, int> calls;
    const standin::Bytes traced = standin::readFile(log);
    std::string_view lines{reinterpret_cast<const char*>(traced.data()), traced.size()};
    while (!lines.empty()) {
        const std::string_view line = lines.substr(0, lines.find('\n'));
        lines.remove_prefix(std::min(lines.size(), line.size() + 1));
        // "PID name(arguments) = result", the PID padded with spaces
        const std::size_t name = line.find_first_not_of(' ', line.find(' '));
        ++calls[std::string{line.substr(name, line.find('(') - name)}];
    }
    const auto count = [&](std::initializer_list<const char*> names) {
        int total = 0;
        for (const char* name : names) {
            total += calls[name];
        }
        return total;
    };
    EXPECT_EQ(count({"lseek", "_llseek"}), 0);
    EXPECT_LE(count({"read", "pread64", "readv", "preadv"}), 6);
    EXPECT_EQ(count({"write", "pwrite64", "writev", "pwritev"}), 6);
    EXPECT_EQ(count({"fsync", "fdatasync"}), 1);
}

// A small tmpfs of its own, mounted as root, holding `pack` with its bytes
// from `holeFrom` on left a hole, then filled up: writes into the hole find
// no room, while those below it land in place.
class FullDisk {
  public:
    FullDisk(const fs::path& where, const standin::Bytes& pack, std::uint64_t holeFrom) : where_{where}
    {
        fs::create_directory(where_);
        const std::string size = "size=" + std::to_string(pack.size() + 512 * 1024);
        mounted_ = mount("sidepatch-test", where_.c_str(), "tmpfs", 0, size.c_str()) == 0;
        if (!mounted_) {
            return;
        }
        standin::writeFile(this->pack(), std::span{pack}.first(static_cast<std::size_t>(holeFrom)));
        fs::resize_file(this->pack(), pack.size());
        std::FILE* filler = std::fopen((where_ / "filler").c_str(), "wb");
        const std::vector<char> block(4096);
        while (filler != nullptr && std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
               std::fflush(filler) == 0) {
        }
        if (filler != nullptr) {
            std::fclose(filler);
        }
    }
    ~FullDisk()
    {
        if (mounted_) {
            umount2(where_.c_str(), MNT_DETACH);
        }
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool mounted() const { return mounted_; }
    fs::path pack() const { return where_ / "dpack_0.pak"; }

  private:
    fs::path where_;
    bool mounted_ = false;
};

constexpr std::uint64_t kPageBytes = 4096;

// The first page boundary past `offset`.
constexpr std::uint64_t pageAfter(std::uint64_t offset)
{
    return offset / kPageBytes * kPageBytes + kPageBytes;
}

struct FullDiskCase {
    const char* name;
    std::uint64_t holeFrom;
};

void PrintTo(const FullDiskCase& c, std::ostream* os)
{
    *os << c.name;
}

class FullDiskUnderThePack : public PlayerFolder, public testing::WithParamInterface<FullDiskCase> {};

// A real full disk under a sparse pack, natively and under Wine: the
// writes below the hole go in, the one that reaches it finds no room, and
// everything that went in is put back.
TEST_P(FullDiskUnderThePack, LeavesThePackAsItWas)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "a disk of its own needs root";
    }
    const FullDisk disk{folder / "disk", originalPack(), GetParam().holeFrom};
    ASSERT_TRUE(disk.mounted()) << "cannot mount a tmpfs";
    standin::Bytes before = originalPack();
    std::fill(before.begin() + static_cast<std::ptrdiff_t>(GetParam().holeFrom), before.end(), std::byte{0});
    const RunResult result = run({"disk/dpack_0.pak"}, "2\n");
    expectDialogue(result, putBack("disk/dpack_0.pak"));
    expectPack(disk.pack(), before);
}

INSTANTIATE_TEST_SUITE_P(Holes, FullDiskUnderThePack,
                         testing::Values(
                             // The fourth write finds no room at all.
                             FullDiskCase{"FromTheFourthWrite",
                                          pageAfter(expected::kSwapfactOffset + expected::kSwapfactBytes)},
                             // The last write goes in up to the hole, and stops there.
                             FullDiskCase{"WithinTheLastWrite", pageAfter(expected::kAiLineOffset + 33)}),
                         [](const auto& param) { return param.param.name; });

// --- another Windows program holding the pack --------------------------

// The holder under Wine, with `pack` open in `mode` from its start until
// the end of the scope.
class WindowsHolder {
  public:
    WindowsHolder(const char* mode, const std::string& pack)
    {
        int input[2] = {-1, -1};
        int output[2] = {-1, -1};
        // Close-on-exec, so that the tool started meanwhile holds no end.
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(input[0], STDIN_FILENO);
            dup2(output[1], STDOUT_FILENO);
            execlp("wine", "wine", tool.holder->c_str(), mode, pack.c_str(), nullptr);
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        input_ = input[1];
        std::string said;
        char c = 0;
        while (read(output[0], &c, 1) == 1 && c != '\n') {
            said += c;
        }
        close(output[0]);
        held_ = said.starts_with("held");  // with the CR of its text mode
    }
    // Wine's own processes may keep the input's end open, so the end of
    // input alone may never reach the holder.
    ~WindowsHolder()
    {
        if (input_ >= 0) {
            close(input_);
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    WindowsHolder(const WindowsHolder&) = delete;
    WindowsHolder& operator=(const WindowsHolder&) = delete;

    bool held() const { return held_; }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool held_ = false;
};

struct HeldPackCase {
    const char* name;
    const char* mode;       // how the holder opens it
    bool whilePromptWaits;  // else from before the start
    std::string dialogue;   // up to the closing pause
};

void PrintTo(const HeldPackCase& c, std::ostream* os)
{
    *os << c.name;
}

class HeldPack : public PlayerFolder, public testing::WithParamInterface<HeldPackCase> {};

TEST_P(HeldPack, IsLeftUnchangedWithWordsToCloseTheGame)
{
    if (!tool.holder) {
        GTEST_SKIP() << "needs a Windows program to hold the pack";
    }
    const std::string pack = spelledByTool(folder / "dpack_0.pak");
    std::optional<WindowsHolder> holder;
    RunRequest request;
    if (GetParam().whilePromptWaits) {
        request.steps = {{.after = "choice: ", .keys = "2\n", .action = [&] {
                              holder.emplace(GetParam().mode, pack);
                              ASSERT_TRUE(holder->held());
                          }}};
    } else {
        holder.emplace(GetParam().mode, pack);
        ASSERT_TRUE(holder->held());
        request.inputText = "2\n";
    }
    const RunResult result = run({}, request.inputText, request);
    holder.reset();
    expectDialogue(result, GetParam().dialogue);
    expectPack(folder / "dpack_0.pak", originalPack());
}

constexpr std::string_view kHeldPackAdvice =
    "Another program holds it open, such as the game: close the game, or let that program finish, and run "
    "again.\n";

INSTANTIATE_TEST_SUITE_P(
    Holders, HeldPack,
    testing::Values(
        HeldPackCase{"ForWritingWhenThePromptIsAnswered", "writing", true,
                     afterPrompt("\nFailed to open file dpack_0.pak for writing, so it was left unchanged\n" +
                                 std::string{kHeldPackAdvice})},
        HeldPackCase{"SharedWithNoReaderFromTheStart", "alone", false,
                     cannotOpen("dpack_0.pak") + std::string{kHeldPackAdvice}}),
    [](const auto& param) { return param.param.name; });

// --- a failing disk or a hostile start -----------------------------------

// What a player's machine may do to a run: files that fail or are no
// files, a pack changed while the prompt waits, input left non-blocking, a
// file-size limit. Each must end in its message with the pack as it was,
// or patched whole.
struct HostileCase {
    const char* name;
    std::function<void(const fs::path& folder, RunRequest&)> arrange;
    std::string dialogue;  // up to the closing pause
    std::function<standin::Bytes()> packAfter;
    // What the pack's name leads to afterwards, when it is no regular file.
    fs::file_type packKind = fs::file_type::regular;
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostileStart : public PlayerFolder, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileStart, EndsInItsMessageWithThePackWholeOrUnchanged)
{
    if (!tool.native) {
        GTEST_SKIP() << "descriptors, limits and FIFOs are this machine's own";
    }
    RunRequest request;
    request.timeout = std::chrono::seconds{15};  // an open that blocks must fail, not hang
    GetParam().arrange(folder.path(), request);
    const RunResult result = run({}, request.inputText, request);
    expectDialogue(result, GetParam().dialogue);
    EXPECT_EQ(result.stepsWhileRunning, request.steps.size()) << "the tool did not wait for every step";
    if (GetParam().packKind != fs::file_type::regular) {
        EXPECT_EQ(fs::symlink_status(folder / "dpack_0.pak").type(), GetParam().packKind);
    } else {
        expectPack(folder / "dpack_0.pak", GetParam().packAfter());
    }
    if (fs::is_regular_file(fs::symlink_status(folder / "ustr.txt"))) {
        expectPack(folder / "ustr.txt", sideFile());
    }
}

// Once the prompt shows, and before the answer is typed.
void whileThePromptWaits(RunRequest& request, std::function<void()> action)
{
    request.steps = {{.after = "choice: ", .keys = "2\n", .action = std::move(action)}};
}

const standin::Bytes& smallFile()
{
    static const standin::Bytes bytes = standin::packBytes(100, 31);
    return bytes;
}

constexpr std::string_view kTooShortAfterThePrompt =
    "\nFile dpack_0.pak is too short to be the demo's pack, so it was left unchanged\n";
constexpr std::string_view kGoneAfterThePrompt =
    "\nFile dpack_0.pak is no longer there, so it was left unchanged\n";
constexpr std::string_view kNoFileAfterThePrompt =
    "\nFile dpack_0.pak is no longer a file, so it was left unchanged\n";

INSTANTIATE_TEST_SUITE_P(
    Faults, HostileStart,
    testing::Values(
        HostileCase{"SideFileWhoseReadFails",
                    [](const fs::path& folder, RunRequest& request) {
                        fs::remove(folder / "ustr.txt");
                        fs::create_symlink("/proc/self/mem", folder / "ustr.txt");
                        request.inputText = "2\n";
                    },
                    std::string{kSideFileMissing}, [] { return originalPack(); }},
        HostileCase{"PackCutShortWhileThePromptWaits",
                    [](const fs::path& folder, RunRequest& request) {
                        whileThePromptWaits(request,
                                            [folder] { fs::resize_file(folder / "dpack_0.pak", 1'000); });
                    },
                    afterPrompt(kTooShortAfterThePrompt),
                    [] { return standin::Bytes(originalPack().begin(), originalPack().begin() + 1'000); }},
        HostileCase{"PackReplacedByASmallFileWhileThePromptWaits",
                    [](const fs::path& folder, RunRequest& request) {
                        whileThePromptWaits(request, [folder] {
                            standin::writeFile(folder / "small.pak", smallFile());
                            fs::rename(folder / "small.pak", folder / "dpack_0.pak");
                        });
                    },
                    afterPrompt(kTooShortAfterThePrompt), [] { return smallFile(); }},
        HostileCase{"PackReplacedByALinkToTheSideFileWhileThePromptWaits",
                    [](const fs::path& folder, RunRequest& request) {
                        whileThePromptWaits(request, [folder] {
                            fs::remove(folder / "dpack_0.pak");
                            fs::create_symlink("ustr.txt", folder / "dpack_0.pak");
                        });
                    },
                    afterPrompt(kTooShortAfterThePrompt), [] { return sideFile(); }},
        // Gone, or no file, when the prompt ends: no read-only advice.
        HostileCase{"PackRemovedWhileThePromptWaits",
                    [](const fs::path& folder, RunRequest& request) {
                        whileThePromptWaits(request, [folder] { fs::remove(folder / "dpack_0.pak"); });
                    },
                    afterPrompt(kGoneAfterThePrompt), nullptr, fs::file_type::not_found},
        HostileCase{"PackMadeALinkThatLeadsNowhereWhileThePromptWaits",
                    [](const fs::path& folder, RunRequest& request) {
                        whileThePromptWaits(request, [folder] {
                            fs::remove(folder / "dpack_0.pak");
                            fs::create_symlink("gone", folder / "dpack_0.pak");
                        });
                    },
                    afterPrompt(kGoneAfterThePrompt), nullptr, fs::file_type::symlink},
        HostileCase{"PackMadeAFifoWhileThePromptWaits",
                    [](const fs::path& folder, RunRequest& request) {
                        whileThePromptWaits(request, [folder] {
                            fs::remove(folder / "dpack_0.pak");
                            ASSERT_EQ(mkfifo((folder / "dpack_0.pak").c_str(), 0666), 0);
                        });
                    },
                    afterPrompt(kNoFileAfterThePrompt), nullptr, fs::file_type::fifo},
        HostileCase{"PackMadeAFolderWhileThePromptWaits",
                    [](const fs::path& folder, RunRequest& request) {
                        whileThePromptWaits(request, [folder] {
                            fs::remove(folder / "dpack_0.pak");
                            fs::create_directory(folder / "dpack_0.pak");
                        });
                    },
                    afterPrompt(kNoFileAfterThePrompt), nullptr, fs::file_type::directory},
        HostileCase{"NonBlockingInputAnsweredLate",
                    [](const fs::path&, RunRequest& request) {
                        request.nonBlockingInput = true;
                        const auto late = [] { std::this_thread::sleep_for(std::chrono::milliseconds{300}); };
                        request.steps = {{.after = "choice: ", .keys = "2\n", .action = late},
                                         {.after = "continue . . . ", .keys = "x", .action = late}};
                    },
                    success("dpack_0.pak"),
                    [] { return expected::patched(originalPack(), expected::kRomansRoster, sideFile()); }},
        HostileCase{"FileSizeLimitBelowThePlansEnd",
                    [](const fs::path&, RunRequest& request) {
                        request.fileSizeLimitBytes = 10'400'000;
                        request.inputText = "2\n";
                    },
                    afterPrompt("\nFailed to open file dpack_0.pak for writing, so it was left unchanged\n"
                                "A file-size limit (ulimit -f) keeps this run from writing that far into the "
                                "pack: lift it (ulimit -f unlimited) and run again.\n"),
                    [] { return originalPack(); }},
        HostileCase{"FifoNamedLikeThePack",
                    [](const fs::path& folder, RunRequest& request) {
                        fs::remove(folder / "dpack_0.pak");
                        ASSERT_EQ(mkfifo((folder / "dpack_0.pak").c_str(), 0666), 0);
                        request.inputText = "2\n";
                    },
                    cannotOpen("dpack_0.pak"), nullptr, fs::file_type::fifo},
        HostileCase{"FifoNamedLikeTheSideFile",
                    [](const fs::path& folder, RunRequest& request) {
                        fs::remove(folder / "ustr.txt");
                        ASSERT_EQ(mkfifo((folder / "ustr.txt").c_str(), 0666), 0);
                        request.inputText = "2\n";
                    },
                    std::string{kSideFileMissing}, [] { return originalPack(); }}),
    [](const auto& param) { return param.param.name; });

// --- at a terminal -------------------------------------------------------

// However the pause ends, the terminal gets its settings back: a key ends
// the run as usual (Ctrl+C too, read as a key like any other), and a signal
// (a window closed, a launcher's time-out) still ends it by that signal.
struct PauseEndingCase {
    const char* name;
    testing_support::Step atThePause;
    std::string shownAfterThePause;  // the terminal echoes the entry, not the key at the pause
    std::optional<int> exitStatus;
    std::optional<int> signal;
    // Terminal calls that strace makes fail, by their place in the run;
    // the seventh gives the terminal its modes back.
    std::string failedTerminalCalls{};
};

void PrintTo(const PauseEndingCase& c, std::ostream* os)
{
    *os << c.name;
}

class PauseEnding : public PlayerFolder, public testing::WithParamInterface<PauseEndingCase> {};

TEST_P(PauseEnding, AtATerminalGivesTheTerminalBack)
{
    if (!tool.native) {
        GTEST_SKIP() << "the terminal pause is this machine's own";
    }
    RunRequest request;
    request.onTerminal = true;
    request.steps = {{.after = "choice: ", .keys = "2\n"}, GetParam().atThePause};
    if (!GetParam().failedTerminalCalls.empty()) {
        request.command = {"strace", "-qq",
                           "-o",     "/dev/null",
                           "-E",     "ASAN_OPTIONS=detect_leaks=0",
                           "-e",     "inject=ioctl:" + GetParam().failedTerminalCalls};
        request.command.insert(request.command.end(), command_.begin(), command_.end());
    }
    const RunResult result = run({}, "", request);
    ASSERT_FALSE(result.timedOut) << result.waitRanOut << "; it printed:\n" << result.out;
    EXPECT_EQ(result.exitStatus, GetParam().exitStatus);
    EXPECT_EQ(result.signal, GetParam().signal);
    // The terminal shows every line end as CR LF.
    const std::string shown = afterPrompt("2\n\nWriting to file dpack_0.pak...Done\nCleaning up...Done\n") +
                              "Press any key to continue . . . " + GetParam().shownAfterThePause;
    EXPECT_EQ(result.out, withEol(shown, "\r\n"));
    ASSERT_TRUE(result.terminalLocalModesAfter);
    const unsigned restored = ICANON | ECHO | ISIG;
    EXPECT_EQ(*result.terminalLocalModesAfter & restored, restored);
    expectPack(folder / "dpack_0.pak", patched(expected::kRomansRoster));
}

INSTANTIATE_TEST_SUITE_P(
    KeysAndSignals, PauseEnding,
    testing::Values(
        PauseEndingCase{"CtrlC", {.after = "continue . . . ", .keys = "\x03"}, "\n", 0, std::nullopt},
        PauseEndingCase{
            "Sigterm", {.after = "continue . . . ", .signal = SIGTERM}, "", std::nullopt, SIGTERM},
        PauseEndingCase{"Sighup", {.after = "continue . . . ", .signal = SIGHUP}, "", std::nullopt, SIGHUP},
        PauseEndingCase{"GivingBackInterrupted",
                        {.after = "continue . . . ", .keys = "x"},
                        "\n",
                        0,
                        std::nullopt,
                        "error=EINTR:when=7..12"},
        // A terminal that fails once gets one more try.
        PauseEndingCase{"GivingBackFailsOnce",
                        {.after = "continue . . . ", .keys = "x"},
                        "\n",
                        0,
                        std::nullopt,
                        "error=EIO:when=7"}),
    [](const auto& param) { return param.param.name; });

// --- started with no terminal ---------------------------------------------

constexpr std::string_view kNoTerminalMessage =
    "sidepatch was started without a terminal and could not open one, so nothing was patched: start it in a "
    "terminal, or right-click it and choose Run In Konsole (or Run in Terminal).\n";

// One start of a stand-in terminal emulator, as it recorded it.
struct EmulatorStart {
    std::string emulator;
    std::optional<std::string> folder;  // the tool's mark in its environment
    std::vector<std::string> command;
};

// A folder as a file manager starts the tool from: a desktop session, and
// as the only programs on PATH, stand-ins for the terminal emulators that
// a case installs (tests/terminal_standin.py) and for notify-send.
class FromFileManager : public PlayerFolder {
  protected:
    void SetUp() override
    {
        PlayerFolder::SetUp();
        if (!tool.native || tool.terminalStandin.empty()) {
            GTEST_SKIP() << "the Linux tool's own start, with the emulators' stand-in";
        }
        fs::create_directory(programs());
    }

    fs::path programs() const { return folder / "programs"; }
    fs::path log() const { return folder / "terminal.log"; }
    fs::path transcript() const { return folder / "terminal.txt"; }
    fs::path notified() const { return folder / "notified.txt"; }

    void installProgram(const std::string& name, const std::string& script)
    {
        const fs::path program = programs() / name;
        std::ofstream{program} << "#!/bin/sh\n" << script << "\n";
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    }

    void installEmulator(const std::string& name)
    {
        installProgram(name, "exec /usr/bin/python3 '" + tool.terminalStandin + "' \"$0\" \"$@\"");
    }

    void installNotifier()
    {
        installProgram("notify-send", "printf '%s\\n' \"$@\" > '" + notified().string() + "'");
    }

    // As a file manager starts it: no terminal on any stream, the input a
    // pipe held open until the tool has ended, a display.
    RunRequest started(std::vector<std::pair<std::string, std::optional<std::string>>> environment = {})
    {
        RunRequest request;
        request.steps = {{.after = "\x01 no such text"}};
        request.environment = {{"PATH", programs().string()},
                               {"DISPLAY", ":7"},
                               {"SIDEPATCH_TEST_TERMINAL_LOG", log().string()},
                               {"SIDEPATCH_TEST_TERMINAL_TRANSCRIPT", transcript().string()}};
        request.environment.insert(request.environment.end(), environment.begin(), environment.end());
        return request;
    }

    std::vector<EmulatorStart> starts() const
    {
        std::vector<EmulatorStart> found;
        std::ifstream in{log()};
        for (std::string line; std::getline(in, line);) {
            const std::string word = line.substr(0, line.find(' '));
            const std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : "";
            if (word == "start") {
                found.push_back({rest, std::nullopt, {}});
            } else if (word == "folder" && !found.empty()) {
                found.back().folder = rest;
            } else if (word == "command" && !found.empty()) {
                found.back().command.push_back(rest);
            }
        }
        return found;
    }

    // The stand-in records the end of the command it ran, which may come
    // after the tool's first start has ended.
    bool waitForTheRunInside() const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{60};
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in{log()};
            std::stringstream text;
            text << in.rdbuf();
            if (text.str().find("ended ") != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{20});
        }
        return false;
    }

    std::string shownInside() const
    {
        const standin::Bytes bytes = standin::readFile(transcript());
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }
};

struct ReopenCase {
    const char* name;
    std::vector<std::string> emulators;  // installed, in this order
    std::vector<std::pair<std::string, std::optional<std::string>>> behaviour;
    std::vector<std::string> arguments;
    std::string pack;  // relative to the working folder
    std::vector<std::string> startedEmulators;
    std::string toolFolder = "bin";  // where the tool lies, relative to the working folder
};

void PrintTo(const ReopenCase& c, std::ostream* os)
{
    *os << c.name;
}

class ReopenedInATerminal : public FromFileManager, public testing::WithParamInterface<ReopenCase> {};

// The first start ends without a word and without reading its input; the
// tool runs again inside the emulator, in the first one's folder and with
// its arguments, and the dialogue there is today's, at a terminal.
TEST_P(ReopenedInATerminal, RunsTheDialogueThereInTheSameFolder)
{
    const ReopenCase& c = GetParam();
    for (const std::string& emulator : c.emulators) {
        installEmulator(emulator);
    }
    if (c.pack != "dpack_0.pak") {
        fs::create_directories((folder / c.pack).parent_path());
        standin::writeFile(folder / c.pack, originalPack());
    }
    RunRequest request = started(c.behaviour);
    request.command = command_;
    if (c.toolFolder != toolFolder().filename()) {
        const fs::path placed = folder / c.toolFolder / fs::path{command_.back()}.filename();
        fs::create_directories(placed.parent_path());
        fs::copy_file(command_.back(), placed);
        request.command.back() = placed.string();
    }
    const RunResult first = run(c.arguments, "", request);
    ASSERT_FALSE(first.timedOut) << first.waitRanOut;
    EXPECT_EQ(first.exitStatus, 0);
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.err, "");
    ASSERT_TRUE(waitForTheRunInside()) << "the run inside the emulator never ended";

    const std::vector<EmulatorStart> made = starts();
    std::vector<std::string> emulators;
    for (const EmulatorStart& start : made) {
        emulators.push_back(start.emulator);
    }
    EXPECT_EQ(emulators, c.startedEmulators);
    ASSERT_FALSE(made.empty());
    const std::string firstFolder = fs::canonical(folder.path()).string();
    EXPECT_EQ(made.back().folder, firstFolder);
    // The marks travel in the command too, under env, and the report's
    // name is the kernel's choice.
    const std::vector<std::string>& command = made.back().command;
    constexpr std::string_view kReportMark = "SIDEPATCH_SECOND_START_REPORT=";
    ASSERT_GT(command.size(), 3u);
    EXPECT_EQ(command[0], "/usr/bin/env");
    EXPECT_EQ(command[1], "SIDEPATCH_SECOND_START=" + firstFolder);
    EXPECT_TRUE(command[2].starts_with(kReportMark) && command[2].size() > kReportMark.size()) << command[2];
    std::vector<std::string> toolCommand{fs::canonical(request.command.back()).string()};
    toolCommand.insert(toolCommand.end(), c.arguments.begin(), c.arguments.end());
    EXPECT_EQ(std::vector<std::string>(command.begin() + 3, command.end()), toolCommand);
    EXPECT_EQ(shownInside(),
              withEol(afterPrompt("2\n\nWriting to file " + c.pack + "...Done\nCleaning up...Done\n") +
                          "Press any key to continue . . . \n",
                      "\r\n"));
    expectPack(folder / c.pack, patched(expected::kRomansRoster));
    if (c.pack != "dpack_0.pak") {
        expectPack(folder / "dpack_0.pak", originalPack());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Emulators, ReopenedInATerminal,
    testing::Values(ReopenCase{"TheDesktopsOwnChoiceFirst",
                               {"xterm", "konsole", "x-terminal-emulator", "xdg-terminal-exec"},
                               {},
                               {},
                               "dpack_0.pak",
                               {"xdg-terminal-exec"}},
                    ReopenCase{"KonsoleWithAPackInAnotherFolder",
                               {"konsole", "xterm"},
                               {},
                               {"game/dpack_0.pak", "second argument"},
                               "game/dpack_0.pak",
                               {"konsole"}},
                    // The one that takes a command string only: the pack's path is
                    // quoted, a single quote and spaces in it too.
                    ReopenCase{"CommandStringQuotedWhole",
                               {"lxterminal", "xterm"},
                               {},
                               {"it's a $HOME `game`/dpack_0.pak"},
                               "it's a $HOME `game`/dpack_0.pak",
                               {"lxterminal"}},
                    ReopenCase{"TheNextAfterOneThatFails",
                               {"xdg-terminal-exec", "x-terminal-emulator"},
                               {{"SIDEPATCH_TEST_TERMINAL_FAILS", "xdg-terminal-exec"}},
                               {},
                               "dpack_0.pak",
                               {"xdg-terminal-exec", "x-terminal-emulator"}},
                    // gnome-terminal hands the command to its server and ends at once.
                    ReopenCase{"ServerThatEndsAtOnce",
                               {"gnome-terminal", "xterm"},
                               {{"SIDEPATCH_TEST_TERMINAL_SERVER", "gnome-terminal"}},
                               {},
                               "dpack_0.pak",
                               {"gnome-terminal"}},
                    // xfce4-terminal's server, started before the tool, runs the
                    // command in its own environment.
                    ReopenCase{"ServerWithAnEnvironmentOfItsOwn",
                               {"xfce4-terminal", "xterm"},
                               {{"SIDEPATCH_TEST_TERMINAL_SERVER", "xfce4-terminal"},
                                {"SIDEPATCH_TEST_TERMINAL_OWN_ENVIRONMENT", "xfce4-terminal"}},
                               {},
                               "dpack_0.pak",
                               {"xfce4-terminal"}},
                    // Debian's alternative for xfce4-terminal or mate-terminal splits a
                    // lone word after -e at its spaces, as in Steam's folder names.
                    ReopenCase{"DebiansWrapperWithTheToolInAFolderWithASpace",
                               {"x-terminal-emulator", "xterm"},
                               {{"SIDEPATCH_TEST_TERMINAL_SPLITS_LONE_WORD", "x-terminal-emulator"}},
                               {},
                               "dpack_0.pak",
                               {"x-terminal-emulator"},
                               "Korvane Demo"},
                    ReopenCase{"OnWaylandAlone",
                               {"foot"},
                               {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", "wayland-1"}},
                               {},
                               "dpack_0.pak",
                               {"foot"}}),
    [](const auto& param) { return param.param.name; });

// An emulator that runs the command with no terminal after all: the start
// inside is marked, so it starts no third, and goes on as any run with no
// terminal outside a desktop does.
TEST_F(FromFileManager, TheStartInsideNeverStartsAThird)
{
    installEmulator("x-terminal-emulator");
    const RunResult first = run({}, "", started({{"SIDEPATCH_TEST_TERMINAL_PLAIN", "x-terminal-emulator"}}));
    EXPECT_EQ(first.exitStatus, 0);
    ASSERT_TRUE(waitForTheRunInside());
    EXPECT_EQ(starts().size(), 1u);
    EXPECT_EQ(shownInside().substr(0, success("dpack_0.pak").size()), success("dpack_0.pak"));
    expectPack(folder / "dpack_0.pak", patched(expected::kGaulsRoster));
}

struct KeptHereCase {
    const char* name;
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    bool onTerminal = false;
    std::optional<int> soleTerminalStream{};
};

void PrintTo(const KeptHereCase& c, std::ostream* os)
{
    *os << c.name;
}

class KeptHere : public FromFileManager, public testing::WithParamInterface<KeptHereCase> {};

// With a terminal on any stream, outside a desktop session, or asked by a
// script, the run stays where it was started, with today's dialogue.
TEST_P(KeptHere, StartsNoEmulatorAndPatchesAsToday)
{
    installEmulator("xdg-terminal-exec");
    installEmulator("xterm");
    RunRequest request = started(GetParam().environment);
    request.onTerminal = GetParam().onTerminal;
    request.soleTerminalStream = GetParam().soleTerminalStream;
    request.steps = {{.after = "choice: ", .keys = "2\n"}, {.after = "continue . . . ", .keys = "x"}};
    const RunResult result = run({}, "", request);
    ASSERT_FALSE(result.timedOut) << result.waitRanOut << "; it printed:\n" << result.out;
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_NE(result.out.find("Writing to file dpack_0.pak...Done"), std::string::npos) << result.out;
    EXPECT_FALSE(fs::exists(log())) << "an emulator was started";
    expectPack(folder / "dpack_0.pak", patched(expected::kRomansRoster));
}

INSTANTIATE_TEST_SUITE_P(
    Starts, KeptHere,
    testing::Values(KeptHereCase{"InputAndOutputOnATerminal", {}, true},
                    KeptHereCase{"InputOnATerminal", {}, false, 0},
                    KeptHereCase{"OutputOnATerminal", {}, false, 1},
                    KeptHereCase{"ErrorOnATerminal", {}, false, 2},
                    KeptHereCase{"NoDisplay", {{"DISPLAY", std::nullopt}}},
                    KeptHereCase{"EmptyDisplay", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}},
                    KeptHereCase{"AskedByAScript", {{"SIDEPATCH_NO_TERMINAL", "1"}}},
                    KeptHereCase{"MarkedAsTheStartInside", {{"SIDEPATCH_SECOND_START", "."}}}),
    [](const auto& param) { return param.param.name; });

// The terminal's run can't go back to the folder the first start was
// made in: it patches nothing elsewhere, and says so there.
TEST_F(FromFileManager, TheStartInsideOutsideTheFirstOnesFolderPatchesNothing)
{
    RunRequest request = started({{"SIDEPATCH_SECOND_START", (folder / "gone").string()}});
    request.onTerminal = true;
    request.steps = {{.after = "continue . . . ", .keys = "x"}};
    const RunResult result = run({}, "", request);
    ASSERT_FALSE(result.timedOut) << result.waitRanOut;
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out,
              withEol("Failed to open the folder sidepatch was started in, so nothing was patched\n"
                      "Press any key to continue . . . \n",
                      "\r\n"));
    expectPack(folder / "dpack_0.pak", originalPack());
}

// No emulator at all: nothing is patched that no one chose, and the way out
// is said on standard error and, where notify-send is there, as a
// notification.
class NoEmulator : public FromFileManager, public testing::WithParamInterface<bool> {};

TEST_P(NoEmulator, LeavesThePackAndSaysSo)
{
    const bool notifier = GetParam();
    if (notifier) {
        installNotifier();
    }
    const RunResult result = run({}, "", started());
    ASSERT_FALSE(result.timedOut) << result.waitRanOut;
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kNoTerminalMessage);
    expectPack(folder / "dpack_0.pak", originalPack());
    if (notifier) {
        const standin::Bytes said = standin::readFile(notified());
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(said.data()), said.size()),
                  "sidepatch\n" + std::string{kNoTerminalMessage} + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Notifier, NoEmulator, testing::Bool(), [](const auto& param) {
    return param.param ? "WithNotifySend" : "WithoutNotifySend";
});

// --- the exe as administrator ----------------------------------------------

constexpr std::string_view kWindowsUnwritableAdvice =
    "It may be read-only, open in the game, or in a folder such as Program Files: close the game, clear its "
    "read-only flag, or right-click sidepatch.exe and choose Run as administrator.";
constexpr std::string_view kAdministratorPrompt =
    "Press Y to try again as administrator, or any other key to close . . . ";

// The pack made immutable, which even root's programs can't open for
// writing: under Wine that is access denied, with no read-only flag, as a
// folder under Program Files refuses a player's account. Lifted when asked,
// and with the scope.
class ImmutablePack {
  public:
    explicit ImmutablePack(const fs::path& pack) : pack_{pack} { made_ = setImmutable(true); }
    ~ImmutablePack() { lift(); }
    ImmutablePack(const ImmutablePack&) = delete;
    ImmutablePack& operator=(const ImmutablePack&) = delete;

    bool made() const { return made_; }
    void lift()
    {
        if (made_) {
            made_ = !setImmutable(false);
        }
    }

  private:
    bool setImmutable(bool immutable) const
    {
        const int descriptor = open(pack_.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        bool set = descriptor >= 0 && ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
        if (set) {
            flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            set = ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (descriptor >= 0) {
            close(descriptor);
        }
        return set;
    }

    fs::path pack_;
    bool made_ = false;
};

struct AdministratorCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string pack;  // relative to the working folder
    bool sideFileBesideTool;
};

void PrintTo(const AdministratorCase& c, std::ostream* os)
{
    *os << c.name;
}

// A player's limited account under Wine, where runas starts the exe as
// administrator without a prompt.
class AsAdministrator : public PlayerFolder, public testing::WithParamInterface<AdministratorCase> {
  protected:
    void SetUp() override
    {
        PlayerFolder::SetUp();
        if (!tool.wine || tool.limitedLauncher.empty() || !fs::exists(tool.limitedLauncher)) {
            GTEST_SKIP() << "the exe under Wine, with the Windows build's run_limited.exe";
        }
        if (geteuid() != 0) {
            GTEST_SKIP() << "an immutable pack needs root";
        }
    }

    RunRequest asLimitedPlayer() const
    {
        RunRequest request;
        request.command = command_;
        request.command.insert(request.command.end() - 1, tool.limitedLauncher);
        return request;
    }

    // The run as administrator goes on in a window of its own after the
    // first has ended: the pack changes once it has written.
    bool waitForPack(const fs::path& pack, const standin::Bytes& wanted) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{60};
        while (std::chrono::steady_clock::now() < deadline) {
            if (standin::readFile(pack) == wanted) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{50});
        }
        return false;
    }
};

// Y, and the run as administrator gets the full paths of the pack and of
// the side file where it was found, and the side: it patches the pack as a
// plain run would, without asking for the side again (its console has no
// input, which would mean the Gauls).
TEST_P(AsAdministrator, YHandsThePackTheSideAndTheSideFileOver)
{
    const AdministratorCase& c = GetParam();
    standin::Bytes side = sideFile();
    if (c.sideFileBesideTool) {
        fs::remove(folder / "ustr.txt");
        side = sideFileBesideTool();
        standin::writeFile(toolFolder() / "ustr.txt", side);
    }
    if (c.pack != "dpack_0.pak") {
        fs::create_directories((folder / c.pack).parent_path());
        standin::writeFile(folder / c.pack, originalPack());
    }
    ImmutablePack immutable{folder / c.pack};
    ASSERT_TRUE(immutable.made()) << "cannot make the pack immutable";
    RunRequest request = asLimitedPlayer();
    // The rights an administrator would bring: the pack may be written
    // once the player has said yes.
    request.steps = {
        {.after = "choice: ", .keys = "2\n"},
        {.after = std::string{kAdministratorPrompt}, .keys = "y", .action = [&] { immutable.lift(); }}};
    const RunResult first = run(c.arguments, "", request);
    ASSERT_FALSE(first.timedOut) << first.waitRanOut;
    EXPECT_EQ(first.exitStatus, 0);
    EXPECT_EQ(
        first.out,
        withEol(afterPrompt("\nFailed to open file " + c.pack + " for writing, so it was left unchanged\n" +
                            std::string{kWindowsUnwritableAdvice} + "\n" + std::string{kAdministratorPrompt} +
                            "\nContinuing as administrator in a new window.\n"),
                tool.eol));
    const standin::Bytes wanted = expected::patched(originalPack(), expected::kRomansRoster, side);
    EXPECT_TRUE(waitForPack(folder / c.pack, wanted))
        << "the run as administrator did not patch " << c.pack << " for the Romans: it differs "
        << firstDifference(standin::readFile(folder / c.pack), wanted);
}

INSTANTIATE_TEST_SUITE_P(
    HandOver, AsAdministrator,
    testing::Values(AdministratorCase{"FilesInTheWorkingFolder", {}, "dpack_0.pak", false},
                    AdministratorCase{"SideFileBesideTheTool", {}, "dpack_0.pak", true},
                    AdministratorCase{"PackNamedInAnotherFolder",
                                      {"Program Files/Demo/dpack_0.pak"},
                                      "Program Files/Demo/dpack_0.pak",
                                      false}),
    [](const auto& param) { return param.param.name; });

// Any other key closes, and nothing is started; a run that has the rights
// already, as Wine's own account does, is offered nothing.
TEST_F(PlayerFolder, ExeAsAdministratorOnlyWhenOfferedAndChosen)
{
    if (!tool.wine || tool.limitedLauncher.empty() || !fs::exists(tool.limitedLauncher) || geteuid() != 0) {
        GTEST_SKIP() << "the exe under Wine as root, with the Windows build's run_limited.exe";
    }
    const ImmutablePack immutable{folder / "dpack_0.pak"};
    ASSERT_TRUE(immutable.made()) << "cannot make the pack immutable";
    const std::string refused = afterPrompt(
        "\nFailed to open file dpack_0.pak for writing, so it was left "
        "unchanged\n" +
        std::string{kWindowsUnwritableAdvice} + "\n");

    RunRequest limited;
    limited.command = command_;
    limited.command.insert(limited.command.end() - 1, tool.limitedLauncher);
    const RunResult declined = run({}, "2\nn", limited);
    EXPECT_EQ(declined.exitStatus, 0);
    EXPECT_EQ(declined.out, withEol(refused + std::string{kAdministratorPrompt} + "\n", tool.eol));

    expectDialogue(run({}, "2\ny", {}), refused);
    expectPack(folder / "dpack_0.pak", originalPack());
}

}  // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            tool.command.assign(argv + i + 1, argv + argc);
            break;
        }
        if (arg == "--eol=crlf") {
            tool.eol = "\r\n";
        } else if (arg.starts_with("--pause=")) {
            tool.pause = std::string{arg.substr(std::string_view{"--pause="}.size())};
        } else if (arg == "--native") {
            tool.native = true;
        } else if (arg == "--expands-wildcards") {
            tool.expandsWildcards = true;
        } else if (arg == "--wine") {
            tool.wine = true;
        } else if (arg.starts_with("--limited-launcher=")) {
            tool.limitedLauncher = std::string{arg.substr(std::string_view{"--limited-launcher="}.size())};
        } else if (arg.starts_with("--terminal-standin=")) {
            tool.terminalStandin = std::string{arg.substr(std::string_view{"--terminal-standin="}.size())};
        } else if (arg.starts_with("--holder=")) {
            tool.holder = std::string{arg.substr(std::string_view{"--holder="}.size())};
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
