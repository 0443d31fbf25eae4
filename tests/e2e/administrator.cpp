// End-to-end: the exe as administrator: offered only where its rights would help, and the pack, the
// side and the side file handed over to the run it starts.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace e2e {
namespace {

// The pack made immutable, which even root's programs can't open for
// writing: under Wine that is access denied, with no read-only flag, as a
// folder under Program Files refuses a player's account. Lifted when asked,
// and with the scope.
class ImmutablePack {
  public:
    explicit ImmutablePack(const fs::path& pack) : pack_{pack} { made_ = setImmutable(true); }
    ~ImmutablePack() { lift(); }
    ImmutablePack(const ImmutablePack&) = delete;
    ImmutablePack& operator=(const ImmutablePack&) = delete;

    bool made() const { return made_; }
    void lift()
    {
        if (made_) {
            made_ = !setImmutable(false);
        }
    }

  private:
    bool setImmutable(bool immutable) const
    {
        const int descriptor = open(pack_.c_str(), O_RDONLY | O_CLOEXEC);
        int flags = 0;
        bool set = descriptor >= 0 && ioctl(descriptor, FS_IOC_GETFLAGS, &flags) == 0;
        if (set) {
            flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            set = ioctl(descriptor, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (descriptor >= 0) {
            close(descriptor);
        }
        return set;
    }

    fs::path pack_;
    bool made_ = false;
};

struct AdministratorCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string pack;  // relative to the working folder
    bool sideFileBesideTool;
};

void PrintTo(const AdministratorCase& c, std::ostream* os)
{
    *os << c.name;
}

// A player's limited account under Wine, where runas starts the exe as
// administrator without a prompt.
class AsAdministrator : public PlayerFolder, public testing::WithParamInterface<AdministratorCase> {
  protected:
    void SetUp() override
    {
        PlayerFolder::SetUp();
        if (!tool.wine || tool.limitedLauncher.empty() || !fs::exists(tool.limitedLauncher)) {
            GTEST_SKIP() << "the exe under Wine, with the Windows build's run_limited.exe";
        }
        if (geteuid() != 0) {
            GTEST_SKIP() << "an immutable pack needs root";
        }
    }

    RunRequest asLimitedPlayer() const
    {
        RunRequest request;
        request.command = command_;
        request.command.insert(request.command.end() - 1, tool.limitedLauncher);
        return request;
    }

    // The run as administrator goes on in a window of its own after the
    // first has ended: the pack changes once it has written.
    bool waitForPack(const fs::path& pack, const standin::Bytes& wanted) const
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{60};
        while (std::chrono::steady_clock::now() < deadline) {
            if (standin::readFile(pack) == wanted) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds{50});
        }
        return false;
    }
};

// Y, and the run as administrator gets the full paths of the pack and of
// the side file where it was found, and the side: it patches the pack as a
// plain run would, without asking for the side again (its console has no
// input, which would mean the Gauls).
TEST_P(AsAdministrator, YHandsThePackTheSideAndTheSideFileOver)
{
    const AdministratorCase& c = GetParam();
    standin::Bytes side = sideFile();
    if (c.sideFileBesideTool) {
        fs::remove(folder / "ustr.txt");
        side = sideFileBesideTool();
        standin::writeFile(toolFolder() / "ustr.txt", side);
    }
    if (c.pack != "dpack_0.pak") {
        fs::create_directories((folder / c.pack).parent_path());
        standin::writeFile(folder / c.pack, originalPack());
    }
    ImmutablePack immutable{folder / c.pack};
    ASSERT_TRUE(immutable.made()) << "cannot make the pack immutable";
    RunRequest request = asLimitedPlayer();
    // The rights an administrator would bring: the pack may be written
    // once the player has said yes.
    request.steps = {
        {.after = "choice: ", .keys = "2\n"},
        {.after = std::string{kAdministratorPrompt}, .keys = "y", .action = [&] { immutable.lift(); }}};
    const RunResult first = run(c.arguments, "", request);
    ASSERT_FALSE(first.timedOut) << first.waitRanOut;
    EXPECT_EQ(first.exitStatus, 0);
    EXPECT_EQ(first.out, withEol(afterPrompt("\n" + cannotOpenForWriting(c.pack) + "\n" +
                                             std::string{kWindowsUnwritableAdvice} + "\n" +
                                             std::string{kAdministratorPrompt} + "\n" +
                                             std::string{kContinuingAsAdministrator} + "\n"),
                                 tool.eol));
    const standin::Bytes wanted = expected::patched(originalPack(), expected::kRomansRoster, side);
    EXPECT_TRUE(waitForPack(folder / c.pack, wanted))
        << "the run as administrator did not patch " << c.pack << " for the Romans: it differs "
        << firstDifference(standin::readFile(folder / c.pack), wanted);
}

