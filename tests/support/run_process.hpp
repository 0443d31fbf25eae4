#pragma once

// Runs a program the way a player's shell or launcher would, and collects
// what it prints.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// Text comes through a pipe; the others are what a launcher may hand over:
// the null device, nothing, the null device opened for writing only, and a
// folder.
enum class StandardInput { Text, NullDevice, Closed, WriteOnly, Folder };

// What the runner does once the program has shown `after`, in this order:
// its own action (cutting the pack short while the prompt waits, say), the
// keys typed at the terminal or into the input pipe, a signal sent.
struct Step {
    std::string after{};
    std::string keys{};
    std::function<void()> action{};
    int signal = 0;
};

struct RunRequest {
    std::vector<std::string> command;  // program and arguments
    std::filesystem::path workingFolder;
    StandardInput input = StandardInput::Text;
    std::string inputText;          // with StandardInput::Text, given at the start
    bool nonBlockingInput = false;  // the input pipe left non-blocking, as a launcher may leave it
    bool closeStandardOutput = false;
    std::optional<uid_t> user;                        // run as this user and its group
    std::optional<std::uint64_t> fileSizeLimitBytes;  // writes past it fail, or raise SIGXFSZ
    // SIGXFSZ ignored, for programs that can't do that themselves (Windows
    // ones under Wine), so that a write past the limit fails instead.
    bool ignoreFileSizeSignal = false;
    bool onTerminal = false;  // standard input and output on a pseudo-terminal
    // Otherwise, only this one of the three standard streams (0, 1 or 2) on
    // a pseudo-terminal: the keys of the steps are typed there for 0, what
    // is shown there is read for 1 or 2.
    std::optional<int> soleTerminalStream;
    // Set to a value, or removed where none, in the program's environment.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    // In this order; on a pipe, its input closes after the last one.
    std::vector<Step> steps;
    std::chrono::seconds timeout{60};  // for the program to exit
    // Once it has exited, for its output to end: a process it left behind
    // (Wine's services, say) may hold the pipes open long after.
    std::chrono::milliseconds outputGrace{2000};
};

struct RunResult {
    std::string out;  // on a terminal: everything the terminal showed
    std::string err;
    std::optional<int> exitStatus;  // absent when ended by a signal or the timeout
    std::optional<int> signal;
    bool timedOut = false;  // the program had not exited by the time-out, and was killed
    // Which wait ran out, in words for a failure message; empty when none did.
    std::string waitRanOut;
    std::optional<unsigned> terminalLocalModesAfter;  // the terminal's c_lflag once the program is gone
    std::size_t stepsWhileRunning = 0;                // steps taken before the program had ended
};

RunResult runProcess(const RunRequest& request);

}  // namespace testing_support
