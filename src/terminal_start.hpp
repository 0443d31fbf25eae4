#pragma once

// Started from a file manager, the Linux tool has no terminal: its input is
// a pipe the file manager holds, and its output goes nowhere the player
// sees. These are the rules for running it again inside a terminal
// emulator, apart from the calls that do it.

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The start inside the terminal is marked in its command alone, never in
// an environment: an emulator's later windows and tabs, and a server that
// runs the commands of later starts, keep the environment they began with.
// Right after the tool's name: the option, the first start's working
// folder, where its report goes, and the token of the emulator tried.
// Spelled so that no player's pack could be named like it.
inline constexpr std::string_view kSecondStartOption = "--sidepatch-second-start";
inline constexpr int kSecondStartMarkWords = 4;
// Set by a script that runs the tool with no terminal inside a desktop
// session and wants today's dialogue on its own streams.
inline constexpr char kNoTerminalVariable[] = "SIDEPATCH_NO_TERMINAL";

// What the environment says, each value as set, or none when unset.
struct StartEnvironment {
    const char* display = nullptr;
    const char* waylandDisplay = nullptr;
    const char* noTerminal = nullptr;
};

StartEnvironment startEnvironment();

// What the first start hands the start inside the terminal.
struct SecondStartMark {
    std::string folder;  // its working folder
    std::string report;  // the socket it waits on
    std::string token;   // the token of the emulator it tried
};

struct MarkedCommandLine {
    bool marked = false;                  // the command line begins with the option, whole or not
    std::optional<SecondStartMark> mark;  // its words, when all are there
    int words = 0;                        // how many words after the tool's name are the mark's
};

// The mark at the head of a command line (the program's name first).
MarkedCommandLine secondStartMarkIn(int argc, char* argv[]);

// Whether the tool must run again inside a terminal emulator: none of
// standard input, output and error is a terminal, a graphical session is
// there to show one (DISPLAY or WAYLAND_DISPLAY set and not empty), the
// start carries no mark, honoured or not, and no script has asked for the
// dialogue on its own streams.
bool opensTerminal(std::array<bool, 3> streamsOnTerminal, const StartEnvironment& environment, bool marked);

// How an emulator takes the command it runs.
enum class CommandForm {
    Arguments,      // the program and its arguments as the emulator's own arguments, after `options`
    CommandString,  // one string after the options, or in the last one's word when it ends in '=', which the
                    // emulator splits as a shell does
    // As Arguments, but every word has its environment variables put in,
    // with no way to escape them (konsole): a command with a '$' in any
    // word can't be carried whole.
    ArgumentsWithVariables,
    // After the option, the first word is split again and every word has
    // its environment variables put in, with no way to escape them
    // (qterminal): a shell that takes the words as arguments comes first,
    // and a command with a '$' in any word can't be carried whole.
    ThroughShell,
    // One program with no arguments, after the option, which ends in '='
    // (weston-terminal's --shell=): the command goes into a script of the
    // first start's own, in its folder, and the option names the script.
    Script,
};

struct TerminalEmulator {
    std::string_view program;
    std::string_view options;  // before the command, parted by spaces; empty for none
    CommandForm form;
};

// In the order they are tried: the desktop's own choice first, then
// Debian's, then the common ones by name, the desktops' own before the
// rest, and xterm, which most systems have, last. Each with the form that
// passes the command's words through whole, whatever they hold. Debian
// ships st as stterm, with st beside it, and urxvt beside urxvtc, which
// needs its daemon.
inline constexpr auto kTerminalEmulators = std::to_array<TerminalEmulator>({
    {"xdg-terminal-exec", "", CommandForm::Arguments},
    {"x-terminal-emulator", "-e", CommandForm::Arguments},
    {"konsole", "-e", CommandForm::ArgumentsWithVariables},
    {"gnome-terminal", "--", CommandForm::Arguments},
    {"kgx", "--", CommandForm::Arguments},
    // These two title a window by their own name, not the command's,
    // unless told a title.
    {"xfce4-terminal", "-T sidepatch -x", CommandForm::Arguments},
    {"mate-terminal", "-t sidepatch -x", CommandForm::Arguments},
    {"lxterminal", "--command=", CommandForm::CommandString},
    {"qterminal", "-e", CommandForm::ThroughShell},
    // -x takes the rest as words; -e takes one string.
    {"terminator", "-x", CommandForm::Arguments},
    // -x quotes the words it joins without escaping them; -e takes one string.
    {"tilix", "-e", CommandForm::CommandString},
    {"ptyxis", "--", CommandForm::Arguments},
    {"alacritty", "-e", CommandForm::Arguments},
    {"kitty", "", CommandForm::Arguments},
    {"foot", "", CommandForm::Arguments},
    // Plain Weston's own, which runs on Wayland alone.
    {"weston-terminal", "--shell=", CommandForm::Script},
    // Without the option, it hands the command to a running instance.
    {"wezterm", "start --always-new-process --", CommandForm::Arguments},
    {"urxvt", "-e", CommandForm::Arguments},
    {"st", "-e", CommandForm::Arguments},
    {"xterm", "-e", CommandForm::Arguments},
});

// Debian's x-terminal-emulator is a link to the emulator chosen, or to a
// wrapper around it that takes xterm's -e: given more than one word, the
// wrappers for xfce4-terminal, mate-terminal and tilix pass them on after
// -x, which tilix joins without escaping, so tilix gets one string. Of the
// others, qterminal needs its own form; the rest take -e as xterm does.
// `target` is the link's end, a full path.
TerminalEmulator debiansAlternative(std::string_view target);

