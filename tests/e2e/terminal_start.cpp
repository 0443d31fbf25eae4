// End-to-end: the Linux tool started with no terminal, from a file manager:
// which emulator runs it, in which folder, and what is said where none does.

#include "file_manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace e2e {
namespace {

struct ReopenCase {
    const char* name;
    std::vector<std::string> emulators;  // installed, in this order
    std::vector<std::pair<std::string, std::optional<std::string>>> behaviour;
    std::vector<std::string> arguments;
    std::string pack;  // relative to the working folder
    std::vector<std::string> startedEmulators;
    std::string toolFolder = "bin";  // where the tool lies, relative to the working folder
    // Links put on PATH beside the emulators, each to one of them, as
    // Debian's x-terminal-emulator is.
    std::vector<std::pair<std::string, std::string>> links = {};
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
    for (const auto& [name, target] : c.links) {
        fs::create_symlink(programs() / target, programs() / name);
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
    // The first start's environment is as it was: nothing of the tool's
    // reaches the emulator, and the marks travel in the command alone,
    // after the tool, which titles the window. qterminal gets a shell
    // before it.
    EXPECT_EQ(made.back().inherited, std::vector<std::string>{});
    std::vector<std::string> command = made.back().command;
    if (!command.empty() && command[0] == "/bin/sh") {
        command.erase(command.begin(), command.begin() + 3);
    }
    ASSERT_GE(command.size(), 5u);
    EXPECT_EQ(command[0], fs::canonical(request.command.back()).string());
    EXPECT_EQ(command[1], kMarkOption);
    EXPECT_EQ(command[2], fs::canonical(folder.path()).string());
    EXPECT_TRUE(command[3].starts_with(runtime().string() + "/sidepatch-") && command[3].ends_with("/report"))
        << command[3];
    EXPECT_TRUE(isTurnToken(command[4])) << command[4];
    EXPECT_EQ(std::vector<std::string>(command.begin() + 5, command.end()), c.arguments);
    // The first start's socket and its folder are gone with it.
    EXPECT_TRUE(fs::is_empty(runtime()));
    EXPECT_EQ(shownInside(), withEol(patchedInTerminal(c.pack), "\r\n"));
    expectPack(folder / c.pack, patched(expected::kRomansRoster));
    if (c.pack != "dpack_0.pak") {
        expectPack(folder / "dpack_0.pak", originalPack());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Emulators, ReopenedInATerminal,
    testing::Values(
        ReopenCase{"TheDesktopsOwnChoiceFirst",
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
        // konsole puts in variables after -e too: a tool in a folder named
        // with one is never run as another program.
        ReopenCase{"KonsolePassedOverForADollarSignInTheToolsFolder",
                   {"konsole", "xterm"},
                   {},
                   {},
                   "dpack_0.pak",
                   {"xterm"},
                   "run $HOME"},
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
        ReopenCase{"DebiansWrapperWithASpaceAndAnEqualsSign",
                   {"x-terminal-emulator", "xterm"},
                   {{"SIDEPATCH_TEST_TERMINAL_SPLITS_LONE_WORD", "x-terminal-emulator"}},
                   {},
                   "dpack_0.pak",
                   {"x-terminal-emulator"},
                   "sp ace=1"},
        // qterminal splits the first word again and puts in variables.
        ReopenCase{"QterminalThroughAShell",
                   {"qterminal", "xterm"},
                   {},
                   {"it's a `game`/dpack_0.pak"},
                   "it's a `game`/dpack_0.pak",
                   {"qterminal"},
                   "Korvane Demo it's"},
        ReopenCase{"QterminalPassedOverForADollarSign",
                   {"qterminal", "xterm"},
                   {},
                   {"$HOME/dpack_0.pak"},
                   "$HOME/dpack_0.pak",
                   {"xterm"}},
        ReopenCase{"DebiansAlternativeLeadingToQterminal",
                   {"qterminal", "xterm"},
                   {},
                   {},
                   "dpack_0.pak",
                   {"qterminal"},
                   "Korvane Demo it's",
                   {{"x-terminal-emulator", "qterminal"}}},
        ReopenCase{"TerminatorWithTheRestAsWords",
                   {"terminator", "xterm"},
                   {},
                   {"it's a $HOME `game`/dpack_0.pak"},
                   "it's a $HOME `game`/dpack_0.pak",
                   {"terminator"}},
        ReopenCase{"TilixWithOneString",
                   {"tilix", "xterm"},
                   {},
                   {"it's a $HOME `game`/dpack_0.pak"},
                   "it's a $HOME `game`/dpack_0.pak",
                   {"tilix"},
                   "a=b \"c\" é"},
        ReopenCase{"Ptyxis", {"ptyxis", "xterm"}, {}, {}, "dpack_0.pak", {"ptyxis"}, "Korvane Demo"},
        ReopenCase{
            "WeztermInANewProcess", {"wezterm", "xterm"}, {}, {}, "dpack_0.pak", {"wezterm"}, "Korvane Demo"},
        ReopenCase{"Urxvt", {"urxvt", "xterm"}, {}, {}, "dpack_0.pak", {"urxvt"}, "Korvane Demo"},
        ReopenCase{"St", {"st", "xterm"}, {}, {}, "dpack_0.pak", {"st"}, "Korvane Demo"},
        ReopenCase{"OnWaylandAlone",
                   {"foot"},
                   {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", "wayland-1"}},
                   {},
                   "dpack_0.pak",
                   {"foot"}},
        // Plain Weston's terminal runs one program: a script that runs the
        // command, quoted whole.
        ReopenCase{"WestonTerminalThroughAScript",
                   {"weston-terminal", "xterm"},
                   {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", "wayland-1"}},
                   {"it's a $HOME `game`/dpack_0.pak"},
                   "it's a $HOME `game`/dpack_0.pak",
                   {"weston-terminal"},
                   "a=b \"c\" é"}),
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
    std::vector<std::string> arguments = {};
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
    const RunResult result = run(GetParam().arguments, "", request);
    ASSERT_FALSE(result.timedOut) << result.waitRanOut << "; it printed:\n" << result.out;
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_NE(result.out.find(writingTo("dpack_0.pak") + std::string{kDone}), std::string::npos)
        << result.out;
    EXPECT_FALSE(fs::exists(log())) << "an emulator was started";
    expectPack(folder / "dpack_0.pak", patched(expected::kRomansRoster));
}

INSTANTIATE_TEST_SUITE_P(
    Starts, KeptHere,
    testing::Values(
        KeptHereCase{"InputAndOutputOnATerminal", {}, true}, KeptHereCase{"InputOnATerminal", {}, false, 0},
        KeptHereCase{"OutputOnATerminal", {}, false, 1}, KeptHereCase{"ErrorOnATerminal", {}, false, 2},
        KeptHereCase{"NoDisplay", {{"DISPLAY", std::nullopt}}},
        KeptHereCase{"EmptyDisplay", {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}}},
        KeptHereCase{"AskedByAScript", {{"SIDEPATCH_NO_TERMINAL", "1"}}},
        // An earlier release's mark, left in a server's environment, counts
        // for nothing.
        KeptHereCase{"AnEarlierMarkInTheEnvironment",
                     {{"SIDEPATCH_SECOND_START", "/nowhere"}, {"SIDEPATCH_SECOND_START_REPORT", "0001f"}},
                     true}),
    [](const auto& param) { return param.param.name; });

struct StaleMarkCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string_view said;
};

void PrintTo(const StaleMarkCase& c, std::ostream* os)
{
    *os << c.name;
}

class StaleMark : public FromFileManager, public testing::WithParamInterface<StaleMarkCase> {};

// A mark replayed by hand, or cut short, with no first start waiting: it
// asks nothing, in any folder, says why, and ends on the pause; its words
// are no pack's name.
TEST_P(StaleMark, AsksNothingAndSaysWhy)
{
    installEmulator("xterm");
    RunRequest request = started();
    request.steps = {{.after = "continue . . . ", .keys = "x"}};
    const RunResult result = run(GetParam().arguments, "", request);
    ASSERT_FALSE(result.timedOut) << result.waitRanOut;
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, askedNothing(GetParam().said));
    EXPECT_FALSE(fs::exists(log())) << "an emulator was started";
    expectPack(folder / "dpack_0.pak", originalPack());
}

INSTANTIATE_TEST_SUITE_P(
    Marks, StaleMark,
    testing::Values(StaleMarkCase{"Replayed",
                                  {std::string{kMarkOption}, "/nowhere", "/nowhere/report", "stale-0"},
                                  kFirstStartUnreached},
                    StaleMarkCase{"CutShort", {std::string{kMarkOption}, "/nowhere"}, kMarkCutShort}),
    [](const auto& param) { return param.param.name; });

// A server that runs every command in the environment it began with, and
// a tab opened later in it: the runs they start go where they were started
// from, and nothing of an earlier start is in that environment.
TEST_F(FromFileManager, AServersLaterCommandsAndTabsRunInTheirOwnFolders)
{
    installEmulator("xfce4-terminal");
    const fs::path kept = folder / "first-environment";
    const std::vector<std::pair<std::string, std::optional<std::string>>> server{
        {"SIDEPATCH_TEST_TERMINAL_SERVER", "xfce4-terminal"},
        {"SIDEPATCH_TEST_TERMINAL_FIRST_ENVIRONMENT", kept.string()}};
    const RunResult first = run({}, "", started(server));
    EXPECT_EQ(first.exitStatus, 0);
    ASSERT_TRUE(waitForTheRunInside(1));
    expectPack(folder / "dpack_0.pak", patched(expected::kRomansRoster));

    // A second double-click, in another demo's folder, while the server lives.
    const fs::path other = folder / "other demo";
    fs::create_directory(other);
    standin::writeFile(other / "ustr.txt", sideFile());
    standin::writeFile(other / "dpack_0.pak", originalPack());
    RunRequest again = started(server);
    again.workingFolder = other;
    again.environment.emplace_back("SIDEPATCH_TEST_TERMINAL_KEYS", "1\n");
    const RunResult second = run({}, "", again);
    EXPECT_EQ(second.exitStatus, 0);
    ASSERT_TRUE(waitForTheRunInside(2));
    expectPack(other / "dpack_0.pak", patched(expected::kGaulsRoster));
    expectPack(folder / "dpack_0.pak", patched(expected::kRomansRoster));

    // A tab of that server: its shell has the server's first environment.
    const standin::Bytes environment = standin::readFile(kept);
    RunRequest tab;
    tab.onTerminal = true;
    tab.workingFolder = folder / "tab";
    fs::create_directory(tab.workingFolder);
    standin::writeFile(tab.workingFolder / "ustr.txt", sideFile());
    standin::writeFile(tab.workingFolder / "dpack_0.pak", originalPack());
    std::string entry;
    for (const std::byte b : environment) {
        if (b != std::byte{0}) {
            entry += static_cast<char>(b);
            continue;
        }
        const std::size_t equals = entry.find('=');
        EXPECT_FALSE(entry.starts_with("SIDEPATCH_") && !entry.starts_with("SIDEPATCH_TEST_")) << entry;
        if (equals != std::string::npos) {
            tab.environment.emplace_back(entry.substr(0, equals), entry.substr(equals + 1));
        }
        entry.clear();
    }
    tab.steps = {{.after = "choice: ", .keys = "2\n"}, {.after = "continue . . . ", .keys = "x"}};
    const RunResult byHand = run({}, "", tab);
    EXPECT_EQ(byHand.exitStatus, 0);
    EXPECT_NE(byHand.out.find(writingTo("dpack_0.pak") + std::string{kDone}), std::string::npos)
        << byHand.out;
    expectPack(tab.workingFolder / "dpack_0.pak", patched(expected::kRomansRoster));
    expectPack(other / "dpack_0.pak", patched(expected::kGaulsRoster));
}

// No emulator at all: nothing is patched that no one chose, and the way out
// is said on standard error and where the player sees it: a notification,
// or where none can be shown, the first dialog program that shows.
struct NoEmulatorCase {
    const char* name;
    std::vector<std::pair<std::string, int>> messagePrograms;  // installed, with the status each ends with
    std::string shownBy;                                       // the one whose words are read, if any
    std::vector<std::pair<std::string, std::optional<std::string>>> environment = {};
    std::string said = line(noTerminal("konsole or xterm"));
};

void PrintTo(const NoEmulatorCase& c, std::ostream* os)
{
    *os << c.name;
}

class NoEmulator : public FromFileManager, public testing::WithParamInterface<NoEmulatorCase> {};

TEST_P(NoEmulator, LeavesThePackAndSaysSo)
{
    for (const auto& [name, status] : GetParam().messagePrograms) {
        installMessageProgram(name, status);
    }
    const RunResult result = run({}, "", started(GetParam().environment));
    ASSERT_FALSE(result.timedOut) << result.waitRanOut;
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, GetParam().said);
    expectPack(folder / "dpack_0.pak", originalPack());
    const std::map<std::string, std::string> words{
        {"notify-send", "sidepatch\n"},
        {"zenity", "--info\n--no-markup\n--title=sidepatch\n--text="},
        {"kdialog", "--title\nsidepatch\n--msgbox\n"},
        {"xmessage", "-title\nsidepatch\n"}};
    if (GetParam().shownBy.empty()) {
        return;
    }
    const std::string head = (programs() / GetParam().shownBy).string() + "\n" + words.at(GetParam().shownBy);
    const std::string shown = notifiedWords();
    ASSERT_TRUE(shown.starts_with(head)) << shown;
    std::string text = shown.substr(head.size());
    if (GetParam().shownBy == "xmessage") {
        // Shown as it comes, on a screen 1280 pixels wide: no line longer
        // than about 70 columns, the words the same.
        std::istringstream lines{text};
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 70u) << line;
        }
        std::replace(text.begin(), text.end() - 2, '\n', ' ');
    }
    EXPECT_EQ(text, std::string{GetParam().said} + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Notifier, NoEmulator,
    testing::Values(NoEmulatorCase{"WithoutNotifySend", {}, ""},
                    NoEmulatorCase{"WithNotifySend", {{"notify-send", 0}, {"zenity", 0}}, "notify-send"},
                    // notify-send ends with a failure where no notification service is
                    // on the bus.
                    NoEmulatorCase{
                        "NoNotificationServiceButZenity", {{"notify-send", 1}, {"zenity", 0}}, "zenity"},
                    NoEmulatorCase{"NoNotificationServiceButKdialog",
                                   {{"notify-send", 1}, {"kdialog", 0}, {"zenity", 0}},
                                   "kdialog"},
                    NoEmulatorCase{"OnlyXmessage", {{"zenity", 1}, {"xmessage", 0}}, "xmessage"},
                    // No X display: the terminals named are those that run
                    // on Wayland.
                    NoEmulatorCase{"OnWaylandAlone",
                                   {{"notify-send", 0}},
                                   "notify-send",
                                   {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", "wayland-1"}},
                                   line(noTerminal("konsole, foot or gnome-terminal"))}),
    [](const auto& param) { return param.param.name; });

// An emulator that stays open without running the tool in its time is
// passed over for the next; the run it starts later is told it came too
// late, and ends without asking, so that only one window asks.
TEST_F(FromFileManager, AnEmulatorThatStaysOpenIsPassedOverAndItsLateRunEndsUnasked)
{
    installEmulator("konsole");
    installEmulator("xterm");
    RunRequest request = started(
        {{"SIDEPATCH_TEST_TERMINAL_LATE", "konsole"}, {"SIDEPATCH_TEST_TERMINAL_LATE_SECONDS", "32"}});
    request.timeout = std::chrono::seconds{120};
    const RunResult first = run({}, "", request);
    ASSERT_FALSE(first.timedOut) << first.waitRanOut;
    EXPECT_EQ(first.exitStatus, 0);
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.err, "");
    ASSERT_TRUE(waitForTheRunInside(2));
    std::vector<std::string> emulators;
    for (const EmulatorStart& start : starts()) {
        emulators.push_back(start.emulator);
    }
    EXPECT_EQ(emulators, (std::vector<std::string>{"konsole", "xterm"}));
    EXPECT_EQ(asked(), std::vector<std::string>{"xterm"});
    // konsole's window, the last to end, says why it asks nothing.
    EXPECT_EQ(shownInside(), withEol(askedNothing(kFirstStartWentOn), "\r\n"));
    expectPack(folder / "dpack_0.pak", patched(expected::kRomansRoster));
}

struct OneDoubleClickCase {
    const char* name;
    std::vector<std::string> emulators;  // installed
    std::vector<std::pair<std::string, std::optional<std::string>>> behaviour;
    std::vector<std::string> startedEmulators;
    std::size_t windows;  // whose runs end, the one that asks among them
    std::string asks;     // the one emulator whose window asks
    bool needsRoot = false;
    // Where the first start still waits for the emulator that took no
    // part, it would have waited this long.
    std::optional<std::chrono::seconds> within = std::nullopt;
};

void PrintTo(const OneDoubleClickCase& c, std::ostream* os)
{
    *os << c.name;
}

class OneDoubleClick : public FromFileManager, public testing::WithParamInterface<OneDoubleClickCase> {};

// Whatever an emulator does with the command, one window asks, and the
// others say why they ask nothing: two windows for one command, a window
// that opens after the first start has gone on, one that can't see the
// runtime folder, one whose check of its first start fails.
TEST_P(OneDoubleClick, AsksInOneWindowOnly)
{
    const OneDoubleClickCase& c = GetParam();
    if (c.needsRoot && geteuid() != 0) {
        GTEST_SKIP() << "a mount namespace of the emulator's own needs root";
    }
    for (const std::string& emulator : c.emulators) {
        installEmulator(emulator);
    }
    RunRequest request = started(c.behaviour);
    request.timeout = std::chrono::seconds{120};
    const auto before = std::chrono::steady_clock::now();
    const RunResult first = run({}, "", request);
    const auto took = std::chrono::steady_clock::now() - before;
    ASSERT_FALSE(first.timedOut) << first.waitRanOut;
    EXPECT_EQ(first.exitStatus, 0);
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.err, "");
    ASSERT_TRUE(waitForTheRunInside(c.windows));
    std::vector<std::string> emulators;
    for (const EmulatorStart& start : starts()) {
        emulators.push_back(start.emulator);
    }
    EXPECT_EQ(emulators, c.startedEmulators);
    EXPECT_EQ(asked(), std::vector<std::string>{c.asks});
    if (c.within) {
        EXPECT_LT(took, *c.within);
    }
    expectPack(folder / "dpack_0.pak", patched(expected::kRomansRoster));
}

