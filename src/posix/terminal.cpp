#include "platform/terminal.hpp"
#include "platform/console.hpp"
#include "platform/folders.hpp"
#include "posix/internal.hpp"
#include "posix/terminal_report.hpp"
#include "terminal_start.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace platform {
namespace {

// Starts `line` (its program looked up on PATH) with the null device as
// its input, so that no program it starts holds the pipe a file manager
// gave the tool; none when it could not be started at all.
std::optional<pid_t> spawn(const std::vector<std::string>& line)
{
    std::vector<char*> argv;
    argv.reserve(line.size() + 1);
    for (const std::string& word : line) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions{};
    if (posix_spawn_file_actions_init(&actions) != 0) {
        return std::nullopt;
    }
    pid_t child = -1;
    const bool started =
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    if (!started) {
        return std::nullopt;
    }
    return child;
}

// The full path of `program` as PATH finds it, its links followed.
std::optional<std::string> foundOnPath(std::string_view program)
{
    const char* path = std::getenv("PATH");
    std::string_view folders = path != nullptr ? path : "";
    while (!folders.empty()) {
        const std::size_t colon = std::min(folders.find(':'), folders.size());
        const std::string candidate = std::string{folders.substr(0, colon)} + "/" + std::string{program};
        folders.remove_prefix(std::min(colon + 1, folders.size()));
        if (access(candidate.c_str(), X_OK) == 0) {
            return fullPath(candidate.c_str());
        }
    }
    return std::nullopt;
}

// How `emulator` is given the command: Debian's x-terminal-emulator in
// the form of the emulator it leads to.
TerminalEmulator formOf(const TerminalEmulator& emulator)
{
    if (emulator.program != "x-terminal-emulator") {
        return emulator;
    }
    const std::optional<std::string> target = foundOnPath(emulator.program);
    return target ? debiansAlternative(*target) : emulator;
}

// Runs `line` and waits until it ends; true when it ended well.
bool ranWell(const std::vector<std::string>& line)
{
    const std::optional<pid_t> started = spawn(line);
    if (!started) {
        return false;
    }
    int status = 0;
    while (waitpid(*started, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Says `text` where a player outside any terminal may see it: on standard
// error, and as a desktop notification or, where no notification service
// takes one, in the first dialog that shows.
void tellOutsideTerminal(std::string_view text)
{
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    for (const MessageProgram& program : kMessagePrograms) {
        if (ranWell(messageCommandLine(program, text))) {
            return;
        }
    }
}

// The start inside a terminal, marked by the first start: it goes on only
// where that start, still waiting, says go on; anywhere else it says why
// it asks nothing.
TerminalStart startInside(const MarkedCommandLine& marked)
{
    if (!marked.mark) {
        print(start_words::kMarkCutShort);
        return TerminalStart::AsksNothing;
    }
    const char* why = nullptr;
    switch (reportToFirstStart(*marked.mark)) {
    case FirstStart::GoOn: break;
    case FirstStart::TooLate: why = start_words::kFirstStartWentOn; break;
    case FirstStart::Unreached: why = start_words::kFirstStartUnreached; break;
    case FirstStart::Silent: why = start_words::kFirstStartSilent; break;
    case FirstStart::Untrusted: why = start_words::kFirstStartUntrusted; break;
    }
    // The first start has stopped trying emulators, so this run's words,
    // whatever they are, are the last.
    if (why == nullptr && chdir(marked.mark->folder.c_str()) != 0) {
        why = start_words::kFolderGone;
    }
    if (why != nullptr) {
        print(why);
        return TerminalStart::AsksNothing;
    }
    return TerminalStart::HereAlready;
}

}  // namespace

TerminalStart showInTerminal(const MarkedCommandLine& marked, int argc, char* argv[])
{
    if (marked.marked) {
        return startInside(marked);
    }
    // Any stream on a terminal keeps the run here, so the streams are
    // looked at only where the session would call for one, and only up to
    // the first on a terminal.
    const StartEnvironment environment = startEnvironment();
    if (!opensTerminal({false, false, false}, environment, false)) {
        return TerminalStart::HereAlready;
    }
    for (const int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (isatty(descriptor) != 0) {
            return TerminalStart::HereAlready;
        }
    }

    const std::optional<std::string> tool = toolPath();
    const std::optional<std::string> folder = workingFolder();
    ReportSocket reports;
    // No terminal is tried, so none is said to be missing.
    const char* unprepared = !tool      ? "its own path could not be read"
                             : !folder  ? "the folder it was started in could not be read"
                             : !reports ? reports.whyNot().c_str()
                                        : nullptr;
    if (unprepared != nullptr) {
        tellOutsideTerminal(start_words::notPreparedWords(unprepared));
        return TerminalStart::NoneOpened;
    }
    bool opened = false;
    // Emulators that still run with no report, whose start inside may yet
    // report, late.
    std::vector<pid_t> stillOpen;
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    int turn = 0;
    for (const TerminalEmulator& emulator : kTerminalEmulators) {
        const SecondStartMark mark{*folder, reports.path(), turnToken(reports.token(), turn)};
        const TerminalEmulator form = formOf(emulator);
        const std::vector<std::string> command = secondStartCommand(*tool, arguments, mark);
        const std::optional<std::string> script =
            form.form == CommandForm::Script ? reports.script(turn, scriptRunning(command)) : std::nullopt;
        const auto line = emulatorCommandLine(form, command, script.value_or(""));
        const std::optional<pid_t> started = line ? spawn(*line) : std::nullopt;
        if (!started) {
            continue;
        }
        // The next is tried only where this one will run nothing: it
        // failed, its start inside takes no part, or it gave no report in
        // its time.
        switch (reports.awaitReport(*started, turn)) {
        case ReportSocket::Wait::ReportedIn:
            // So that a late one never asks for the pack beside this run.
            reports.refuseLateReports(stillOpen, turn);
            return TerminalStart::Reopened;
        case ReportSocket::Wait::StillOpen:
            stillOpen.push_back(*started);
            opened = true;
            break;
        case ReportSocket::Wait::NoPart:
        case ReportSocket::Wait::NoReport: opened = true; break;
        case ReportSocket::Wait::Failed: break;
        }
        // Moved or removed with its folder meanwhile, the tool can't be
        // run by any emulator, each of which would show its own error.
        if (access(tool->c_str(), X_OK) != 0) {
            tellOutsideTerminal(start_words::kToolGone);
            return TerminalStart::NoneRan;
        }
        ++turn;
    }
    if (opened) {
        tellOutsideTerminal(start_words::kNoTerminalRan);
        return TerminalStart::NoneRan;
    }
    tellOutsideTerminal(start_words::noTerminalWords(environment));
    return TerminalStart::NoneOpened;
}

}  // namespace platform
