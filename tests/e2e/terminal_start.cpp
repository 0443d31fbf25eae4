// End-to-end: the Linux tool started with no terminal, from a file manager.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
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
    "sidepatch was started without a terminal and could not open one, so nothing was patched: install a "
    "terminal (such as konsole or xterm) and start sidepatch again, or start it in a terminal, which a file "
    "manager may offer itself (Run In Konsole, Execute in Terminal).\n";
constexpr std::string_view kNoTerminalRanMessage =
    "sidepatch was started without a terminal, and no terminal it opened ran it, so nothing was patched: "
    "start "
    "it in a terminal, which a file manager may offer itself (Run In Konsole, Execute in Terminal).\n";
constexpr std::string_view kMarkOption = "--sidepatch-second-start";

// One start of a stand-in terminal emulator, as it recorded it.
struct EmulatorStart {
    std::string emulator;
    std::vector<std::string> inherited;  // the tool's own variables in the emulator's environment
    std::vector<std::string> command;
};

// A token as the first start makes them: 32 hexadecimal digits, then the
// emulator's turn.
bool isTurnToken(const std::string& token)
{
    const std::size_t dash = token.find('-');
    return dash == 32 && token.size() > dash + 1 &&
           std::all_of(token.begin(), token.begin() + 32,
                       [](unsigned char c) { return std::isxdigit(c) != 0; }) &&
           std::all_of(token.begin() + 33, token.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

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
        fs::create_directory(runtime());
        fs::permissions(runtime(), fs::perms::owner_all);
    }

    fs::path programs() const { return folder / "programs"; }
    // The session's runtime folder, where the first start's socket lies.
    fs::path runtime() const { return folder / "runtime"; }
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

    // A message program that writes its words where the test reads them,
    // and ends as `status` says.
    void installMessageProgram(const std::string& name, int status = 0)
    {
        installProgram(name, "printf '%s\\n' \"$0\" \"$@\" > '" + notified().string() + "'; exit " +
                                 std::to_string(status));
    }

    std::string notifiedWords() const
    {
        const standin::Bytes said = standin::readFile(notified());
        return {reinterpret_cast<const char*>(said.data()), said.size()};
    }

    // As a file manager starts it: no terminal on any stream, the input a
    // pipe held open until the tool has ended, a display.
    RunRequest started(std::vector<std::pair<std::string, std::optional<std::string>>> environment = {})
    {
        RunRequest request;
        request.steps = {{.after = "\x01 no such text"}};
        request.environment = {{"PATH", programs().string()},
                               {"DISPLAY", ":7"},
                               {"XDG_RUNTIME_DIR", runtime().string()},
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
                found.push_back({rest, {}, {}});
            } else if (word == "inherited" && !found.empty()) {
                found.back().inherited.push_back(rest);
            } else if (word == "command" && !found.empty()) {
                found.back().command.push_back(rest);
            }
        }
        return found;
    }

    // The stand-in records the end of the command it ran, which may come
    // after the tool's first start has ended.
    bool waitForTheRunInside(std::size_t runs = 1) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{60};
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in{log()};
            std::stringstream text;
            text << in.rdbuf();
            std::size_t ended = 0;
            for (std::size_t at = text.str().find("ended "); at != std::string::npos;
                 at = text.str().find("ended ", at + 1)) {
                ++ended;
            }
            if (ended >= runs) {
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
    EXPECT_NE(result.out.find("Writing to file dpack_0.pak...Done"), std::string::npos) << result.out;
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
        // A mark replayed by hand, with no first start waiting: a plain
        // run in its own folder, whose words are no pack's name.
        KeptHereCase{"MarkedAsTheStartInside",
                     {},
                     false,
                     {},
                     {std::string{kMarkOption}, "/nowhere", "/nowhere/report", "stale-0"}},
        KeptHereCase{"MarkedAndCutShort", {}, false, {}, {std::string{kMarkOption}, "/nowhere"}},
        // An earlier release's mark, left in a server's environment, counts
        // for nothing.
        KeptHereCase{"AnEarlierMarkInTheEnvironment",
                     {{"SIDEPATCH_SECOND_START", "/nowhere"}, {"SIDEPATCH_SECOND_START_REPORT", "0001f"}},
                     true}),
    [](const auto& param) { return param.param.name; });

