#pragma once

// Started from a file manager, the Linux tool has no terminal: its input is
// a pipe the file manager holds, and its output goes nowhere the player
// sees. These are the rules for running it again inside a terminal
// emulator, apart from the calls that do it.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Set in the environment of the tool started inside the terminal: the
// working folder of the first start. Its presence means that no further
// start may follow.
inline constexpr char kSecondStartFolderVariable[] = "SIDEPATCH_SECOND_START";
// Also set there: where the second start tells the first that it runs.
inline constexpr char kSecondStartReportVariable[] = "SIDEPATCH_SECOND_START_REPORT";
// Set by a script that runs the tool with no terminal inside a desktop
// session and wants today's dialogue on its own streams.
inline constexpr char kNoTerminalVariable[] = "SIDEPATCH_NO_TERMINAL";

// What the environment says, each value as set, or none when unset.
struct StartEnvironment {
    const char* display = nullptr;
    const char* waylandDisplay = nullptr;
    const char* secondStart = nullptr;
    const char* noTerminal = nullptr;
};

StartEnvironment startEnvironment();

// Whether the tool must run again inside a terminal emulator: none of
// standard input, output and error is a terminal, a graphical session is
// there to show one (DISPLAY or WAYLAND_DISPLAY set and not empty), this is
// not already the start inside one, and no script has asked for the
// dialogue on its own streams.
bool opensTerminal(std::array<bool, 3> streamsOnTerminal, const StartEnvironment& environment);

// How an emulator takes the command it runs.
enum class CommandForm {
    Arguments,      // the program and its arguments as the emulator's own arguments, after `option`
    CommandString,  // one string in `option`'s place, which the emulator splits as a shell does
};

struct TerminalEmulator {
    std::string_view program;
    std::string_view option;  // before the command; empty for none
    CommandForm form;
};

// In the order they are tried: the desktop's own choice first, then
// Debian's, then the common ones by name.
inline constexpr std::array<TerminalEmulator, 12> kTerminalEmulators{{
    {"xdg-terminal-exec", "", CommandForm::Arguments},
    {"x-terminal-emulator", "-e", CommandForm::Arguments},
    {"konsole", "-e", CommandForm::Arguments},
    {"gnome-terminal", "--", CommandForm::Arguments},
    {"kgx", "--", CommandForm::Arguments},
    {"xfce4-terminal", "-x", CommandForm::Arguments},
    {"mate-terminal", "-x", CommandForm::Arguments},
    {"lxterminal", "--command=", CommandForm::CommandString},
    {"alacritty", "-e", CommandForm::Arguments},
    {"kitty", "", CommandForm::Arguments},
    {"foot", "", CommandForm::Arguments},
    {"xterm", "-e", CommandForm::Arguments},
}};

// What the emulator is asked to run: the tool and its arguments, under env,
// which sets the marks of the start inside. Some emulators run a command in
// an environment of their own (xfce4-terminal's server, started before),
// so the marks travel in the command; and given more than one word,
// Debian's x-terminal-emulator wrappers for xfce4-terminal and
// mate-terminal pass it on as words rather than a string to split at its
// spaces. A tool whose path holds '=' is run bare: env would take that
// path for one more mark.
std::vector<std::string> secondStartCommand(std::string_view tool, std::span<const std::string> arguments,
                                            std::string_view firstFolder, std::string_view reportName);

// The emulator's whole command line, its own name first, for running
// `command` (a program and its arguments) inside it.
std::vector<std::string> emulatorCommandLine(const TerminalEmulator& emulator,
                                             std::span<const std::string> command);

// `words` as one string that a POSIX shell, or GLib's parser, splits back
// into exactly these words, with nothing in them expanded.
std::string shellQuoted(std::span<const std::string> words);