INSTANTIATE_TEST_SUITE_P(Emulators, OneDoubleClick,
                         testing::Values(
                             // A stalled server whose client opens a window of its own, then
                             // the server one more, with the same command.
                             OneDoubleClickCase{"TwoWindowsForOneCommand",
                                                {"xfce4-terminal", "xterm"},
                                                {{"SIDEPATCH_TEST_TERMINAL_SERVER", "xfce4-terminal"},
                                                 {"SIDEPATCH_TEST_TERMINAL_TWICE", "xfce4-terminal"}},
                                                {"xfce4-terminal"},
                                                2,
                                                "xfce4-terminal"},
                             // A server whose window opens after the first start has gone on
                             // in the next emulator.
                             OneDoubleClickCase{"ALateServerWindow",
                                                {"gnome-terminal", "xterm"},
                                                {{"SIDEPATCH_TEST_TERMINAL_SERVER", "gnome-terminal"},
                                                 {"SIDEPATCH_TEST_TERMINAL_LATE", "gnome-terminal"},
                                                 {"SIDEPATCH_TEST_TERMINAL_LATE_AFTER", "xterm"}},
                                                {"gnome-terminal", "xterm"},
                                                2,
                                                "xterm"},
                             OneDoubleClickCase{"AWindowThatCantSeeTheRuntimeFolder",
                                                {"konsole", "xterm"},
                                                {{"SIDEPATCH_TEST_TERMINAL_PRIVATE_RUNTIME", "konsole"}},
                                                {"konsole", "xterm"},
                                                2,
                                                "xterm",
                                                true},
                             // Its peer can't be told: the start inside takes no part and says
                             // so, and the next emulator is tried at once.
                             OneDoubleClickCase{
                                 "AStartInsideWhosePeerCheckFails",
                                 {"konsole", "xterm"},
                                 {{"SIDEPATCH_TEST_TERMINAL_STRACE", "konsole=getsockopt:error=ENOMEM"}},
                                 {"konsole", "xterm"},
                                 2,
                                 "xterm",
                                 false,
                                 std::chrono::seconds{12}}),
                         [](const auto& param) { return param.param.name; });