// A first start waiting on its socket, as the tool's own would, that
// answers the one report it gets with `answer`, or with nothing.
class WaitingFirstStart {
  public:
    WaitingFirstStart(const fs::path& place, std::optional<char> answer) : path_{(place / "report").string()}
    {
        fs::create_directory(place);
        fs::permissions(place, fs::perms::owner_all);
        listening_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path_.copy(address.sun_path, sizeof address.sun_path - 1);
        if (bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(listening_, 1) != 0) {
            ADD_FAILURE() << "no socket at " << path_;
            return;
        }
        answering_ = std::thread{[this, answer] {
            const int connection = accept(listening_, nullptr, nullptr);
            if (connection < 0) {
                return;
            }
            std::array<char, 128> report{};
            const ssize_t got = recv(connection, report.data(), report.size(), 0);
            report_.assign(report.data(), got > 0 ? static_cast<std::size_t>(got) : 0);
            if (answer) {
                send(connection, &*answer, 1, MSG_NOSIGNAL);
            }
            close(connection);
        }};
    }
    ~WaitingFirstStart()
    {
        shutdown(listening_, SHUT_RDWR);  // ends a wait that no report came to
        if (answering_.joinable()) {
            answering_.join();
        }
        close(listening_);
    }
    WaitingFirstStart(const WaitingFirstStart&) = delete;
    WaitingFirstStart& operator=(const WaitingFirstStart&) = delete;

    const std::string& path() const { return path_; }
    // What the one connection sent, once it has been answered.
    const std::string& reportOnceAnswered()
    {
        if (answering_.joinable()) {
            answering_.join();
        }
        return report_;
    }

  private:
    std::string path_;
    int listening_ = -1;
    std::thread answering_;
    std::string report_;
};

struct MarkCase {
    const char* name;
    std::optional<char> answer;
    bool waiting = true;                 // a first start listens on the mark's socket
    std::string markedFolder = "first";  // relative to the working folder; "first" holds a demo
    std::string shown;                   // after the side prompt's entry, where there is one
    bool ownPatched = false;
    bool firstPatched = false;
};

void PrintTo(const MarkCase& c, std::ostream* os)
{
    *os << c.name;
}

class MarkAnswered : public FromFileManager, public testing::WithParamInterface<MarkCase> {};

// The start inside a terminal, as its emulator runs it, reports with the
// mark's token: it goes on in the first start's folder only when that one
// answers yes; told it came too late, it ends at once; with no first start
// to answer, it is a plain run in its own folder.
TEST_P(MarkAnswered, GoesOnWhereTheFirstStartSays)
{
    const MarkCase& c = GetParam();
    fs::create_directory(folder / "first");
    standin::writeFile(folder / "first" / "ustr.txt", sideFile());
    standin::writeFile(folder / "first" / "dpack_0.pak", originalPack());
    const std::string token = std::string(32, 'a') + "-0";
    std::optional<WaitingFirstStart> first;
    if (c.waiting) {
        first.emplace(runtime() / "sidepatch-test", c.answer);
    }
    const std::string report = first ? first->path() : (runtime() / "sidepatch-gone" / "report").string();
    RunRequest request = started();
    request.onTerminal = true;
    request.steps = {};
    if (c.shown.find("choice: ") != std::string::npos) {
        request.steps.push_back({.after = "choice: ", .keys = "2\n"});
    }
    if (c.shown.find("continue . . . ") != std::string::npos) {
        request.steps.push_back({.after = "continue . . . ", .keys = "x"});
    }
    const RunResult result =
        run({std::string{kMarkOption}, (folder / c.markedFolder).string(), report, token}, "", request);
    ASSERT_FALSE(result.timedOut) << result.waitRanOut;
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, withEol(c.shown, "\r\n"));
    EXPECT_FALSE(fs::exists(log())) << "an emulator was started";
    const standin::Bytes romans = patched(expected::kRomansRoster);
    expectPack(folder / "dpack_0.pak", c.ownPatched ? romans : originalPack());
    expectPack(folder / "first" / "dpack_0.pak", c.firstPatched ? romans : originalPack());
}

