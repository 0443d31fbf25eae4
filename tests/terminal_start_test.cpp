/*
 * Checks when a start from the desktop opens a terminal of its own, and which command line it then
 * runs. The tables feed opensTerminal and secondStartCommand one start at a time, while the
 * quoting test sends its words through a real /bin/sh and compares what comes back. The last tests
 * fix how a command is handed to an emulator, either as one quoted string or as separate
 * arguments. No state passes between the tests.
 */
#include "terminal_start.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct OpenCase {
    // Becomes the last part of the test's name, so it must be unique in its suite and hold no
    // spaces or dashes.
    const char* name;
    // Indexed by stream number: 0 for input, 1 for output, 2 for error.
    std::array<bool, 3> streamsOnTerminal;
    StartEnvironment environment;
    bool opens;
};

// GoogleTest finds this by the argument's type and prints the case by name in its messages, rather
// than as raw bytes.
void PrintTo(const OpenCase& c, std::ostream* os)
{
    *os << c.name;
}

class OpensTerminal : public testing::TestWithParam<OpenCase> {};

TEST_P(OpensTerminal, OnlyWithNoTerminalInADesktopSessionAndUnmarked)
{
    EXPECT_EQ(opensTerminal(GetParam().streamsOnTerminal, GetParam().environment), GetParam().opens);
}

constexpr std::array<bool, 3> kNone{false, false, false};

// Empty and absent differ from field to field. An empty display counts as none, and an empty
// noTerminal, like "0", still lets the terminal open, but secondStart stops it merely by being
// set, even to an empty string.
INSTANTIATE_TEST_SUITE_P(
    Starts, OpensTerminal,
    testing::Values(OpenCase{"FileManagerOnX", kNone, {.display = ":0"}, true},
                    OpenCase{"FileManagerOnWayland", kNone, {.waylandDisplay = "wayland-0"}, true},
                    OpenCase{"InputOnATerminal", {true, false, false}, {.display = ":0"}, false},
                    OpenCase{"OutputOnATerminal", {false, true, false}, {.display = ":0"}, false},
                    OpenCase{"ErrorOnATerminal", {false, false, true}, {.display = ":0"}, false},
                    OpenCase{"NoDisplay", kNone, {}, false},
                    OpenCase{"EmptyDisplays", kNone, {.display = "", .waylandDisplay = ""}, false},
                    OpenCase{"TheStartInside", kNone, {.display = ":0", .secondStart = "/games/demo"}, false},
                    OpenCase{"TheStartInsideMarkedEmpty", kNone, {.display = ":0", .secondStart = ""}, false},
                    OpenCase{"AskedByAScript", kNone, {.display = ":0", .noTerminal = "1"}, false},
                    OpenCase{"AskedWithAnyWord", kNone, {.display = ":0", .noTerminal = "yes"}, false},
                    OpenCase{"KeptByZero", kNone, {.display = ":0", .noTerminal = "0"}, true},
                    OpenCase{"KeptByEmpty", kNone, {.display = ":0", .noTerminal = ""}, true}),
    [](const auto& param) { return param.param.name; });

// What a POSIX shell makes of the quoted string: the words again, nothing
// expanded, whatever they hold.
std::vector<std::string> splitByShell(const std::string& line)
{
    // The line goes in unquoted, so the shell parses it as source. Each word comes back ended by a
    // null byte, which no shell word can hold, so empty words and words with line breaks stay
    // distinct.
    const std::string script = "for word in " + line + "; do printf '%s\\0' \"$word\"; done";
    std::vector<std::string> words;
    // popen already runs its command through a shell, so the script is quoted once more to reach
    // the inner sh as a single argument. The function under test therefore does its work at both
    // levels.
    std::FILE* shell = popen(("/bin/sh -c " + shellQuoted(std::vector<std::string>{script})).c_str(), "r");
    if (shell == nullptr) {
        // No words come back, so the caller's comparison fails rather than passing unnoticed.
        return words;
    }
    std::string word;
    // Kept as an int so that EOF stays apart from a byte of 0xFF.
    for (int c = std::fgetc(shell); c != EOF; c = std::fgetc(shell)) {
        if (c == '\0') {
            words.push_back(word);
            word.clear();
        } else {
            word += static_cast<char>(c);
        }
    }
    pclose(shell);
    return words;
}