// The second window of one command, and the late one, say why they ask nothing.
TEST_F(FromFileManager, TheSecondWindowOfOneCommandSaysWhyItAsksNothing)
{
    installEmulator("xfce4-terminal");
    const RunResult first = run({}, "",
                                started({{"SIDEPATCH_TEST_TERMINAL_SERVER", "xfce4-terminal"},
                                         {"SIDEPATCH_TEST_TERMINAL_TWICE", "xfce4-terminal"}}));
    EXPECT_EQ(first.exitStatus, 0);
    ASSERT_TRUE(waitForTheRunInside(2));
    // It opens once the first window has asked: its first start has gone on
    // there, and has ended or is about to.
    const std::string second = shownInside(".second");
    EXPECT_TRUE(second == withEol(askedNothing(kFirstStartUnreached), "\r\n") ||
                second == withEol(askedNothing(kFirstStartWentOn), "\r\n"))
        << second;
    EXPECT_EQ(shownInside(), withEol(patchedInTerminal("dpack_0.pak"), "\r\n"));
    expectPack(folder / "dpack_0.pak", patched(expected::kRomansRoster));
}

struct UnpreparedCase {
    const char* name;
    std::string inject;                  // for strace, on the first start alone
    std::vector<std::string> emulators;  // installed
    std::vector<std::pair<std::string, std::optional<std::string>>> behaviour;
    std::string said;               // on standard error
    std::vector<std::string> asks;  // the emulators whose window asks
};