const std::string kRunShown = afterPrompt("2\n\nWriting to file dpack_0.pak...Done\nCleaning up...Done\n") +
                              "Press any key to continue . . . \n";

INSTANTIATE_TEST_SUITE_P(
    Answers, MarkAnswered,
    testing::Values(
        MarkCase{"GoOnRunsInTheFirstStartsFolder", 'y', true, "first", kRunShown, false, true},
        MarkCase{"GoOnToAFolderThatIsGone", 'y', true, "gone",
                 "Failed to open the folder sidepatch was started in, so nothing was patched\n"
                 "Press any key to continue . . . \n"},
        MarkCase{"TooLateEndsWithoutRunning", 'n', true, "first", ""},
        MarkCase{"UnansweredIsAPlainRunHere", std::nullopt, true, "first", kRunShown, true, false},
        MarkCase{"AnythingElseIsAPlainRunHere", 'x', true, "first", kRunShown, true, false},
        MarkCase{"NoFirstStartIsAPlainRunHere", std::nullopt, false, "first", kRunShown, true, false}),
    [](const auto& param) { return param.param.name; });

// The report the start inside sends is the mark's token, nothing more.
TEST_F(FromFileManager, TheStartInsideReportsTheMarksToken)
{
    const std::string token = std::string(32, 'b') + "-3";
    WaitingFirstStart first{runtime() / "sidepatch-test", 'n'};
    const RunResult result =
        run({std::string{kMarkOption}, folder.path().string(), first.path(), token}, "", started());
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(first.reportOnceAnswered(), token);
}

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
    EXPECT_NE(byHand.out.find("Writing to file dpack_0.pak...Done"), std::string::npos) << byHand.out;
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
    const RunResult result = run({}, "", started());
    ASSERT_FALSE(result.timedOut) << result.waitRanOut;
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kNoTerminalMessage);
    expectPack(folder / "dpack_0.pak", originalPack());
    const std::map<std::string, std::string> words{
        {"notify-send", "sidepatch\n"},
        {"zenity", "--info\n--no-markup\n--title=sidepatch\n--text="},
        {"kdialog", "--title\nsidepatch\n--msgbox\n"},
        {"xmessage", "-title\nsidepatch\n"}};
    if (!GetParam().shownBy.empty()) {
        EXPECT_EQ(notifiedWords(), (programs() / GetParam().shownBy).string() + "\n" +
                                       words.at(GetParam().shownBy) + std::string{kNoTerminalMessage} + "\n");
    }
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
                    NoEmulatorCase{"OnlyXmessage", {{"zenity", 1}, {"xmessage", 0}}, "xmessage"}),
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
    std::ifstream in{log()};
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("\nshown konsole 0\n"), std::string::npos) << text.str();
    expectPack(folder / "dpack_0.pak", patched(expected::kRomansRoster));
}

