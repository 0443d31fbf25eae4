/*
 * Checks how a tool started without a terminal gets itself one: when it opens a terminal, how the
 * command is worded for each emulator, how the second start is marked and reports back, and what
 * message programs are given. Most tests run over tables of cases, each with its expected result
 * written out in full. The quoting is also checked against a real shell, by having /bin/sh take
 * the quoted line apart again. Nothing here starts an emulator or a message program; only their
 * command lines are compared.
 */
#include "terminal_start.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The streams are in descriptor order: input, output, error. `marked` tells that this is already
// the start inside an opened terminal, which must not open another.
struct OpenCase {
    const char* name;
    std::array<bool, 3> streamsOnTerminal;
    StartEnvironment environment;
    bool opens;
    bool marked = false;
};

// GoogleTest finds this by the type of its argument and shows the name in a failure, where it
// would otherwise dump the bytes of the struct. The other PrintTo functions below serve the same
// end.
void PrintTo(const OpenCase& c, std::ostream* os)
{
    *os << c.name;
}

class OpensTerminal : public testing::TestWithParam<OpenCase> {};

TEST_P(OpensTerminal, OnlyWithNoTerminalInADesktopSessionAndUnmarked)
{
    EXPECT_EQ(opensTerminal(GetParam().streamsOnTerminal, GetParam().environment, GetParam().marked),
              GetParam().opens);
}

constexpr std::array<bool, 3> kNone{false, false, false};

// The refused cases that have a display each change one thing in FileManagerOnX, so a failure
// points at one rule. An empty display counts as none. A noTerminal that is empty or "0" does not
// stop the terminal, while "1" and "yes" both do.
INSTANTIATE_TEST_SUITE_P(
    Starts, OpensTerminal,
    testing::Values(OpenCase{"FileManagerOnX", kNone, {.display = ":0"}, true},
                    OpenCase{"FileManagerOnWayland", kNone, {.waylandDisplay = "wayland-0"}, true},
                    OpenCase{"InputOnATerminal", {true, false, false}, {.display = ":0"}, false},
                    OpenCase{"OutputOnATerminal", {false, true, false}, {.display = ":0"}, false},
                    OpenCase{"ErrorOnATerminal", {false, false, true}, {.display = ":0"}, false},
                    OpenCase{"NoDisplay", kNone, {}, false},
                    OpenCase{"EmptyDisplays", kNone, {.display = "", .waylandDisplay = ""}, false},
                    OpenCase{"TheStartInside", kNone, {.display = ":0"}, false, true},
                    OpenCase{"AskedByAScript", kNone, {.display = ":0", .noTerminal = "1"}, false},
                    OpenCase{"AskedWithAnyWord", kNone, {.display = ":0", .noTerminal = "yes"}, false},
                    OpenCase{"KeptByZero", kNone, {.display = ":0", .noTerminal = "0"}, true},
                    OpenCase{"KeptByEmpty", kNone, {.display = ":0", .noTerminal = ""}, true}),
    [](const auto& param) { return param.param.name; });

