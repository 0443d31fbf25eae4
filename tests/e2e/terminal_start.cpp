// End-to-end: the Linux tool started with no terminal, from a file manager.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace e2e {
namespace {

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

}  // namespace
}  // namespace e2e
