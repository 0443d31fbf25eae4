// End-to-end: the side the entry selects, input that ends or can't be read, and console text kept
// out of the pack.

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
    expectDialogue(run({}, "", request), afterPrompt("\n" + choiceUnread("dpack_0.pak") + "\n"));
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

    const std::string said =
        withEol(streamLeadsIntoPack(c.outputInto ? "output" : "error", "dpack_0.pak") + "\n", tool.eol);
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

// A stream that can't be looked at may lead into the pack: the run is
// refused as for one that does, in words of its own.
TEST_F(PlayerFolder, OutputThatCantBeLookedAtIsTakenToLeadIntoThePack)
{
    if (!tool.native) {
        GTEST_SKIP() << "strace makes the Linux tool's look at its output fail";
    }
    RunRequest request;
    // The tool looks twice at the pack it opened, then at standard output,
    // which leads there too.
    request.command = {"sh", "-c", "exec \"$@\" >>dpack_0.pak", "sh"};
    const std::vector<std::string> tracedTool =
        traced(folder / "dpack_0.pak", {"newfstatat:error=EIO:when=3"}, command_);
    request.command.insert(request.command.end(), tracedTool.begin(), tracedTool.end());
    const RunResult result = run({}, "2\n", request);
    ASSERT_FALSE(result.timedOut) << result.waitRanOut;
    EXPECT_EQ(result.exitStatus, 0);
    expectPack(folder / "dpack_0.pak", originalPack());
    const std::string said = streamUnlookable("output", "dpack_0.pak") + "\n";
    EXPECT_EQ(result.err.substr(0, said.size()), said);
}

}  // namespace
}  // namespace e2e