// What the emulator is asked to run: the tool first, so that emulators
// title their windows by it, then the mark, then the run's arguments.
std::vector<std::string> secondStartCommand(std::string_view tool, std::span<const std::string> arguments,
                                            const SecondStartMark& mark);

// The emulator's whole command line, its own name first, for running
// `command` (a program and its arguments) inside it, or for the Script
// form the script at `script` that runs it; none where the emulator can't
// be given these words whole.
std::optional<std::vector<std::string>> emulatorCommandLine(const TerminalEmulator& emulator,
                                                            std::span<const std::string> command,
                                                            std::string_view script = {});

// The script that runs `command`, for the Script form.
std::string scriptRunning(std::span<const std::string> command);

// `words` as one string that a POSIX shell, or GLib's parser, splits back
// into exactly these words, with nothing in them expanded.
std::string shellQuoted(std::span<const std::string> words);

// The token of the emulator tried in turn `turn`, from the first start's
// random one: a report that names an earlier turn came too late.
std::string turnToken(std::string_view token, int turn);

// What the start inside a terminal sends after its token where it takes
// no part, so that the first start need not wait for it.
inline constexpr std::string_view kTakesNoPart = " takes no part";

enum class ReportAnswer {
    GoOn,     // the report of the emulator tried now, the first: the run goes on there
    TooLate,  // the report of one tried before, or one after the first start said go on: it ends unasked
    NoPart,   // the start inside the emulator tried now takes no part: the next may be tried at once
    Ignored,  // anything else, read and dropped
};

// `goneOn`: the first start has told a start inside to go on already, so
// it tells no other.
ReportAnswer answerTo(std::string_view report, std::string_view token, int turn, bool goneOn);

// The bytes that answer a report, on the connection it came on.
inline constexpr char kGoOnAnswer = 'y';
inline constexpr char kTooLateAnswer = 'n';

// Where no terminal opens, what shows the player why: a notification
// first, then the desktops' own dialog programs, each given the text as one
// word after its options (`textOption` joined to it where it takes one).
// Those that show the text as it is, on one line however long, get it
// wrapped at `wrapColumns`.
struct MessageProgram {
    std::string_view program;
    std::string_view options;
    std::string_view textOption;
    std::size_t wrapColumns = 0;
};

// About what a 1280-pixel screen shows of a line in xmessage's font.
inline constexpr std::size_t kMessageColumns = 70;

inline constexpr auto kMessagePrograms = std::to_array<MessageProgram>({
    {"notify-send", "sidepatch", ""},
    {"kdialog", "--title sidepatch --msgbox", ""},
    // Without --no-markup, a folder name with '<' or '&' in the text would
    // be read as markup.
    {"zenity", "--info --no-markup --title=sidepatch", "--text="},
    {"gxmessage", "-title sidepatch", "", kMessageColumns},
    {"xmessage", "-title sidepatch", "", kMessageColumns},
});

std::vector<std::string> messageCommandLine(const MessageProgram& program, std::string_view text);

// `text` with its lines broken at spaces, so that none is longer than
// `columns` unless one word is.
std::string wrappedAt(std::string_view text, std::size_t columns);

// The terminal start's sentences, apart from any other names of the same
// spelling.
namespace start_words {

// What the first start says outside any terminal where no terminal runs
// the tool. A session with a Wayland display and no X one runs no xterm,
// so the terminals named are those that run there.
std::string noTerminalWords(const StartEnvironment& environment);
inline constexpr char kNoTerminalRan[] =
    "sidepatch was started without a terminal, and no terminal it opened ran it, so nothing was patched: "
    "start it in a terminal, which a file manager may offer itself (Run In Konsole, Execute in Terminal).\n";
inline constexpr char kToolGone[] =
    "sidepatch was started without a terminal, and was moved or removed before a terminal could run it, so "
    "nothing was patched: start it again where it lies now.\n";
// Where the first start could not set up the report, and so tried no
// terminal: `why` says what failed.
std::string notPreparedWords(std::string_view why);

// What the start inside a terminal says where its first start told it no
// go-on, in one line before the pause: it asks nothing.
inline constexpr char kFirstStartUnreached[] =
    "This window can't reach the sidepatch that opened it, which has ended, or this terminal keeps a /tmp "
    "of its own: start sidepatch again, or start it in a terminal, which a file manager may offer itself "
    "(Run In Konsole, Execute in Terminal).\n";
inline constexpr char kFirstStartWentOn[] =
    "This window opened after the sidepatch that started it had gone on without it, so it asks nothing: "
    "answer in sidepatch's other window, or start sidepatch again.\n";
inline constexpr char kFirstStartSilent[] =
    "The sidepatch that opened this window did not answer it, so it asks nothing: start sidepatch again.\n";
inline constexpr char kFirstStartUntrusted[] =
    "The sidepatch that opened this window can't be told from another user's program, so it asks nothing: "
    "start sidepatch again.\n";
inline constexpr char kMarkCutShort[] =
    "This window was started with only part of the words sidepatch gives a terminal, so it asks nothing: "
    "start sidepatch again.\n";
inline constexpr char kFolderGone[] =
    "Failed to open the folder sidepatch was started in, so nothing was patched\n";

}  // namespace start_words