TEST(ShellQuoted, SplitsBackIntoTheSameWords)
{
    // Each word breaks a different weak quoting: spaces, a single quote inside or alone,
    // expansions, an empty word, a file pattern and a line break.
    const std::vector<std::string> words{
        "/home/deck/.local/share/Steam/steamapps/common/Korvane Demo/sidepatch",
        "it's",
        "$HOME `id` \"quoted\" \\ back",
        "",
        "'",
        "*.pak",
        "line\nend"};
    EXPECT_EQ(splitByShell(shellQuoted(words)), words);
}

struct SecondStartCase {
    const char* name;
    const char* tool;
    std::vector<std::string> command;
};

void PrintTo(const SecondStartCase& c, std::ostream* os)
{
    *os << c.name;
}

class SecondStartCommand : public testing::TestWithParam<SecondStartCase> {};

TEST_P(SecondStartCommand, CarriesTheMarksUnlessEnvWouldMistakeTheTool)
{
    // The equals sign here is harmless: env stops reading assignments at the first word without
    // one, which is the tool, and passes on the rest untouched.
    const std::vector<std::string> arguments{"it's a=b.pak", ""};
    EXPECT_EQ(secondStartCommand(GetParam().tool, arguments, "/games/Korvane Demo", "0001f"),
              GetParam().command);
}

// With "/games/a=b/sidepatch" as the tool, env would set a variable and look for its program in
// the next word. That command therefore starts the tool directly and carries neither of the two
// variables.
INSTANTIATE_TEST_SUITE_P(
    Tools, SecondStartCommand,
    testing::Values(SecondStartCase{"UnderEnv",
                                    "/games/Korvane Demo/sidepatch",
                                    {"/usr/bin/env", "SIDEPATCH_SECOND_START=/games/Korvane Demo",
                                     "SIDEPATCH_SECOND_START_REPORT=0001f", "/games/Korvane Demo/sidepatch",
                                     "it's a=b.pak", ""}},
                    SecondStartCase{"BareWithAnEqualsSignInItsPath",
                                    "/games/a=b/sidepatch",
                                    {"/games/a=b/sidepatch", "it's a=b.pak", ""}}),
    [](const auto& param) { return param.param.name; });

TEST(EmulatorCommandLine, GivesACommandStringWholeInItsOption)
{
    // Option and command share one argument. The words are quoted for a shell and joined by a
    // space, so it's.pak becomes 'it'\''s.pak': close the quotes, add an escaped quote, open them
    // again.
    const TerminalEmulator lxterminal{"lxterminal", "--command=", CommandForm::CommandString};
    const std::vector<std::string> command{"/a b/sidepatch", "it's.pak"};
    EXPECT_EQ(emulatorCommandLine(lxterminal, command),
              (std::vector<std::string>{"lxterminal", "--command='/a b/sidepatch' 'it'\\''s.pak'"}));
}

TEST(EmulatorCommandLine, GivesArgumentsAsTheyAreAfterTheOption)
{
    // No shell reads these words, so they stay unquoted and the empty one is kept. An empty
    // option, as for kitty, adds no argument of its own.
    const TerminalEmulator konsole{"konsole", "-e", CommandForm::Arguments};
    const TerminalEmulator kitty{"kitty", "", CommandForm::Arguments};
    const std::vector<std::string> command{"/a b/sidepatch", "it's.pak", ""};
    EXPECT_EQ(emulatorCommandLine(konsole, command),
              (std::vector<std::string>{"konsole", "-e", "/a b/sidepatch", "it's.pak", ""}));
    EXPECT_EQ(emulatorCommandLine(kitty, command),
              (std::vector<std::string>{"kitty", "/a b/sidepatch", "it's.pak", ""}));
}

}  // namespace