// What a POSIX shell makes of the quoted string: the words again, nothing
// expanded, whatever they hold.
std::vector<std::string> splitByShell(const std::string& line)
{
    // Each word comes back ended by a NUL, the one byte no argument can hold, since the words may
    // contain spaces and line breaks themselves. An empty word is then a lone NUL and is not lost.
    const std::string script = "for word in " + line + "; do printf '%s\\0' \"$word\"; done";
    std::vector<std::string> words;
    // popen runs its string through a shell of its own, so the script is quoted once more to reach
    // the inner shell unchanged. The quoting is thus put to use twice.
    std::FILE* shell = popen(("/bin/sh -c " + shellQuoted(std::vector<std::string>{script})).c_str(), "r");
    if (shell == nullptr) {
        // An empty list differs from the words expected, so a shell that cannot be started fails
        // the test.
        return words;
    }
    std::string word;
    // `c` is an int so that EOF stays apart from every byte value.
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
    // Each word holds something a shell would act on if it were left bare: spaces, quotes, a
    // variable, a command substitution, a backslash, a file pattern, a line break. A bare empty
    // word would vanish altogether.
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

TEST(SecondStartCommand, PutsTheToolFirstThenTheMarkThenTheArguments)
{
    // The result is a list of words and not a shell line, so spaces, the quote and "=" pass
    // through unquoted, and the empty last argument keeps its place.
    const std::vector<std::string> arguments{"it's a=b.pak", ""};
    const SecondStartMark mark{"/games/Korvane Demo", "/run/user/1000/sidepatch-4f/report", "4f-2"};
    EXPECT_EQ(
        secondStartCommand("/games/a=b c/sidepatch", arguments, mark),
        (std::vector<std::string>{"/games/a=b c/sidepatch", "--sidepatch-second-start", "/games/Korvane Demo",
                                  "/run/user/1000/sidepatch-4f/report", "4f-2", "it's a=b.pak", ""}));
}

// `words` counts the mark's words after the program's name: the option and up to three values, so
// 4 for a whole mark, 2 when only the folder follows and 1 for the option alone. `mark` is set
// only for a whole one, while `marked` is true for a cut one too.
struct MarkCase {
    const char* name;
    std::vector<std::string> commandLine;
    bool marked;
    std::optional<SecondStartMark> mark;
    int words;
};

void PrintTo(const MarkCase& c, std::ostream* os)
{
    *os << c.name;
}

class SecondStartMarkIn : public testing::TestWithParam<MarkCase> {};

// The mark's words, however few, are the start's own: never a pack's name.
TEST_P(SecondStartMarkIn, TakesTheMarksWordsOnlyAtTheHead)
{
    // A copy, because argv needs writable characters. The pointers stay good as long as `words` is
    // not changed after this.
    std::vector<std::string> words = GetParam().commandLine;
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    // The list ends with a null pointer, as main's does, and the count passed leaves it out.
    argv.push_back(nullptr);
    const MarkedCommandLine found = secondStartMarkIn(static_cast<int>(words.size()), argv.data());
    EXPECT_EQ(found.marked, GetParam().marked);
    EXPECT_EQ(found.words, GetParam().words);
    // Has to be an ASSERT: the block below reads the expected mark too, which is only there if
    // both agree.
    ASSERT_EQ(found.mark.has_value(), GetParam().mark.has_value());
    if (found.mark) {
        EXPECT_EQ(found.mark->folder, GetParam().mark->folder);
        EXPECT_EQ(found.mark->report, GetParam().mark->report);
        EXPECT_EQ(found.mark->token, GetParam().mark->token);
    }
}

// WithThePackAfter still gives 4, so x.pak stays outside the mark. In LaterOnTheLine the option
// comes after a pack and is an ordinary argument, with nothing counted.
INSTANTIATE_TEST_SUITE_P(
    CommandLines, SecondStartMarkIn,
    testing::Values(
        MarkCase{"None", {"sidepatch"}, false, std::nullopt, 0},
        MarkCase{"APack", {"sidepatch", "game/dpack_0.pak"}, false, std::nullopt, 0},
        MarkCase{"Whole",
                 {"sidepatch", "--sidepatch-second-start", "/a b", "/run/r", "t-0"},
                 true,
                 SecondStartMark{"/a b", "/run/r", "t-0"},
                 4},
        MarkCase{"WithThePackAfter",
                 {"sidepatch", "--sidepatch-second-start", "/a", "/run/r", "t-1", "x.pak"},
                 true,
                 SecondStartMark{"/a", "/run/r", "t-1"},
                 4},
        MarkCase{"CutShort", {"sidepatch", "--sidepatch-second-start", "/other/demo"}, true, std::nullopt, 2},
        MarkCase{"TheOptionAlone", {"sidepatch", "--sidepatch-second-start"}, true, std::nullopt, 1},
        MarkCase{"LaterOnTheLine",
                 {"sidepatch", "x.pak", "--sidepatch-second-start", "/a", "/r", "t"},
                 false,
                 std::nullopt,
                 0}),
    [](const auto& param) { return param.param.name; });

// An emulator, made of its program, options and command form, with the whole command line expected
// when it is to run kCommand.
struct FormCase {
    const char* name;
    TerminalEmulator emulator;
    std::vector<std::string> line;  // after the command's words, where they come last
};

void PrintTo(const FormCase& c, std::ostream* os)
{
    *os << c.name;
}

class EmulatorCommandLine : public testing::TestWithParam<FormCase> {};

// A space, a quote and an empty word: what a form loses first if it joins or splits words wrongly.
// It holds no dollar sign, which two of the forms refuse.
const std::vector<std::string> kCommand{"/a b/sidepatch", "it's.pak", ""};

TEST_P(EmulatorCommandLine, GivesTheCommandInTheEmulatorsOwnForm)
{
    // The function returns an optional, so a refusal also fails this comparison.
    EXPECT_EQ(emulatorCommandLine(GetParam().emulator, kCommand), GetParam().line);
}

// Options are split at their spaces, so "start --always-new-process --" becomes three words, and
// empty options add none. A command string is one word, joined to "--command=" but separate after
// "-e"; in it, 'it'\''s.pak' closes the quotes, adds an escaped quote and opens them again.
// Through a shell, $0 is the tool and "$@" the rest, so exec gets the words unchanged.
INSTANTIATE_TEST_SUITE_P(
    Forms, EmulatorCommandLine,
    testing::Values(FormCase{"ArgumentsAfterTheOption",
                             {"xterm", "-e", CommandForm::Arguments},
                             {"xterm", "-e", "/a b/sidepatch", "it's.pak", ""}},
                    FormCase{"ArgumentsAlone",
                             {"kitty", "", CommandForm::Arguments},
                             {"kitty", "/a b/sidepatch", "it's.pak", ""}},
                    FormCase{
                        "ArgumentsAfterSeveralOptions",
                        {"wezterm", "start --always-new-process --", CommandForm::Arguments},
                        {"wezterm", "start", "--always-new-process", "--", "/a b/sidepatch", "it's.pak", ""}},
                    FormCase{"StringJoinedToItsOption",
                             {"lxterminal", "--command=", CommandForm::CommandString},
                             {"lxterminal", "--command='/a b/sidepatch' 'it'\\''s.pak' ''"}},
                    FormCase{"StringAfterItsOption",
                             {"tilix", "-e", CommandForm::CommandString},
                             {"tilix", "-e", "'/a b/sidepatch' 'it'\\''s.pak' ''"}},
                    FormCase{"ArgumentsWithVariablesPutIn",
                             {"konsole", "-e", CommandForm::ArgumentsWithVariables},
                             {"konsole", "-e", "/a b/sidepatch", "it's.pak", ""}},
                    FormCase{"ThroughAShell",
                             {"qterminal", "-e", CommandForm::ThroughShell},
                             {"qterminal", "-e", "/bin/sh", "-c", "exec \"$0\" \"$@\"", "/a b/sidepatch",
                              "it's.pak", ""}}),
    [](const auto& param) { return param.param.name; });

// qterminal and konsole put in the variables of any '$NAME' they find,
// with no escape.
TEST(EmulatorCommandLineThroughAShell, RefusesAWordWithADollarSign)
{
    for (const TerminalEmulator& emulator :
         {TerminalEmulator{"qterminal", "-e", CommandForm::ThroughShell},
          TerminalEmulator{"konsole", "-e", CommandForm::ArgumentsWithVariables}}) {
        // The sign is tried in the program's path here and in a later argument below, since either
        // one must lead to the refusal.
        EXPECT_EQ(emulatorCommandLine(emulator, std::vector<std::string>{"/games/$HOME/sidepatch"}),
                  std::nullopt)
            << emulator.program;
        EXPECT_EQ(emulatorCommandLine(emulator, std::vector<std::string>{"/games/sidepatch", "$5.pak"}),
                  std::nullopt)
            << emulator.program;
    }
}

TEST(EmulatorCommandLine, EveryEmulatorKnownCarriesAPlainCommand)
{
    // Runs over the table itself, so an emulator added there is covered without a case of its own.
    // The ASSERT keeps a refusal from being dereferenced in the next line.
    for (const TerminalEmulator& emulator : kTerminalEmulators) {
        const auto line = emulatorCommandLine(emulator, kCommand, "/run/user/1000/sidepatch-0/run-0");
        ASSERT_TRUE(line) << emulator.program;
        EXPECT_EQ(line->front(), emulator.program);
    }
}

// `options` defaults to what most of the targets take, so only the exceptions spell it out.
struct AlternativeCase {
    const char* target;
    CommandForm form;
    const char* options = "-e";
};

void PrintTo(const AlternativeCase& c, std::ostream* os)
{
    *os << c.target;
}

class DebiansAlternative : public testing::TestWithParam<AlternativeCase> {};

TEST_P(DebiansAlternative, TakesTheFormOfTheEmulatorItLeadsTo)
{
    const TerminalEmulator alternative = debiansAlternative(GetParam().target);
    // The command still goes through the alternative's own name; the target only decides the
    // options and the form.
    EXPECT_EQ(alternative.program, "x-terminal-emulator");
    EXPECT_EQ(alternative.options, GetParam().options);
    EXPECT_EQ(alternative.form, GetParam().form);
}

// There is no name function here, because a path holds characters that a test name may not;
// GoogleTest numbers the cases instead.
INSTANTIATE_TEST_SUITE_P(
    Targets, DebiansAlternative,
    testing::Values(
        AlternativeCase{"/usr/bin/xterm", CommandForm::Arguments},
        AlternativeCase{"/usr/bin/xfce4-terminal.wrapper", CommandForm::Arguments, "-T sidepatch -e"},
        AlternativeCase{"/usr/bin/mate-terminal.wrapper", CommandForm::Arguments, "-T sidepatch -e"},
        AlternativeCase{"/usr/bin/terminator", CommandForm::Arguments},
        AlternativeCase{"/usr/bin/tilix.wrapper", CommandForm::CommandString},
        AlternativeCase{"/usr/bin/qterminal", CommandForm::ThroughShell},
        AlternativeCase{"/usr/bin/konsole", CommandForm::ArgumentsWithVariables}));

// `turn` is the number of the emulator being tried now, counted from 0, and `goneOn` tells that a
// start has already been told to go on.
struct ReportCase {
    const char* name;
    const char* report;
    int turn;
    ReportAnswer answer;
    bool goneOn = false;
};

void PrintTo(const ReportCase& c, std::ostream* os)
{
    *os << c.name;
}

class AnswerTo : public testing::TestWithParam<ReportCase> {};

TEST_P(AnswerTo, GoesOnOnlyForTheEmulatorTriedNow)
{
    // Shows how a report is built, the token, a dash and the turn, which the reports in the table
    // spell out by hand.
    EXPECT_EQ(turnToken("c0ffee", 2), "c0ffee-2");
    EXPECT_EQ(answerTo(GetParam().report, "c0ffee", GetParam().turn, GetParam().goneOn), GetParam().answer);
}

// In turn 2, "c0ffee-0" comes from an emulator already given up and is too late, while "c0ffee-3"
// names a turn not yet reached and is ignored. The turn must be written exactly as turnToken
// writes it, so "02" and "+2" do not pass for 2. A start that takes no part counts only in its own
// turn, and only before another was told to go on.
INSTANTIATE_TEST_SUITE_P(
    Reports, AnswerTo,
    testing::Values(ReportCase{"ThisTurn", "c0ffee-2", 2, ReportAnswer::GoOn},
                    ReportCase{"TheFirstTurn", "c0ffee-0", 0, ReportAnswer::GoOn},
                    ReportCase{"AnEarlierTurn", "c0ffee-0", 2, ReportAnswer::TooLate},
                    ReportCase{"ALaterTurn", "c0ffee-3", 2, ReportAnswer::Ignored},
                    ReportCase{"AnotherToken", "decade-2", 2, ReportAnswer::Ignored},
                    ReportCase{"TheTokenAlone", "c0ffee", 2, ReportAnswer::Ignored},
                    ReportCase{"NoTurn", "c0ffee-", 2, ReportAnswer::Ignored},
                    ReportCase{"ALeadingZero", "c0ffee-02", 2, ReportAnswer::Ignored},
                    ReportCase{"ASign", "c0ffee-+2", 2, ReportAnswer::Ignored},
                    ReportCase{"ANegativeTurn", "c0ffee--1", 2, ReportAnswer::Ignored},
                    ReportCase{"MoreAfter", "c0ffee-2x", 2, ReportAnswer::Ignored},
                    ReportCase{"Empty", "", 2, ReportAnswer::Ignored},
                    // Go on is said once: the same turn again is too late.
                    ReportCase{"ThisTurnOnceGoneOn", "c0ffee-2", 2, ReportAnswer::TooLate, true},
                    ReportCase{"NoPartNow", "c0ffee-2 takes no part", 2, ReportAnswer::NoPart},
                    ReportCase{"NoPartOfAnEarlierTurn", "c0ffee-1 takes no part", 2, ReportAnswer::Ignored},
                    ReportCase{"NoPartOnceGoneOn", "c0ffee-2 takes no part", 2, ReportAnswer::Ignored, true},
                    ReportCase{"NoPartWithAnotherToken", "decade-2 takes no part", 2, ReportAnswer::Ignored}),
    [](const auto& param) { return param.param.name; });

// xmessage and gxmessage show a line as it is, however long: the words
// come wrapped, with a word longer than a line kept whole.
TEST(MessageCommandLine, WrapsTheTextForThoseThatShowItOnOneLine)
{
    // The path has 93 characters, more than a line takes, so that it must stand on a line of its
    // own.
    const std::string path = "/home/player/" + std::string(80, 'x');
    const std::string text =
        "sidepatch was started without a terminal and could not open one, so nothing was "
        "patched: install a terminal in " +
        path + " now\nnext line";
    const std::vector<std::string> line = messageCommandLine(kMessagePrograms[4], text);
    // The tests pick programs by their place in kMessagePrograms: 0 is notify-send, 2 zenity and 4
    // xmessage. A change of order there shows up here.
    ASSERT_EQ(line.front(), "xmessage");
    // The first line has 67 characters, and " nothing" would make it 75, past the limit. The path
    // is not broken, "now" moves to the next line, and the line break already in the text is kept.
    EXPECT_EQ(line.back(),
              "sidepatch was started without a terminal and could not open one, so\n"
              "nothing was patched: install a terminal in\n" +
                  path + "\nnow\nnext line");
    EXPECT_EQ(wrappedAt("short words", kMessageColumns), "short words");
    // notify-send gets the text unwrapped.
    EXPECT_EQ(messageCommandLine(kMessagePrograms[0], text).back(), text);
}

TEST(MessageCommandLine, GivesTheTextAsOneWordAfterTheOptions)
{
    // The angle brackets, ampersand and quotes must arrive as they are: the text is a word of its
    // own or the end of one, and no shell reads it.
    const std::string text = "sidepatch was started <without> a terminal & \"more\"";
    EXPECT_EQ(messageCommandLine(kMessagePrograms[0], text),
              (std::vector<std::string>{"notify-send", "sidepatch", text}));
    // --no-markup makes zenity show "<without>" as text and not read it as a tag.
    EXPECT_EQ(
        messageCommandLine(kMessagePrograms[2], text),
        (std::vector<std::string>{"zenity", "--info", "--no-markup", "--title=sidepatch", "--text=" + text}));
}

}  // namespace
