// Runs the built tool as a player would: in a folder holding a stand-in
// pack and side file, with the entry piped in, and checks the whole console
// dialogue and every byte and the length of the pack afterwards.
//
//   sidepatch_e2e_tests [gtest flags] [--eol=crlf] [--native]
//                       [--expands-wildcards] [--wine] [--terminal-standin=SCRIPT]
//                       [--limited-launcher=EXE] [--holder=EXE] [--other-program=EXE]
//                       -- [LAUNCHER...] TOOL
//
// LAUNCHER... TOOL starts the tool (the executable last); each case runs a
// copy of it in a folder of its own, so nothing that lies beside the built
// tool counts. --eol is the console's line end; --native enables the
// cases that need the tool to be a program of this machine, whose closing
// pause is its own (kNativePause), where Wine's is the command
// interpreter's;
// --expands-wildcards says that the tool's start-up expands wildcard
// arguments itself, as Windows programs must; --wine says that the tool
// runs under Wine, which shows this machine's files on drive Z:;
// --terminal-standin names tests/terminal_standin.py, which stands in for
// the terminal emulators the Linux tool opens when started with none;
// --limited-launcher names the Windows build's run_limited.exe, which runs
// the exe with a player's limited rights under Wine; --holder is a Windows
// program that holds a file open as another program would
// (tests/pack_holder.cpp), run under Wine beside the tool; --other-program
// is a Windows program that marks that it was started
// (tests/other_program.cpp), where a start of the exe must not go.

#include "harness.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <utility>

namespace e2e {

ToolUnderTest tool;

std::string withEol(std::string_view text, const std::string& eol)
{
    std::string out;
    for (const char c : text) {
        out += c == '\n' ? eol : std::string(1, c);
    }
    return out;
}

std::string afterPrompt(std::string_view text)
{
    return std::string{kBanner} + std::string{kPrompt} + std::string{text};
}

std::string writtenThenClosed(const std::string& pack, std::string_view writeWords,
                              std::string_view closeWords)
{
    return afterPrompt("\n" + writingTo(pack) + std::string{writeWords} + "\n" + std::string{kCleaningUp} +
                       std::string{closeWords} + "\n");
}

std::string success(const std::string& pack)
{
    return writtenThenClosed(pack, kDone, kDone);
}

std::string cannotOpen(const std::string& pack)
{
    return std::string{kBanner} + failedToOpen(pack) + "\n";
}

const standin::Bytes& originalPack()
{
    static const standin::Bytes bytes = standin::packBytes(standin::kPackBytes, 11);
    return bytes;
}

const standin::Bytes& sideFile()
{
    static const standin::Bytes bytes = standin::sideFileBytes(standin::kSideFileBytes, 12);
    return bytes;
}

// The console shows `dialogue`, then the closing pause once, and the run
// ends with status 0.
void expectDialogue(const RunResult& run, std::string_view dialogue)
{
    ASSERT_FALSE(run.timedOut) << run.waitRanOut << "; it printed:\n" << run.out;
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(run.err, "");
    const std::string shown = withEol(dialogue, tool.eol);
    ASSERT_EQ(run.out.substr(0, shown.size()), shown);
    const std::string pause = run.out.substr(shown.size());
    if (tool.pause) {
        EXPECT_EQ(pause, *tool.pause + tool.eol);
    } else {
        EXPECT_FALSE(pause.empty()) << "no closing pause";
    }
}

// Where a pack's bytes first differ, so that a failure says more than
// "11 MB differ".
std::string firstDifference(const standin::Bytes& actual, const standin::Bytes& wanted)
{
    const auto changed = standin::changedStretches(wanted, actual);
    if (changed.empty()) {
        return "none";
    }
    return "from offset " + std::to_string(changed.front().offset) + ", " +
           std::to_string(changed.front().length) + " bytes; lengths " + std::to_string(actual.size()) +
           " and " + std::to_string(wanted.size());
}

void expectPack(const fs::path& path, const standin::Bytes& wanted)
{
    const standin::Bytes actual = standin::readFile(path);
    EXPECT_TRUE(actual == wanted) << path.filename() << " differs " << firstDifference(actual, wanted);
}

// How the tool spells the full path of `path`: as this machine does, or,
// under Wine, on drive Z: with backslashes.
std::string spelledByTool(const fs::path& path)
{
    std::string full = fs::weakly_canonical(path).string();
    if (tool.wine) {
        std::replace(full.begin(), full.end(), '/', '\\');
        full.insert(0, "Z:");
    }
    return full;
}

// Root may read and write anything; a player may not. A run as root is
// made as the unprivileged user instead, to whom the scratch folder is open.
RunRequest asPlayer()
{
    RunRequest request;
    if (geteuid() == 0) {
        request.user = 65534;
    }
    return request;
}

const standin::Bytes& sideFileBesideTool()
{
    static const standin::Bytes bytes = standin::sideFileBytes(standin::kSideFileBytes, 41);
    return bytes;
}

// What a failed write that the tool put right again shows.
std::string putBack(const std::string& pack)
{
    return writtenThenClosed(pack, writeFailedPutBack(pack), kDone);
}

// `command` under strace, which makes the calls that `injects` name fail
// or wait on the pack alone; the console and the side file are untouched.
// LeakSanitizer can't run under a tracer, so a sanitized tool leaves its
// leak check to the untraced runs.
std::vector<std::string> traced(const fs::path& pack, const std::vector<std::string>& injects,
                                const std::vector<std::string>& command)
{
    std::vector<std::string> traced{"strace", "-qq",
                                    "-o",     "/dev/null",
                                    "-E",     "ASAN_OPTIONS=detect_leaks=0",
                                    "-P",     fs::absolute(pack).string()};
    for (const std::string& inject : injects) {
        traced.insert(traced.end(), {"-e", "inject=" + inject});
    }
    traced.insert(traced.end(), command.begin(), command.end());
    return traced;
}

// One of the six writes into the pack, named by its place in the run and
// by an offset halfway through it.
}  // namespace e2e

using e2e::tool;

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            tool.command.assign(argv + i + 1, argv + argc);
            break;
        }
        if (arg == "--eol=crlf") {
            tool.eol = "\r\n";
        } else if (arg == "--native") {
            tool.native = true;
            tool.pause = std::string{e2e::kNativePause};
        } else if (arg == "--expands-wildcards") {
            tool.expandsWildcards = true;
        } else if (arg == "--wine") {
            tool.wine = true;
        } else if (arg.starts_with("--limited-launcher=")) {
            tool.limitedLauncher = std::string{arg.substr(std::string_view{"--limited-launcher="}.size())};
        } else if (arg.starts_with("--terminal-standin=")) {
            tool.terminalStandin = std::string{arg.substr(std::string_view{"--terminal-standin="}.size())};
        } else if (arg.starts_with("--holder=")) {
            tool.holder = std::string{arg.substr(std::string_view{"--holder="}.size())};
        } else if (arg.starts_with("--other-program=")) {
            tool.otherProgram = std::string{arg.substr(std::string_view{"--other-program="}.size())};
        } else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            return 2;
        }
    }
    return RUN_ALL_TESTS();
}
