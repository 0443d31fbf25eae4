#pragma once

// What every end-to-end test shares: the tool under test and how it is
// started, its dialogues made of the sentences in words.hpp, the player's
// folder each case runs in, and the checks on the console and the pack.

#include "expected_pack.hpp"
#include "run_process.hpp"
#include "scratch_folder.hpp"
#include "standin.hpp"
#include "words.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {

using testing_support::RunRequest;
using testing_support::RunResult;
using testing_support::ScratchFolder;
using testing_support::StandardInput;
namespace fs = std::filesystem;

struct ToolUnderTest {
    std::vector<std::string> command;
    std::string eol = "\n";
    std::optional<std::string> pause;
    bool native = false;
    bool expandsWildcards = false;
    bool wine = false;
    std::string terminalStandin;
    std::string limitedLauncher;
    std::optional<std::string> holder;
    std::optional<std::string> otherProgram;
};
extern ToolUnderTest tool;

inline constexpr std::uint64_t kPatchEnd = expected::kPatchEnd;

std::string withEol(std::string_view text, const std::string& eol);
// The dialogue up to the prompt answered, then `text`.
std::string afterPrompt(std::string_view text);
// What the writes and the close say, after the prompt: `writeWords` after
// "Writing to file PACK...", `closeWords` after "Cleaning up...".
std::string writtenThenClosed(const std::string& pack, std::string_view writeWords,
                              std::string_view closeWords);
// A run that patched `pack`.
std::string success(const std::string& pack);
// A run that could not open `pack`, said after the banner.
std::string cannotOpen(const std::string& pack);
const standin::Bytes& originalPack();
const standin::Bytes& sideFile();
// The console shows `dialogue`, then the closing pause once, and the run
// ends with status 0.
void expectDialogue(const RunResult& run, std::string_view dialogue);
// Where a pack's bytes first differ, so that a failure says more than
// "11 MB differ".
std::string firstDifference(const standin::Bytes& actual, const standin::Bytes& wanted);
void expectPack(const fs::path& path, const standin::Bytes& wanted);
// How the tool spells the full path of `path`: as this machine does, or,
// under Wine, on drive Z: with backslashes.
std::string spelledByTool(const fs::path& path);
// Root may read and write anything; a player may not. A run as root is
// made as the unprivileged user instead, to whom the scratch folder is open.
RunRequest asPlayer();

// A side file other than the one in the player's folder, for the one
// beside the tool.
const standin::Bytes& sideFileBesideTool();

// What a failed write that the tool put right again shows.
std::string putBack(const std::string& pack);

// `command` under strace, which makes the calls that `injects` name fail
// or wait on the pack alone; the console and the side file are untouched.
// LeakSanitizer can't run under a tracer, so a sanitized tool leaves its
// leak check to the untraced runs.
std::vector<std::string> traced(const fs::path& pack, const std::vector<std::string>& injects,
                                const std::vector<std::string>& command);

// A working folder as a player would have it: the tool's side file and
// the demo's pack. The tool itself is a copy in a folder of its own, "bin",
// which holds nothing else unless a case puts it there.
class PlayerFolder : public testing::Test {
  protected:
    void SetUp() override
    {
        if (tool.command.empty()) {
            GTEST_SKIP() << "no tool given after --";
        }
        standin::writeFile(folder / "ustr.txt", sideFile());
        standin::writeFile(folder / "dpack_0.pak", originalPack());
        const fs::path built = tool.command.back();
        fs::create_directory(toolFolder());
        fs::copy_file(built, toolFolder() / built.filename());
        command_ = tool.command;
        command_.back() = (toolFolder() / built.filename()).string();
    }

    fs::path toolFolder() const { return folder / "bin"; }

    RunResult run(std::vector<std::string> arguments, std::string input, RunRequest request = {})
    {
        if (request.command.empty()) {
            request.command = command_;
        }
        request.command.insert(request.command.end(), arguments.begin(), arguments.end());
        // No desktop session unless a case makes one: started from one, the
        // tool would open a terminal for its dialogue.
        request.environment.insert(request.environment.begin(), {{"DISPLAY", std::nullopt},
                                                                 {"WAYLAND_DISPLAY", std::nullopt},
                                                                 {"SIDEPATCH_NO_TERMINAL", std::nullopt},
                                                                 {"SIDEPATCH_SECOND_START", std::nullopt}});
        if (request.workingFolder.empty()) {
            request.workingFolder = folder.path();
        }
        request.inputText = std::move(input);
        return testing_support::runProcess(request);
    }

    static standin::Bytes patched(std::string_view roster, const standin::Bytes& side = sideFile())
    {
        return expected::patched(originalPack(), roster, side);
    }

    ScratchFolder folder;
    std::vector<std::string> command_;
};

}  // namespace e2e
