// End-to-end: another Windows program holding the pack.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {
namespace {

// The holder under Wine, with `pack` open in `mode` from its start until
// the end of the scope.
class WindowsHolder {
  public:
    WindowsHolder(const char* mode, const std::string& pack)
    {
        int input[2] = {-1, -1};
        int output[2] = {-1, -1};
        // Close-on-exec, so that the tool started meanwhile holds no end.
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            dup2(input[0], STDIN_FILENO);
            dup2(output[1], STDOUT_FILENO);
            execlp("wine", "wine", tool.holder->c_str(), mode, pack.c_str(), nullptr);
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        input_ = input[1];
        std::string said;
        char c = 0;
        while (read(output[0], &c, 1) == 1 && c != '\n') {
            said += c;
        }
        close(output[0]);
        held_ = said.starts_with("held");  // with the CR of its text mode
    }
    // Wine's own processes may keep the input's end open, so the end of
    // input alone may never reach the holder.
    ~WindowsHolder()
    {
        if (input_ >= 0) {
            close(input_);
        }
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    WindowsHolder(const WindowsHolder&) = delete;
    WindowsHolder& operator=(const WindowsHolder&) = delete;

    bool held() const { return held_; }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool held_ = false;
};

struct HeldPackCase {
    const char* name;
    const char* mode;       // how the holder opens it
    bool whilePromptWaits;  // else from before the start
    std::string dialogue;   // up to the closing pause
};

void PrintTo(const HeldPackCase& c, std::ostream* os)
{
    *os << c.name;
}

class HeldPack : public PlayerFolder, public testing::WithParamInterface<HeldPackCase> {};

TEST_P(HeldPack, IsLeftUnchangedWithWordsToCloseTheGame)
{
    if (!tool.holder) {
        GTEST_SKIP() << "needs a Windows program to hold the pack";
    }
    const std::string pack = spelledByTool(folder / "dpack_0.pak");
    std::optional<WindowsHolder> holder;
    RunRequest request;
    if (GetParam().whilePromptWaits) {
        request.steps = {{.after = "choice: ", .keys = "2\n", .action = [&] {
                              holder.emplace(GetParam().mode, pack);
                              ASSERT_TRUE(holder->held());
                          }}};
    } else {
        holder.emplace(GetParam().mode, pack);
        ASSERT_TRUE(holder->held());
        request.inputText = "2\n";
    }
    const RunResult result = run({}, request.inputText, request);
    holder.reset();
    expectDialogue(result, GetParam().dialogue);
    expectPack(folder / "dpack_0.pak", originalPack());
}

INSTANTIATE_TEST_SUITE_P(
    Holders, HeldPack,
    testing::Values(HeldPackCase{"ForWritingWhenThePromptIsAnswered", "writing", true,
                                 afterPrompt("\n" + cannotOpenForWriting("dpack_0.pak") + "\n" +
                                             std::string{kHeldPackAdvice} + "\n")},
                    HeldPackCase{"SharedWithNoReaderFromTheStart", "alone", false,
                                 cannotOpen("dpack_0.pak") + std::string{kHeldPackAdvice} + "\n"}),
    [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace e2e
