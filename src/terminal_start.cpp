/*
 * Decides whether a start without a terminal should open one, and builds the command lines and
 * messages for doing so. The facts come from startEnvironment and secondStartMarkIn, and
 * opensTerminal judges them. secondStartCommand then puts a mark before the user's arguments, and
 * emulatorCommandLine fits that command to the way an emulator takes it. The start inside finds
 * the mark again through secondStartMarkIn, and answerTo judges the report it sends back. Nothing
 * here starts a process or keeps state; apart from startEnvironment, results depend on the
 * arguments alone.
 */
#include "terminal_start.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace {

bool setAndNotEmpty(const char* value)
{
    return value != nullptr && *value != '\0';
}

// The words of `options`, parted by spaces.
std::vector<std::string> wordsOf(std::string_view options)
{
    std::vector<std::string> words;
    while (!options.empty()) {
        // With no space left, find gives npos, which min turns into the whole rest. Two spaces in
        // a row would give an empty word, so options are to be parted by single ones.
        const std::size_t space = std::min(options.find(' '), options.size());
        words.emplace_back(options.substr(0, space));
        options.remove_prefix(std::min(space + 1, options.size()));
    }
    return words;
}

std::string_view fileNameOf(std::string_view path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

StartEnvironment startEnvironment()
{
    // These are getenv's own pointers, null where unset, and a later change to the environment may
    // invalidate them.
    return {std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), std::getenv(kNoTerminalVariable)};
}

MarkedCommandLine secondStartMarkIn(int argc, char* argv[])
{
    if (argc < 2 || argv[1] != kSecondStartOption) {
        return {};
    }
    // The words that are there are the mark's, however few.
    const int words = std::min(argc - 1, kSecondStartMarkWords);
    // Checked before argv[2] to argv[4] are read: the option is there but its values are cut
    // short, so the start still counts as marked, without a mark to use.
    if (words < kSecondStartMarkWords) {
        return {true, std::nullopt, words};
    }
    return {true, SecondStartMark{argv[2], argv[3], argv[4]}, words};
}

// One stream on a terminal is enough to stay. A marked start never opens another terminal, or each
// start inside one could open the next.
bool opensTerminal(std::array<bool, 3> streamsOnTerminal, const StartEnvironment& environment, bool marked)
{
    const bool anyTerminal = std::any_of(streamsOnTerminal.begin(), streamsOnTerminal.end(),
                                         [](bool onTerminal) { return onTerminal; });
    const bool graphical = setAndNotEmpty(environment.display) || setAndNotEmpty(environment.waylandDisplay);
    // "0" is read as a script would mean it: keep the terminal.
    const bool refused =
        setAndNotEmpty(environment.noTerminal) && std::string_view{environment.noTerminal} != "0";
    return !anyTerminal && graphical && !marked && !refused;
}

// The program run is x-terminal-emulator in each case; the target's file name, matched exactly,
// only chooses how the command is handed over. An unknown or empty name gets plain "-e" with
// separate arguments.
TerminalEmulator debiansAlternative(std::string_view target)
{
    const std::string_view name = fileNameOf(target);
    if (name == "qterminal") {
        return {"x-terminal-emulator", "-e", CommandForm::ThroughShell};
    }
    if (name == "konsole") {
        return {"x-terminal-emulator", "-e", CommandForm::ArgumentsWithVariables};
    }
    if (name == "tilix.wrapper") {
        return {"x-terminal-emulator", "-e", CommandForm::CommandString};
    }
    // These take xterm's -T for the title that their emulators would not
    // take from the command.
    if (name == "xfce4-terminal.wrapper" || name == "mate-terminal.wrapper") {
        return {"x-terminal-emulator", "-T sidepatch -e", CommandForm::Arguments};
    }
    return {"x-terminal-emulator", "-e", CommandForm::Arguments};
}

