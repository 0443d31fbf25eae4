// End-to-end: the pack cut, swapped or moved by another program while the tool writes it, and the
// least calls a run makes on the pack.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace e2e {
namespace {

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
    expectDialogue(result, writtenThenClosed("dpack_0.pak", kDone, closeFailedPartly("dpack_0.pak")));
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
    expectDialogue(result, writtenThenClosed("dpack_0.pak", kDone, closeFailedReplaced("dpack_0.pak")));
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
    expectDialogue(result, writtenThenClosed("dpack_0.pak", kDone, closeFailedReplaced("dpack_0.pak")));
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

}  // namespace
}  // namespace e2e
