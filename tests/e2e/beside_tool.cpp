// End-to-end: the side file and the pack taken from beside the tool where the working folder has
// none, and never in place of one that is there.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {
namespace {

TEST_F(PlayerFolder, SideFileBesideTheToolServesAnotherWorkingFolder)
{
    fs::remove(folder / "ustr.txt");
    standin::writeFile(toolFolder() / "ustr.txt", sideFileBesideTool());
    const RunResult result = run({}, "2\n");
    expectDialogue(result, success("dpack_0.pak"));
    expectPack(folder / "dpack_0.pak", patched(expected::kRomansRoster, sideFileBesideTool()));
}

TEST_F(PlayerFolder, PackBesideTheToolIsPatchedAndNamedInFull)
{
    fs::remove(folder / "ustr.txt");
    fs::remove(folder / "dpack_0.pak");
    standin::writeFile(toolFolder() / "ustr.txt", sideFileBesideTool());
    standin::writeFile(toolFolder() / "dpack_0.pak", originalPack());
    const RunResult result = run({}, "1\n");
    expectDialogue(result, success(spelledByTool(toolFolder() / "dpack_0.pak")));
    expectPack(toolFolder() / "dpack_0.pak", patched(expected::kGaulsRoster, sideFileBesideTool()));
}

TEST_F(PlayerFolder, WorkingFolderFilesComeFirst)
{
    standin::writeFile(toolFolder() / "ustr.txt", sideFileBesideTool());
    standin::writeFile(toolFolder() / "dpack_0.pak", originalPack());
    const RunResult result = run({}, "2\n");
    expectDialogue(result, success("dpack_0.pak"));
    expectPack(folder / "dpack_0.pak", patched(expected::kRomansRoster));
    expectPack(toolFolder() / "dpack_0.pak", originalPack());
}

// Windows players on Linux start the exe through Wine, which may give it a
// network path; the side file beside it must still be found there.
TEST_F(PlayerFolder, SideFileBesideAToolOnANetworkShareIsFound)
{
    if (!tool.wine) {
        GTEST_SKIP() << "a share mapped by Wine";
    }
    const char* prefix = std::getenv("WINEPREFIX");
    ASSERT_NE(prefix, nullptr) << "no Wine prefix to map the share in";
    const fs::path host = fs::path{prefix} / "dosdevices" / "unc" / "sidepatch-host";
    const std::string share = folder.path().filename().string();
    fs::create_directories(host);
    fs::create_directory_symlink(folder.path(), host / share);
    struct Unmap {
        fs::path link;
        ~Unmap() { fs::remove(link); }
    } unmap{host / share};

    fs::remove(folder / "ustr.txt");
    standin::writeFile(toolFolder() / "ustr.txt", sideFileBesideTool());
    RunRequest request;
    request.command = command_;
    request.command.back() =
        "\\\\sidepatch-host\\" + share + "\\bin\\" + fs::path{command_.back()}.filename().string();
    const RunResult result = run({}, "2\n", request);
    expectDialogue(result, success("dpack_0.pak"));
    expectPack(folder / "dpack_0.pak", patched(expected::kRomansRoster, sideFileBesideTool()));
}

TEST_F(PlayerFolder, NamedPackIsNeverLookedForBesideTheTool)
{
    fs::remove(folder / "dpack_0.pak");
    standin::writeFile(toolFolder() / "dpack_0.pak", originalPack());
    expectDialogue(run({"dpack_0.pak"}, "2\n"), cannotOpen("dpack_0.pak"));
    expectPack(toolFolder() / "dpack_0.pak", originalPack());
}

// A file that is there but can't be opened is reported as it is today, and
// never swapped for the one beside the tool. A side file missing from both
// places is reported the same way.
enum class Blocker { Folder, Unreadable, DanglingLink, MissingEverywhere };

struct UnopenableHereCase {
    const char* name;
    const char* blocked;  // what in the working folder can't be opened
    Blocker blocker;
};

void PrintTo(const UnopenableHereCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnopenableHere : public PlayerFolder, public testing::WithParamInterface<UnopenableHereCase> {};

TEST_P(UnopenableHere, IsReportedAndNothingBesideTheToolIsUsed)
{
    const UnopenableHereCase& c = GetParam();
    if (c.blocker == Blocker::Unreadable && !tool.native) {
        GTEST_SKIP() << "needs the tool to run as another user of this machine";
    }
    if (c.blocker == Blocker::DanglingLink && tool.wine) {
        GTEST_SKIP() << "Wine shows Windows programs no trace of a link that leads nowhere";
    }
    const fs::path blocked = folder / c.blocked;
    fs::remove(blocked);
    switch (c.blocker) {
    case Blocker::Folder: fs::create_directory(blocked); break;
    case Blocker::Unreadable:
        standin::writeFile(blocked, originalPack());
        fs::permissions(blocked, fs::perms::owner_write);
        break;
    case Blocker::DanglingLink: fs::create_symlink("gone", blocked); break;
    case Blocker::MissingEverywhere: break;
    }
    // A side file beside the tool rightly stands in for a missing one.
    if (c.blocker != Blocker::MissingEverywhere) {
        standin::writeFile(toolFolder() / "ustr.txt", sideFileBesideTool());
    }
    standin::writeFile(toolFolder() / "dpack_0.pak", originalPack());

    const RunResult result = run({}, "2\n", c.blocker == Blocker::Unreadable ? asPlayer() : RunRequest{});
    const bool sideFileBlocked = std::string_view{c.blocked} == "ustr.txt";
    expectDialogue(result, sideFileBlocked ? std::string{kSideFileMissing} : cannotOpen("dpack_0.pak"));
    expectPack(toolFolder() / "dpack_0.pak", originalPack());
    if (sideFileBlocked) {
        expectPack(folder / "dpack_0.pak", originalPack());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnopenableHere,
    testing::Values(UnopenableHereCase{"FolderNamedLikeTheSideFile", "ustr.txt", Blocker::Folder},
                    UnopenableHereCase{"FolderNamedLikeThePack", "dpack_0.pak", Blocker::Folder},
                    UnopenableHereCase{"UnreadableSideFile", "ustr.txt", Blocker::Unreadable},
                    UnopenableHereCase{"UnreadablePack", "dpack_0.pak", Blocker::Unreadable},
                    UnopenableHereCase{"DanglingLinkNamedLikeTheSideFile", "ustr.txt", Blocker::DanglingLink},
                    UnopenableHereCase{"DanglingLinkNamedLikeThePack", "dpack_0.pak", Blocker::DanglingLink},
                    UnopenableHereCase{"SideFileMissingEverywhere", "ustr.txt", Blocker::MissingEverywhere}),
    [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace e2e