void PrintTo(const UnpreparedCase& c, std::ostream* os)
{
    *os << c.name;
}

class FailingCall : public FromFileManager, public testing::WithParamInterface<UnpreparedCase> {};

// A system call of the first start's that fails: the words say what is
// known, a terminal is said to be missing only where none was tried, and
// at most one window asks.
TEST_P(FailingCall, SaysWhatFailedAndAsksAtMostOnce)
{
    const UnpreparedCase& c = GetParam();
    for (const std::string& emulator : c.emulators) {
        installEmulator(emulator);
    }
    RunRequest request = started(c.behaviour);
    request.command = {
        "/usr/bin/strace",    "-qq",          "-o", "/dev/null", "-E", "ASAN_OPTIONS=detect_leaks=0", "-e",
        "inject=" + c.inject, command_.back()};
    request.timeout = std::chrono::seconds{120};
    const auto before = std::chrono::steady_clock::now();
    const RunResult first = run({}, "", request);
    const auto took = std::chrono::steady_clock::now() - before;
    ASSERT_FALSE(first.timedOut) << first.waitRanOut;
    EXPECT_EQ(first.exitStatus, 0);
    EXPECT_EQ(first.out, "");
    EXPECT_EQ(first.err, c.said);
    if (!c.asks.empty()) {
        ASSERT_TRUE(waitForTheRunInside());
        // An emulator that fails costs no wait, watched as it is.
        EXPECT_LT(took, std::chrono::seconds{10});
    }
    EXPECT_EQ(asked(), c.asks);
    expectPack(folder / "dpack_0.pak", c.asks.empty() ? originalPack() : patched(expected::kRomansRoster));
}

