/*
 * Decides from the streams and the environment whether the tool must start again in a terminal
 * emulator, and builds the command line for that start. The words from secondStartCommand are
 * meant for emulatorCommandLine, which fits them to one emulator, either as separate arguments or,
 * through shellQuoted, as one string. Nothing here starts a process, and only startEnvironment
 * reads the process's own state.
 */
#include "terminal_start.hpp"

#include <algorithm>
#include <cstdlib>

namespace {

bool setAndNotEmpty(const char* value)
{
    return value != nullptr && *value != '\0';
}

}  // namespace

StartEnvironment startEnvironment()
{
    // These pointers lead into the environment itself, so a later setenv or unsetenv may leave
    // them dangling.
    return {std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"), std::getenv(kSecondStartFolderVariable),
            std::getenv(kNoTerminalVariable)};
}

bool opensTerminal(std::array<bool, 3> streamsOnTerminal, const StartEnvironment& environment)
{
    const bool anyTerminal = std::any_of(streamsOnTerminal.begin(), streamsOnTerminal.end(),
                                         [](bool onTerminal) { return onTerminal; });
    const bool graphical = setAndNotEmpty(environment.display) || setAndNotEmpty(environment.waylandDisplay);
    // "0" is read as a script would mean it: keep the terminal.
    const bool refused =
        setAndNotEmpty(environment.noTerminal) && std::string_view{environment.noTerminal} != "0";
    // The second-start mark counts by its presence alone, so even an empty one stops a further
    // start, while an empty display counts as unset.
    return !anyTerminal && graphical && environment.secondStart == nullptr && !refused;
}

std::vector<std::string> secondStartCommand(std::string_view tool, std::span<const std::string> arguments,
                                            std::string_view firstFolder, std::string_view reportName)
{
    // Where every system keeps it, whatever PATH the emulator runs with.
    constexpr std::string_view kEnvProgram = "/usr/bin/env";
    std::vector<std::string> command;
    if (tool.find('=') == std::string_view::npos) {
        command = {std::string{kEnvProgram},
                   std::string{kSecondStartFolderVariable} + "=" + std::string{firstFolder},
                   std::string{kSecondStartReportVariable} + "=" + std::string{reportName}};
    }
    command.emplace_back(tool);
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::vector<std::string> emulatorCommandLine(const TerminalEmulator& emulator,
                                             std::span<const std::string> command)
{
    std::vector<std::string> line{std::string{emulator.program}};
    if (emulator.form == CommandForm::CommandString) {
        // Option and string make one word: "--command=" with the words a and b c gives
        // --command='a' 'b c'.
        line.push_back(std::string{emulator.option} + shellQuoted(command));
        return line;
    }
    if (!emulator.option.empty()) {
        line.emplace_back(emulator.option);
    }
    line.insert(line.end(), command.begin(), command.end());
    return line;
}

std::string shellQuoted(std::span<const std::string> words)
{
    std::string quoted;
    for (const std::string& word : words) {
        // Even an empty first word has left '' here, so the next one still gets its space.
        if (!quoted.empty()) {
            quoted += ' ';
        }
        // Inside single quotes nothing is special; a single quote itself
        // ends them, is given escaped, and they start again.
        quoted += '\'';
        // For example, it's becomes 'it'\''s'.
        for (const char c : word) {
            quoted += c == '\'' ? std::string{"'\\''"} : std::string(1, c);
        }
        quoted += '\'';
    }
    return quoted;
}