// Sends `message` to the socket at `path` as `user` (none: as this
// process), and says whether any answer came before the connection ended.
bool answered(const std::string& path, const std::string& message, std::optional<uid_t> user)
{
    const pid_t child = fork();
    if (child == 0) {
        if (user && (setgid(*user) != 0 || setuid(*user) != 0)) {
            _exit(2);
        }
        const int connection = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        if (connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            _exit(3);
        }
        send(connection, message.data(), message.size(), MSG_NOSIGNAL);
        char answer = 0;
        _exit(recv(connection, &answer, 1, 0) == 1 ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The processor time a process has used so far, in clock ticks.
long ticksOf(pid_t process)
{
    std::ifstream in{"/proc/" + std::to_string(process) + "/stat"};
    std::string stat{std::istreambuf_iterator<char>{in}, {}};
    std::istringstream fields{stat.substr(stat.rfind(')') + 2)};
    std::string field;
    long ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i) {
        if (i == 14 || i == 15) {  // utime, stime
            ticks += std::stol(field);
        }
    }
    return ticks;
}

// While the first start waits, a stranger's message, garbage, a stale
// token and a wrong one from its own user: none is taken for the report,
// none gets an answer, the wait goes on without spinning, and the true
// report, when it comes, is answered.
TEST_F(FromFileManager, OnlyTheTrueReportIsAnswered)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "a stranger's message needs another user, which needs root";
    }
    // The first start runs as the player, nobody; the test is the stranger.
    constexpr uid_t kPlayer = 65534;
    for (const fs::path& made : {runtime(), log(), transcript()}) {
        std::ofstream{made, std::ios::app};
        chown(made.c_str(), kPlayer, kPlayer);
    }
    fs::permissions(folder / "dpack_0.pak", fs::perms::all);
    installEmulator("xterm");
    RunRequest request =
        started({{"SIDEPATCH_TEST_TERMINAL_LATE", "xterm"}, {"SIDEPATCH_TEST_TERMINAL_LATE_SECONDS", "4"}});
    request.user = kPlayer;
    std::optional<bool> strangerAnswered;
    std::vector<bool> ownAnswered;
    std::optional<long> ticks;
    std::thread stranger{[&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{3};
        fs::path socket;
        while (socket.empty() && std::chrono::steady_clock::now() < deadline) {
            for (const fs::directory_entry& entry : fs::directory_iterator{runtime()}) {
                if (fs::exists(entry.path() / "report")) {
                    socket = entry.path() / "report";
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{10});
        }
        if (socket.empty()) {
            return;
        }
        const std::string token = fs::path{socket}.parent_path().filename().string().substr(10);
        strangerAnswered = answered(socket, token + "-0", std::nullopt);
        for (const std::string& message :
             {std::string{"\x01"}, std::string(200, 'x'), std::string(32, 'c') + "-0", token + "-1", token}) {
            ownAnswered.push_back(answered(socket, message, kPlayer));
        }
        std::optional<pid_t> waiting;
        for (const fs::directory_entry& entry : fs::directory_iterator{"/proc"}) {
            std::error_code error;
            if (fs::read_symlink(entry.path() / "exe", error) == fs::path{command_.back()}) {
                waiting = std::stoi(entry.path().filename().string());
            }
        }
        if (waiting) {
            const long before = ticksOf(*waiting);
            std::this_thread::sleep_for(std::chrono::seconds{1});
            ticks = ticksOf(*waiting) - before;
        }
    }};
    const RunResult first = run({}, "", request);
    stranger.join();
    EXPECT_EQ(first.exitStatus, 0);
    EXPECT_EQ(first.err, "");
    ASSERT_TRUE(waitForTheRunInside());
    EXPECT_EQ(strangerAnswered, false);
    EXPECT_EQ(ownAnswered, std::vector<bool>(5, false));
    ASSERT_TRUE(ticks) << "the first start was not found waiting";
    EXPECT_LT(*ticks, 10) << "the first start spun while it waited";
    expectPack(folder / "dpack_0.pak", patched(expected::kRomansRoster));
}

// An emulator that ends well but never runs the tool: after it, nothing
// says that no terminal opened.
TEST_F(FromFileManager, AnEmulatorThatRunsNothingIsNotCalledNone)
{
    installProgram("xterm", "exit 0");
    const RunResult result = run({}, "", started());
    ASSERT_FALSE(result.timedOut) << result.waitRanOut;
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.err, kNoTerminalRanMessage);
    expectPack(folder / "dpack_0.pak", originalPack());
}

}  // namespace
}  // namespace e2e
