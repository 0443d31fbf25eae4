// End-to-end: the report of the Linux tool's start inside a terminal: it
// goes on only where a first start, still waiting, answers its token, and
// that first start answers nothing else.

#include "file_manager.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace e2e {
namespace {

// The address of the socket at `path`.
sockaddr_un socketAddress(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    return address;
}

// A first start waiting on its socket, as the tool's own would, that
// answers the one report it gets with `answer`, or with nothing.
class WaitingFirstStart {
  public:
    WaitingFirstStart(const fs::path& place, std::optional<char> answer) : path_{(place / "report").string()}
    {
        fs::create_directory(place);
        fs::permissions(place, fs::perms::owner_all);
        listening_ = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        const sockaddr_un address = socketAddress(path_);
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
// answers yes; told it came too late, given no answer or no first start to
// answer, it asks nothing and says why, in one line before the pause.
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

const std::string kRunShown = patchedInTerminal("dpack_0.pak");

INSTANTIATE_TEST_SUITE_P(
    Answers, MarkAnswered,
    testing::Values(
        MarkCase{"GoOnRunsInTheFirstStartsFolder", 'y', true, "first", kRunShown, false, true},
        MarkCase{"GoOnToAFolderThatIsGone", 'y', true, "gone", line(kFolderGone) + line(kNativePause)},
        MarkCase{"TooLateAsksNothing", 'n', true, "first", askedNothing(kFirstStartWentOn)},
        MarkCase{"UnansweredAsksNothing", std::nullopt, true, "first", askedNothing(kFirstStartSilent)},
        MarkCase{"AnythingElseAsksNothing", 'x', true, "first", askedNothing(kFirstStartSilent)},
        MarkCase{"NoFirstStartAsksNothing", std::nullopt, false, "first",
                 askedNothing(kFirstStartUnreached)}),
    [](const auto& param) { return param.param.name; });

// Where the mark's socket lies in a folder open to all, as /tmp is for a
// session with no runtime folder, a socket another user put there once
// the first start had gone is no first start: its yes sends the run into
// no other folder, and nothing is asked here either.
TEST_F(FromFileManager, AnotherUsersSocketAtTheMarksPathIsNoFirstStart)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "another user's socket needs root";
    }
    // The player is nobody; the other user, this test.
    constexpr uid_t kPlayer = 65534;
    fs::create_directory(folder / "first");
    standin::writeFile(folder / "first" / "ustr.txt", sideFile());
    standin::writeFile(folder / "first" / "dpack_0.pak", originalPack());
    WaitingFirstStart other{runtime() / "sidepatch-test", 'y'};
    for (const fs::path& open : {runtime(), runtime() / "sidepatch-test", fs::path{other.path()},
                                 folder / "dpack_0.pak", folder / "first" / "dpack_0.pak"}) {
        fs::permissions(open, fs::perms::all);
    }
    RunRequest request = started();
    request.onTerminal = true;
    request.user = kPlayer;
    request.steps = {{.after = "continue . . . ", .keys = "x"}};
    const RunResult result = run(
        {std::string{kMarkOption}, (folder / "first").string(), other.path(), std::string(32, 'd') + "-0"},
        "", request);
    ASSERT_FALSE(result.timedOut) << result.waitRanOut;
    EXPECT_EQ(result.out, withEol(askedNothing(kFirstStartUntrusted), "\r\n"));
    expectPack(folder / "dpack_0.pak", originalPack());
    expectPack(folder / "first" / "dpack_0.pak", originalPack());
}

// The report the start inside sends is the mark's token, nothing more.
TEST_F(FromFileManager, TheStartInsideReportsTheMarksToken)
{
    const std::string token = std::string(32, 'b') + "-3";
    WaitingFirstStart first{runtime() / "sidepatch-test", 'n'};
    RunRequest request = started();
    request.steps = {{.after = "continue . . . ", .keys = "x"}};
    const RunResult result =
        run({std::string{kMarkOption}, folder.path().string(), first.path(), token}, "", request);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_EQ(result.out, askedNothing(kFirstStartWentOn));
    EXPECT_EQ(first.reportOnceAnswered(), token);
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
        const sockaddr_un address = socketAddress(path);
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

// The processor time a process has used so far, in clock ticks; none
// once it has ended.
std::optional<long> ticksOf(pid_t process)
{
    // utime and stime, the 14th and 15th fields.
    constexpr std::size_t kUserTime = 14 - 3;
    constexpr std::size_t kSystemTime = 15 - 3;
    const std::vector<std::string> fields = statFields("/proc/" + std::to_string(process));
    if (fields.size() <= kSystemTime) {
        return std::nullopt;
    }
    return std::strtol(fields[kUserTime].c_str(), nullptr, 10) +
           std::strtol(fields[kSystemTime].c_str(), nullptr, 10);
}

// How many clock ticks `process` uses in a second; none where it ended meanwhile.
std::optional<long> ticksInASecond(pid_t process)
{
    const std::optional<long> before = ticksOf(process);
    std::this_thread::sleep_for(std::chrono::seconds{1});
    const std::optional<long> after = ticksOf(process);
    return before && after ? std::optional{*after - *before} : std::nullopt;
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
        if (const std::optional<pid_t> waiting = firstStart()) {
            ticks = ticksInASecond(*waiting);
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

// The first start's socket, once it is there; empty where none came in time.
fs::path reportSocketIn(const fs::path& runtime)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    while (std::chrono::steady_clock::now() < deadline) {
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator{runtime, error}) {
            if (fs::exists(entry.path() / "report")) {
                return entry.path() / "report";
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return {};
}

// A connection of this process's to `path` that sends nothing; -1 where
// none was made.
int silentConnection(const fs::path& path)
{
    const int connection = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const sockaddr_un address = socketAddress(path.string());
    if (connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        close(connection);
        return -1;
    }
    return connection;
}

// Out of descriptors while it waits, the first start can't take the
// connection that waits, and does not spin on it; given them back, it
// takes the true report, and one run asks.
TEST_F(FromFileManager, AFirstStartOutOfDescriptorsNeitherSpinsNorMissesTheReport)
{
    installEmulator("xterm");
    RunRequest request =
        started({{"SIDEPATCH_TEST_TERMINAL_LATE", "xterm"}, {"SIDEPATCH_TEST_TERMINAL_LATE_SECONDS", "4"}});
    std::optional<long> ticks;
    std::thread starver{[&] {
        const fs::path socket = reportSocketIn(runtime());
        // Starved only once the emulator runs, which needs descriptors to start.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
        while (std::chrono::steady_clock::now() < deadline &&
               (starts().empty() || starts().front().command.empty())) {
            std::this_thread::sleep_for(std::chrono::milliseconds{10});
        }
        const std::optional<pid_t> waiting = firstStart();
        if (socket.empty() || !waiting) {
            return;
        }
        rlimit before{};
        rlimit starved{};
        if (prlimit(*waiting, RLIMIT_NOFILE, nullptr, &before) != 0) {
            return;
        }
        starved = before;
        starved.rlim_cur = 3;
        prlimit(*waiting, RLIMIT_NOFILE, &starved, nullptr);
        const int queued = silentConnection(socket);
        ticks = ticksInASecond(*waiting);
        prlimit(*waiting, RLIMIT_NOFILE, &before, nullptr);
        close(queued);
    }};
    const RunResult first = run({}, "", request);
    starver.join();
    ASSERT_FALSE(first.timedOut) << first.waitRanOut;
    EXPECT_EQ(first.err, "");
    ASSERT_TRUE(ticks) << "the first start was not found waiting";
    EXPECT_LT(*ticks, 10) << "the first start spun while it waited";
    ASSERT_TRUE(waitForTheRunInside());
    EXPECT_EQ(asked(), std::vector<std::string>{"xterm"});
    expectPack(folder / "dpack_0.pak", patched(expected::kRomansRoster));
}

// A stream of silent connections of the player's own, more than the first
// start takes at once, just ahead of the true report: each has its second
// side by side with the others, so the report is answered in its time.
TEST_F(FromFileManager, SilentConnectionsOfItsOwnUserHoldTheFirstStartNoLonger)
{
    installEmulator("xterm");
    RunRequest request =
        started({{"SIDEPATCH_TEST_TERMINAL_LATE", "xterm"}, {"SIDEPATCH_TEST_TERMINAL_LATE_SECONDS", "2"}});
    std::vector<int> silent;
    std::optional<long> ticks;
    std::thread flood{[&] {
        const fs::path socket = reportSocketIn(runtime());
        for (int i = 0; i < 40 && !socket.empty(); ++i) {
            if (const int connection = silentConnection(socket); connection >= 0) {
                silent.push_back(connection);
            }
        }
        // While as many as it takes at once wait on it, it must not spin.
        if (const std::optional<pid_t> waiting = firstStart(); waiting && !silent.empty()) {
            ticks = ticksInASecond(*waiting);
        }
    }};
    const auto before = std::chrono::steady_clock::now();
    const RunResult first = run({}, "", request);
    const auto took = std::chrono::steady_clock::now() - before;
    flood.join();
    for (const int connection : silent) {
        close(connection);
    }
    ASSERT_FALSE(first.timedOut) << first.waitRanOut;
    EXPECT_EQ(first.err, "");
    EXPECT_FALSE(silent.empty());
    ASSERT_TRUE(ticks) << "the first start was not found waiting";
    EXPECT_LT(*ticks, 10) << "the first start spun while connections waited";
    // One connection after another, a second each, would take 40.
    EXPECT_LT(took, std::chrono::seconds{15});
    ASSERT_TRUE(waitForTheRunInside());
    EXPECT_EQ(asked(), std::vector<std::string>{"xterm"});
    expectPack(folder / "dpack_0.pak", patched(expected::kRomansRoster));
}

// A socket at the mark's path whose queue is full, as another's that
// never takes a connection: the start inside gives up within its limit,
// says it can't reach its first start, and asks nothing.
TEST_F(FromFileManager, AStartInsideGivesUpOnAFullQueueInItsTime)
{
    const fs::path place = runtime() / "sidepatch-full";
    fs::create_directory(place);
    fs::permissions(place, fs::perms::owner_all);
    const std::string path = (place / "report").string();
    const int listening = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    const sockaddr_un address = socketAddress(path);
    ASSERT_EQ(bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listening, 0), 0);
    std::vector<int> filling;
    for (;;) {
        const int connection = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            close(connection);
            break;
        }
        filling.push_back(connection);
    }
    RunRequest request = started();
    request.onTerminal = true;
    request.steps = {{.after = "continue . . . ", .keys = "x"}};
    request.timeout = std::chrono::seconds{20};
    const RunResult result = run(
        {std::string{kMarkOption}, folder.path().string(), path, std::string(32, 'e') + "-0"}, "", request);
    for (const int connection : filling) {
        close(connection);
    }
    close(listening);
    ASSERT_FALSE(result.timedOut) << result.waitRanOut;
    EXPECT_EQ(result.out, withEol(askedNothing(kFirstStartUnreached), "\r\n"));
    expectPack(folder / "dpack_0.pak", originalPack());
}

}  // namespace
}  // namespace e2e
