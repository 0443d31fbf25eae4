// End-to-end: side files of every length, packs the plan does not fit, and a read-only pack.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {
namespace {

// Puts a side file or a pack of a chosen size, or a write-protected pack, into the player's
// folder, runs the tool with a scripted menu answer, then compares what it printed and the bytes
// left in the pack. The two parameterized fixtures take their sizes from the
// INSTANTIATE_TEST_SUITE_P that follows each test. Inputs have to be on disk before run, since the
// pack is read back only afterwards.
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
    // The length must not exceed the original pack's size, or this iterator would pass its end,
    // which is undefined behaviour.
    const auto end = originalPack().begin() + static_cast<std::ptrdiff_t>(GetParam().lengthBytes);
    const standin::Bytes pack(originalPack().begin(), end);
    standin::writeFile(folder / "dpack_0.pak", pack);
    const RunResult result = run({}, "2\n");
    if (GetParam().patched) {
        expectDialogue(result, success("dpack_0.pak"));
        expectPack(folder / "dpack_0.pak", expected::patched(pack, expected::kRomansRoster, sideFile()));
    } else {
        expectDialogue(result, std::string{kBanner} + tooShort("dpack_0.pak") + "\n");
        expectPack(folder / "dpack_0.pak", pack);
    }
}

// The two lengths sit on either side of the limit: a pack of exactly kPatchEnd bytes is patched,
// one byte less is refused.
INSTANTIATE_TEST_SUITE_P(AtThePlansEnd, PackLength,
                         testing::Values(PackLengthCase{"OneByteShort", kPatchEnd - 1, false},
                                         PackLengthCase{"EndingWithThePatch", kPatchEnd, true}),
                         [](const auto& param) { return param.param.name; });

TEST_F(PlayerFolder, ReadOnlyPackIsReportedAndLeftUnchanged)
{
    if (!tool.native) {
        GTEST_SKIP() << "needs the tool to run as another user of this machine";
    }
    // With no option given, permissions replaces the whole mode, so the owner loses write access
    // too.
    fs::permissions(folder / "dpack_0.pak",
                    fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Root ignores these permission bits, so the run has to be made as an ordinary user for the
    // open to fail.
    const RunResult result = run({}, "2\n", asPlayer());
    expectDialogue(result, afterPrompt("\n" + cannotOpenForWriting("dpack_0.pak") + "\n" +
                                       std::string{kNativeUnwritableAdvice} + "\n"));
    expectPack(folder / "dpack_0.pak", originalPack());
}

}  // namespace
}  // namespace e2e
