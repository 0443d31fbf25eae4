#pragma once

// The end-to-end tests' file manager: the Linux tool started with no
// terminal in a desktop session, the stand-ins for the terminal emulators
// on PATH, and what they recorded.

#include "harness.hpp"
#include "terminal_start.hpp"

#include <gtest/gtest.h>

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace e2e {

inline constexpr std::string_view kMarkOption = "--sidepatch-second-start";

// A line the tool prints whole: the sentence and its line end.
inline std::string line(std::string_view sentence)
{
    return std::string{sentence} + "\n";
}

// What a window shows that asks nothing: why, then the pause.
inline std::string askedNothing(std::string_view why)
{
    return line(why) + line(kNativePause);
}

// What a terminal shows of a run that patched `pack` for the Romans: the
// entry typed at the prompt, then the pause.
inline std::string patchedInTerminal(const std::string& pack)
{
    std::string shown = success(pack);
    shown.insert(kBanner.size() + kPrompt.size(), "2\n");
    return shown + line(kNativePause);
}

// The fields of /proc/PID/stat after the command's name, from the third
// (the state) on; none once the process has ended.
inline std::vector<std::string> statFields(const fs::path& process)
{
    std::ifstream in{process / "stat"};
    const std::string stat{std::istreambuf_iterator<char>{in}, {}};
    const std::size_t close = stat.rfind(')');
    std::istringstream fields{close == std::string::npos ? "" : stat.substr(close + 2)};
    std::vector<std::string> found;
    for (std::string field; fields >> field;) {
        found.push_back(field);
    }
    return found;
}

// One start of a stand-in terminal emulator, as it recorded it.
struct EmulatorStart {
    std::string emulator;
    std::vector<std::string> inherited;  // the tool's own variables in the emulator's environment
    std::vector<std::string> command;
};

// A token as the first start makes them: 32 hexadecimal digits, then the
// emulator's turn.
inline bool isTurnToken(const std::string& token)
{
    const std::size_t dash = token.find('-');
    return dash == 32 && token.size() > dash + 1 &&
           std::all_of(token.begin(), token.begin() + 32,
                       [](unsigned char c) { return std::isxdigit(c) != 0; }) &&
           std::all_of(token.begin() + 33, token.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// A folder as a file manager starts the tool from: a desktop session, and
// as the only programs on PATH, stand-ins for the terminal emulators that
// a case installs (tests/terminal_standin.py) and for notify-send.
class FromFileManager : public PlayerFolder {
  protected:
    void SetUp() override
    {
        PlayerFolder::SetUp();
        if (!tool.native || tool.terminalStandin.empty()) {
            GTEST_SKIP() << "the Linux tool's own start, with the emulators' stand-in";
        }
        fs::create_directory(programs());
        fs::create_directory(runtime());
        fs::permissions(runtime(), fs::perms::owner_all);
        // The stand-in takes each emulator's form from the tool's own table.
        std::ofstream forms{this->forms()};
        for (const TerminalEmulator& emulator : kTerminalEmulators) {
            forms << emulator.program << '\t' << formName(emulator.form) << '\t' << emulator.options << '\n';
        }
    }

    static std::string_view formName(CommandForm form)
    {
        switch (form) {
        case CommandForm::Arguments: return "arguments";
        case CommandForm::CommandString: return "command-string";
        case CommandForm::ArgumentsWithVariables: return "arguments-with-variables";
        case CommandForm::ThroughShell: return "through-shell";
        case CommandForm::Script: return "script";
        }
        return "";
    }

    fs::path programs() const { return folder / "programs"; }
    // The session's runtime folder, where the first start's socket lies.
    fs::path runtime() const { return folder / "runtime"; }
    fs::path log() const { return folder / "terminal.log"; }
    fs::path transcript() const { return folder / "terminal.txt"; }
    fs::path notified() const { return folder / "notified.txt"; }
    fs::path forms() const { return folder / "terminal-forms.txt"; }

    void installProgram(const std::string& name, const std::string& script)
    {
        const fs::path program = programs() / name;
        std::ofstream{program} << "#!/bin/sh\n" << script << "\n";
        fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    }

    void installEmulator(const std::string& name)
    {
        installProgram(name, "exec /usr/bin/python3 '" + tool.terminalStandin + "' \"$0\" \"$@\"");
    }

    // A message program that writes its words where the test reads them,
    // and ends as `status` says.
    void installMessageProgram(const std::string& name, int status = 0)
    {
        installProgram(name, "printf '%s\\n' \"$0\" \"$@\" > '" + notified().string() + "'; exit " +
                                 std::to_string(status));
    }

    std::string notifiedWords() const
    {
        const standin::Bytes said = standin::readFile(notified());
        return {reinterpret_cast<const char*>(said.data()), said.size()};
    }

    // As a file manager starts it: no terminal on any stream, the input a
    // pipe held open until the tool has ended, a display.
    RunRequest started(std::vector<std::pair<std::string, std::optional<std::string>>> environment = {})
    {
        RunRequest request;
        request.steps = {{.after = "\x01 no such text"}};
        request.environment = {{"PATH", programs().string()},
                               {"DISPLAY", ":7"},
                               {"XDG_RUNTIME_DIR", runtime().string()},
                               {"SIDEPATCH_TEST_TERMINAL_LOG", log().string()},
                               {"SIDEPATCH_TEST_TERMINAL_FORMS", forms().string()},
                               {"SIDEPATCH_TEST_TERMINAL_TRANSCRIPT", transcript().string()}};
        request.environment.insert(request.environment.end(), environment.begin(), environment.end());
        return request;
    }

    std::vector<EmulatorStart> starts() const
    {
        std::vector<EmulatorStart> found;
        std::ifstream in{log()};
        for (std::string line; std::getline(in, line);) {
            const std::string word = line.substr(0, line.find(' '));
            const std::string rest = line.size() > word.size() ? line.substr(word.size() + 1) : "";
            if (word == "start") {
                found.push_back({rest, {}, {}});
            } else if (word == "inherited" && !found.empty()) {
                found.back().inherited.push_back(rest);
            } else if (word == "command" && !found.empty()) {
                found.back().command.push_back(rest);
            }
        }
        return found;
    }

    // The stand-in records the end of the command it ran, which may come
    // after the tool's first start has ended.
    bool waitForTheRunInside(std::size_t runs = 1) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{60};
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in{log()};
            std::stringstream text;
            text << in.rdbuf();
            std::size_t ended = 0;
            for (std::size_t at = text.str().find("ended "); at != std::string::npos;
                 at = text.str().find("ended ", at + 1)) {
                ++ended;
            }
            if (ended >= runs) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{20});
        }
        return false;
    }

    std::string shownInside(const std::string& window = "") const
    {
        const standin::Bytes bytes = standin::readFile(transcript().string() + window);
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }

    // The emulators whose window asked for the side, one for each such window.
    std::vector<std::string> asked() const
    {
        std::vector<std::string> found;
        std::ifstream in{log()};
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("asked ")) {
                found.push_back(line.substr(6));
            }
        }
        return found;
    }

    // The tool's first start, while it runs: this process's own child that
    // runs the tool; none once it has ended.
    std::optional<pid_t> firstStart() const
    {
        const std::string parent = std::to_string(getpid());
        std::error_code error;
        for (const fs::directory_entry& entry : fs::directory_iterator{"/proc", error}) {
            const std::string name = entry.path().filename().string();
            if (name.empty() || !std::all_of(name.begin(), name.end(),
                                             [](unsigned char c) { return std::isdigit(c) != 0; })) {
                continue;
            }
            // The parent is the fourth field.
            const std::vector<std::string> fields = statFields(entry.path());
            if (fields.size() > 1 && fields[1] == parent &&
                fs::read_symlink(entry.path() / "exe", error) == fs::path{command_.back()}) {
                return std::stoi(name);
            }
        }
        return std::nullopt;
    }
};

}  // namespace e2e