INSTANTIATE_TEST_SUITE_P(
    Calls, FailingCall,
    testing::Values(
        // Linux before 3.17.
        UnpreparedCase{"GetrandomMissing", "getrandom:error=ENOSYS", {"xterm"}, {}, "", {"xterm"}},
        // Linux before 5.3: the emulator that fails is seen to end at once.
        UnpreparedCase{"PidfdOpenMissing",
                       "pidfd_open:error=ENOSYS",
                       {"xdg-terminal-exec", "xterm"},
                       {{"SIDEPATCH_TEST_TERMINAL_FAILS", "xdg-terminal-exec"}},
                       "",
                       {"xterm"}},
        UnpreparedCase{
            "MkdirWithNoRoom", "mkdir:error=ENOSPC", {"xterm"}, {}, line(notPrepared("no room in /tmp")), {}},
        UnpreparedCase{"SocketWithNoDescriptors",
                       "socket:error=EMFILE",
                       {"xterm"},
                       {},
                       line(notPrepared("too many files open")),
                       {}},
        UnpreparedCase{"BindRefused",
                       "bind:error=EACCES",
                       {"xterm"},
                       {},
                       line(notPrepared("no right to write in /tmp")),
                       {}},
        UnpreparedCase{"ListenWithNoMemory",
                       "listen:error=ENOBUFS",
                       {"xterm"},
                       {},
                       line(notPrepared("too little memory")),
                       {}},
        // The first start can't tell its peer: it answers no one, and no
        // window asks.
        UnpreparedCase{"PeerCheckFails", "getsockopt:error=ENOMEM", {"xterm"}, {}, line(kNoTerminalRan), {}}),
    [](const auto& param) { return param.param.name; });

// The tool removed with its folder while the first emulator starts, which
// then shows its own error: no other emulator is tried, to show another,
// and the words say why nothing ran.
TEST_F(FromFileManager, AToolRemovedWhileAnEmulatorStartsIsSaidAndNoOtherTried)
{
    installProgram("konsole", "/bin/rm -rf '" + toolFolder().string() + "'\nexit 1");
    installEmulator("xterm");
    const RunResult result = run({}, "", started());
    ASSERT_FALSE(result.timedOut) << result.waitRanOut;
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, line(kToolGone));
    EXPECT_TRUE(starts().empty()) << "another emulator was started";
    expectPack(folder / "dpack_0.pak", originalPack());
}

// An emulator that ends well but never runs the tool: after it, nothing
// says that no terminal opened.
TEST_F(FromFileManager, AnEmulatorThatRunsNothingIsNotCalledNone)
{
    installProgram("xterm", "exit 0");
    const RunResult result = run({}, "", started());
    ASSERT_FALSE(result.timedOut) << result.waitRanOut;
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, line(kNoTerminalRan));
    expectPack(folder / "dpack_0.pak", originalPack());
}

}  // namespace
}  // namespace e2e