INSTANTIATE_TEST_SUITE_P(
    HandOver, AsAdministrator,
    testing::Values(AdministratorCase{"FilesInTheWorkingFolder", {}, "dpack_0.pak", false},
                    AdministratorCase{"SideFileBesideTheTool", {}, "dpack_0.pak", true},
                    AdministratorCase{"PackNamedInAnotherFolder",
                                      {"Program Files/Demo/dpack_0.pak"},
                                      "Program Files/Demo/dpack_0.pak",
                                      false}),
    [](const auto& param) { return param.param.name; });

// Wine's call to start a program puts the environment's variables into its
// path: the exe in a folder named %USERNAME% would start the program of
// that name in the folder named for the player. The exe starts nothing,
// and says so.
TEST_F(PlayerFolder, ExeInAFolderNamedForAVariableStartsNoOtherProgram)
{
    if (!tool.wine || tool.limitedLauncher.empty() || !fs::exists(tool.limitedLauncher) || geteuid() != 0 ||
        !tool.otherProgram) {
        GTEST_SKIP()
            << "the exe under Wine as root, with the Windows build's run_limited.exe and other_program.exe";
    }
    const passwd* player = getpwuid(geteuid());
    ASSERT_NE(player, nullptr);
    const fs::path named = folder / "%USERNAME%";
    const fs::path other = folder / player->pw_name;
    fs::create_directory(named);
    fs::create_directory(other);
    fs::copy_file(command_.back(), named / "sidepatch.exe");
    fs::copy_file(*tool.otherProgram, other / "sidepatch.exe");
    const ImmutablePack immutable{folder / "dpack_0.pak"};
    ASSERT_TRUE(immutable.made()) << "cannot make the pack immutable";

    RunRequest limited;
    limited.command = command_;
    limited.command.back() = (named / "sidepatch.exe").string();
    limited.command.insert(limited.command.end() - 1, tool.limitedLauncher);
    const RunResult result = run({}, "2\ny", limited);
    EXPECT_EQ(result.exitStatus, 0);
    EXPECT_NE(result.out.find(withEol(std::string{kAdministratorPrompt} + "\n" +
                                          administratorStartFailed("dpack_0.pak") + "\n",
                                      tool.eol)),
              std::string::npos)
        << result.out;
    // Started, the other program would have written its mark by the time
    // the call that started it returned.
    EXPECT_FALSE(fs::exists(other / "ran.txt")) << "the exe started " << (other / "sidepatch.exe").string();
    expectPack(folder / "dpack_0.pak", originalPack());
}

// Any other key closes, and nothing is started; a run that has the rights
// already, as Wine's own account does, is offered nothing.
TEST_F(PlayerFolder, ExeAsAdministratorOnlyWhenOfferedAndChosen)
{
    if (!tool.wine || tool.limitedLauncher.empty() || !fs::exists(tool.limitedLauncher) || geteuid() != 0) {
        GTEST_SKIP() << "the exe under Wine as root, with the Windows build's run_limited.exe";
    }
    const ImmutablePack immutable{folder / "dpack_0.pak"};
    ASSERT_TRUE(immutable.made()) << "cannot make the pack immutable";
    const std::string refused = afterPrompt("\n" + cannotOpenForWriting("dpack_0.pak") + "\n" +
                                            std::string{kWindowsUnwritableAdvice} + "\n");

    RunRequest limited;
    limited.command = command_;
    limited.command.insert(limited.command.end() - 1, tool.limitedLauncher);
    const RunResult declined = run({}, "2\nn", limited);
    EXPECT_EQ(declined.exitStatus, 0);
    EXPECT_EQ(declined.out, withEol(refused + std::string{kAdministratorPrompt} + "\n", tool.eol));

    expectDialogue(run({}, "2\ny", {}), refused);
    expectPack(folder / "dpack_0.pak", originalPack());
}

}  // namespace
}  // namespace e2e
