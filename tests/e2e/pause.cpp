// End-to-end: the closing pause at a terminal, and how it ends.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <termios.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {
namespace {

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
    const std::string shown = afterPrompt("2\n\n" + writingTo("dpack_0.pak") + std::string{kDone} + "\n" +
                                          std::string{kCleaningUp} + std::string{kDone} + "\n") +
                              std::string{kNativePause} + GetParam().shownAfterThePause;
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

}  // namespace
}  // namespace e2e