std::vector<std::string> secondStartCommand(std::string_view tool, std::span<const std::string> arguments,
                                            const SecondStartMark& mark)
{
    // The order must match what secondStartMarkIn reads: option, folder, report and token become
    // argv[1] to argv[4], and the user's arguments follow.
    std::vector<std::string> command{std::string{tool}, std::string{kSecondStartOption}, mark.folder,
                                     mark.report, mark.token};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::optional<std::vector<std::string>> emulatorCommandLine(const TerminalEmulator& emulator,
                                                            std::span<const std::string> command,
                                                            std::string_view script)
{
    const bool putsInVariables =
        emulator.form == CommandForm::ArgumentsWithVariables || emulator.form == CommandForm::ThroughShell;
    // These forms let the emulator replace variables in the words, so a path such as "/home/a$b"
    // could arrive changed. Such a command gets no line at all.
    if (putsInVariables && std::any_of(command.begin(), command.end(), [](const std::string& word) {
            return word.find('$') != std::string::npos;
        })) {
        return std::nullopt;
    }
    std::vector<std::string> line{std::string{emulator.program}};
    std::vector<std::string> options = wordsOf(emulator.options);
    switch (emulator.form) {
    case CommandForm::Arguments:
    case CommandForm::ArgumentsWithVariables:
        line.insert(line.end(), options.begin(), options.end());
        line.insert(line.end(), command.begin(), command.end());
        break;
    case CommandForm::CommandString: {
        // An option that ends in '=' takes it in the same word.
        const std::string joined = shellQuoted(command);
        if (!options.empty() && options.back().ends_with('=')) {
            options.back() += joined;
        } else {
            options.push_back(joined);
        }
        line.insert(line.end(), options.begin(), options.end());
        break;
    }
    case CommandForm::Script:
        // This check has to come first, since back() on an empty vector is undefined.
        if (script.empty() || options.empty()) {
            return std::nullopt;
        }
        // The path joins the last option's word with no space between them.
        options.back() += script;
        line.insert(line.end(), options.begin(), options.end());
        break;
    case CommandForm::ThroughShell:
        // The script holds no '$' followed by a variable's name: "$0" and
        // "$@" are what the shell puts in, and no environment has them.
        line.insert(line.end(), options.begin(), options.end());
        // The command's first word becomes $0 and the others "$@", so each arrives whole without
        // quoting, and exec puts the tool in the shell's place.
        line.insert(line.end(), {"/bin/sh", "-c", "exec \"$0\" \"$@\""});
        line.insert(line.end(), command.begin(), command.end());
        break;
    }
    return line;
}

std::string scriptRunning(std::span<const std::string> command)
{
    return "#!/bin/sh\nexec " + shellQuoted(command) + "\n";
}

std::string shellQuoted(std::span<const std::string> words)
{
    std::string quoted;
    for (const std::string& word : words) {
        // Even an empty word adds two quotes, so `quoted` is empty only before the first word.
        if (!quoted.empty()) {
            quoted += ' ';
        }
        // Inside single quotes nothing is special; a single quote itself
        // ends them, is given escaped, and they start again.
        quoted += '\'';
        for (const char c : word) {
            // For example, it's becomes 'it'\''s'. The round brackets matter: std::string{1, c}
            // would be a string of two characters.
            quoted += c == '\'' ? std::string{"'\\''"} : std::string(1, c);
        }
        quoted += '\'';
    }
    return quoted;
}

std::string turnToken(std::string_view token, int turn)
{
    return std::string{token} + "-" + std::to_string(turn);
}

// With token "ab" and turn 2, "ab-2" is told to go on, or that it is too late once `goneOn` is
// set; "ab-1" is too late, and "ab-3" is ignored.
ReportAnswer answerTo(std::string_view report, std::string_view token, int turn, bool goneOn)
{
    const bool noPart = report.ends_with(kTakesNoPart);
    if (noPart) {
        report.remove_suffix(kTakesNoPart.size());
    }
    // The size is compared before the character after the token is read, which keeps that index in
    // range.
    if (token.empty() || !report.starts_with(token) || report.size() <= token.size() ||
        report[token.size()] != '-') {
        return ReportAnswer::Ignored;
    }
    const std::string_view number = report.substr(token.size() + 1);
    int reported = -1;
    // Read back, it must spell the report exactly: no sign, no leading zero.
    const std::from_chars_result read =
        std::from_chars(number.data(), number.data() + number.size(), reported);
    // "ab-02" and "ab-2x" both read as 2 but spell differently from "ab-2", so they are ignored.
    // "ab--1" does spell back the same, which is why negative numbers need their own test.
    if (read.ec != std::errc{} || turnToken(token, reported) != report || reported < 0 || reported > turn) {
        return ReportAnswer::Ignored;
    }
    if (noPart) {
        // Only the one waited for now holds anything up.
        return reported == turn && !goneOn ? ReportAnswer::NoPart : ReportAnswer::Ignored;
    }
    return reported == turn && !goneOn ? ReportAnswer::GoOn : ReportAnswer::TooLate;
}

std::vector<std::string> messageCommandLine(const MessageProgram& program, std::string_view text)
{
    std::vector<std::string> line{std::string{program.program}};
    const std::vector<std::string> options = wordsOf(program.options);
    line.insert(line.end(), options.begin(), options.end());
    // Option and text form one word, so the text's spaces and line breaks need no quoting. Zero
    // columns means no wrapping.
    line.push_back(std::string{program.textOption} +
                   (program.wrapColumns > 0 ? wrappedAt(text, program.wrapColumns) : std::string{text}));
    return line;
}

// At 10 columns "one two three" becomes "one two" and "three": 3+1+3 fits, 7+1+5 does not. Lengths
// are counted in bytes, and a word longer than `columns` stays whole on its own line.
std::string wrappedAt(std::string_view text, std::size_t columns)
{
    std::string wrapped;
    std::size_t lineLength = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find_first_of(" \n", at), text.size());
        const std::string_view word = text.substr(at, end - at);
        // At the start of a line no separator is written, so spaces there are dropped.
        if (lineLength > 0) {
            const bool fits = lineLength + 1 + word.size() <= columns;
            wrapped += fits ? ' ' : '\n';
            lineLength = fits ? lineLength + 1 : 0;
        }
        wrapped += word;
        lineLength += word.size();
        if (end < text.size() && text[end] == '\n') {
            wrapped += '\n';
            lineLength = 0;
        }
        // Steps over the space or line break; after the last word it passes the end, which stops
        // the loop.
        at = end + 1;
    }
    return wrapped;
}

namespace start_words {

std::string noTerminalWords(const StartEnvironment& environment)
{
    // xterm needs an X display, so it is not suggested where only Wayland is set.
    const bool waylandAlone =
        !setAndNotEmpty(environment.display) && setAndNotEmpty(environment.waylandDisplay);
    return std::string{
               "sidepatch was started without a terminal and could not open one, so nothing was patched: "
               "install a terminal (such as "} +
           (waylandAlone ? "konsole, foot or gnome-terminal" : "konsole or xterm") +
           ") and start sidepatch again, or start it in a terminal, which a file manager may offer itself "
           "(Run In Konsole, Execute in Terminal).\n";
}

std::string notPreparedWords(std::string_view why)
{
    // `why` lands in brackets in mid-sentence, so it should be a short phrase without a full stop.
    return "sidepatch was started without a terminal and could not prepare its window (" + std::string{why} +
           "), so nothing was patched: start it in a terminal, which a file manager may offer itself (Run In "
           "Konsole, Execute in Terminal).\n";
}

}  // namespace start_words
