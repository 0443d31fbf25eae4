// End-to-end: a write that fails, and what the tool says of the pack after each fault.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {
namespace {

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

constexpr char kPack[] = "dpack_0.pak";

INSTANTIATE_TEST_SUITE_P(
    Faults, TracedFault,
    testing::Values(
        // The third write fails, and so does every write after it: the
        // first of those puts the second stretch back.
        TracedFaultCase{"PuttingBackFailsToo",
                        {"pwrite64:error=ENOSPC:when=3+"},
                        writtenThenClosed(kPack, writeFailedNotWhole(kPack), kNotWhole),
                        [] {
                            std::vector<expected::Write> firstTwo =
                                expected::writes(expected::kRomansRoster, sideFile());
                            firstTwo.resize(2);
                            return expected::apply(originalPack(), firstTwo);
                        }},
        // Reads 1 to 5 keep the old bytes; nothing is written after one fails.
        TracedFaultCase{"OldBytesUnreadable",
                        {"pread64:error=EIO:when=3"},
                        writtenThenClosed(kPack, readFailed(kPack), kDone),
                        [] { return originalPack(); }},
        // An interrupted read or write is made again, not taken for a failure.
        TracedFaultCase{
            "ReadInterrupted",
            {"pread64:error=EINTR:when=2"},
            success(kPack),
            [] { return expected::patched(originalPack(), expected::kRomansRoster, sideFile()); }},
        TracedFaultCase{
            "WriteInterrupted",
            {"pwrite64:error=EINTR:when=2"},
            success(kPack),
            [] { return expected::patched(originalPack(), expected::kRomansRoster, sideFile()); }},
        // The pack is measured four times: at the probe's open and by the
        // probe, at the open for writing, and after the sync. A size that
        // can't be told is never a short pack.
        TracedFaultCase{"ProbeOpenUnmeasured",
                        {"newfstatat:error=EIO:when=1"},
                        cannotOpen(kPack),
                        [] { return originalPack(); }},
        TracedFaultCase{"ProbeUnmeasured",
                        {"newfstatat:error=EIO:when=2"},
                        cannotOpen(kPack),
                        [] { return originalPack(); }},
        TracedFaultCase{"OpenForWritingUnmeasured",
                        {"newfstatat:error=EIO:when=3"},
                        afterPrompt("\n" + failedToOpen(kPack) + "\n"),
                        [] { return originalPack(); }},
        TracedFaultCase{
            "UnmeasuredAfterTheSync",
            {"newfstatat:error=EIO:when=4"},
            writtenThenClosed(kPack, kDone, closeFailedPartly(kPack)),
            [] { return expected::patched(originalPack(), expected::kRomansRoster, sideFile()); }},
        // An interrupted sync is made again.
        TracedFaultCase{"SyncInterrupted", {"fsync:error=EINTR:when=1"}, success(kPack), patchedForRomans},
        // The name check after the sync is the fifth look: one that can't
        // look says what is known, and a link loop in the pack's place is
        // another file in it.
        TracedFaultCase{"NameUnlookable",
                        {"newfstatat:error=EACCES:when=5"},
                        writtenThenClosed(kPack, kDone, lookUpFailed(kPack, "Romans")),
                        patchedForRomans},
        TracedFaultCase{"NameLoopsRound",
                        {"newfstatat:error=ELOOP:when=5"},
                        writtenThenClosed(kPack, kDone, closeFailedReplaced(kPack)),
                        patchedForRomans},
        // Nothing was written: whatever fails at the close, none of the
        // patch is in the pack.
        TracedFaultCase{"UnreadableThenSyncFails",
                        {"pread64:error=EIO:when=1", "fsync:error=EIO"},
                        writtenThenClosed(kPack, readFailed(kPack), closeFailedUnchanged(kPack)),
                        originalPack},
        TracedFaultCase{"UnreadableThenUnmeasured",
                        {"pread64:error=EIO:when=1", "newfstatat:error=EIO:when=4"},
                        writtenThenClosed(kPack, readFailed(kPack), closeFailedUntold(kPack)),
                        originalPack},
        TracedFaultCase{"UnreadableThenNameUnlookable",
                        {"pread64:error=EIO:when=1", "newfstatat:error=EACCES:when=5"},
                        writtenThenClosed(kPack, readFailed(kPack), kDone),
                        originalPack},
        TracedFaultCase{"UnreadableThenCloseFails",
                        {"pread64:error=EIO:when=1", "close:error=EIO:when=2"},
                        writtenThenClosed(kPack, readFailed(kPack), closeFailedUnchanged(kPack)),
                        originalPack},
        TracedFaultCase{"PutBackThenCloseFails",
                        {"pwrite64:error=ENOSPC:when=2", "close:error=EIO:when=2"},
                        writtenThenClosed(kPack, writeFailedPutBack(kPack), closeFailedUnchanged(kPack)),
                        originalPack},
        // Putting back fails, and the stretches read back tell what the
        // pack holds: on a pack patched for the other side, where only the
        // roster went in, the patch whole; where the one write that went in
        // changed nothing, the pack as it was.
        TracedFaultCase{"PutBackFailsOnAPackPatchedForTheOtherSide",
                        {"pwrite64:error=ENOSPC:when=2+"},
                        writtenThenClosed(kPack, writeFailedLeftPatched(kPack, "Romans"), kDone),
                        patchedForRomans,
                        [] { return expected::patched(originalPack(), expected::kGaulsRoster, sideFile()); }},
        // A pack patched for the same side before: the writes carried its
        // own bytes, so it is unchanged, whatever the read-back's sync and
        // the close's say.
        TracedFaultCase{"PutBackAndItsSyncFailOnAPackPatchedForTheSameSide",
                        {"pwrite64:error=ENOSPC:when=2+", "fsync:error=EIO"},
                        writtenThenClosed(kPack, writeFailedPutBack(kPack), closeFailedUnchanged(kPack)),
                        patchedForRomans,
                        patchedForRomans},
        TracedFaultCase{"PutBackSyncFailsOnAPackPatchedForTheSameSide",
                        {"pwrite64:error=ENOSPC:when=2+", "fsync:error=EIO:when=1"},
                        writtenThenClosed(kPack, writeFailedPutBack(kPack), kDone),
                        patchedForRomans,
                        patchedForRomans},
        TracedFaultCase{"PutBackFailsWhereNothingChanged",
                        {"pwrite64:error=ENOSPC:when=2+"},
                        writtenThenClosed(kPack, writeFailedPutBack(kPack), kDone),
                        romansRosterOnly,
                        romansRosterOnly}),
    [](const auto& param) { return param.param.name; });

// Watches `pack` from a thread of its own, for at most 30 seconds, and
// does `act` as soon as what it holds is `ready`: with strace holding the
// next call back, that lands in the middle of the run.

}  // namespace
}  // namespace e2e
