#pragma once

// Runs a program the way a player's shell or launcher would, and collects
// what it prints.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

enum class StandardInput { Text, NullDevice, Closed };

// Keys typed at the terminal once the program has shown `after`.
struct Keystrokes {
    std::string after;
    std::string keys;
};

struct RunRequest {
    std::vector<std::string> command;  // program and arguments
    std::filesystem::path workingFolder;
    StandardInput input = StandardInput::Text;
    std::string inputText;  // with StandardInput::Text; the pipe closes after it
    bool closeStandardOutput = false;
    std::optional<uid_t> user;                        // run as this user and its group
    std::optional<std::uint64_t> fileSizeLimitBytes;  // writes past it fail
    bool onTerminal = false;                          // standard streams on a pseudo-terminal
    std::vector<Keystrokes> typing;                   // on a terminal, in this order
    std::chrono::seconds timeout{60};
};

struct RunResult {
    std::string out;  // on a terminal: everything the terminal showed
    std::string err;
    std::optional<int> exitStatus;  // absent when ended by a signal or the timeout
    std::optional<int> signal;
    bool timedOut = false;
    std::optional<unsigned> terminalLocalModesAfter;  // the terminal's c_lflag once the program is gone
};

RunResult runProcess(const RunRequest& request);

}  // namespace testing_support
