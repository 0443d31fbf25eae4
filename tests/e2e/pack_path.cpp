// End-to-end: which file is the pack, and names in any script.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {
namespace {

// Runs the tool with different command lines and checks which pack it takes, by the path it prints
// and by the bytes of the packs in the folder. Packs that must stay untouched start as the same
// original bytes, so a change to the wrong one shows up in expectPack. Menu answer 1 goes with the
// Gauls roster and 2 with the Romans one, and the expected roster has to follow the answer sent.
// Where a result depends on the tool under test, as with wildcards, the test branches on a
// property of tool.
struct PathCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string patchedPack;  // relative to the working folder
};

void PrintTo(const PathCase& c, std::ostream* os)
{
    *os << c.name;
}

class PackPath : public PlayerFolder, public testing::WithParamInterface<PathCase> {
  protected:
    // This override hides the base SetUp from gtest, so it has to call it itself, and does so
    // before adding to the folder.
    void SetUp() override
    {
        PlayerFolder::SetUp();
        fs::create_directory(folder / "game");
        standin::writeFile(folder / "game" / "dpack_0.pak", originalPack());
        // A side file beside the other pack, which must not be the one used.
        standin::writeFile(folder / "game" / "ustr.txt", standin::sideFileBytes(standin::kSideFileBytes, 99));
    }
};

TEST_P(PackPath, PatchesThePackNamedFirstAndNoOther)
{
    const RunResult result = run(GetParam().arguments, "2\n");
    expectDialogue(result, success(GetParam().patchedPack));
    // Looking at both packs catches a run that patches the wrong one or both. In
    // OnlyTheFirstOfTwo, game/dpack_0.pak must be patched while dpack_0.pak, though named second,
    // keeps its original bytes.
    for (const std::string pack : {"dpack_0.pak", "game/dpack_0.pak"}) {
        expectPack(folder / pack,
                   pack == GetParam().patchedPack ? patched(expected::kRomansRoster) : originalPack());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, PackPath,
    testing::Values(PathCase{"NoArgument", {}, "dpack_0.pak"},
                    PathCase{"PackInAnotherFolder", {"game/dpack_0.pak"}, "game/dpack_0.pak"},
                    PathCase{"OnlyTheFirstOfTwo", {"game/dpack_0.pak", "dpack_0.pak"}, "game/dpack_0.pak"}),
    [](const auto& param) { return param.param.name; });

TEST_F(PlayerFolder, PackPathLongerThan255CharactersIsTakenWhole)
{
    // Each folder name stays well below the usual 255-byte limit for one name; only the joined
    // path is long: 4 + 3 × 100 + 11 characters and 4 separators make 319.
    const fs::path deep =
        fs::path{"game"} / std::string(100, 'a') / std::string(100, 'b') / std::string(100, 'c');
    fs::create_directories(folder / deep);
    standin::writeFile(folder / deep / "dpack_0.pak", originalPack());
    const std::string path = (deep / "dpack_0.pak").string();
    ASSERT_GT(path.size(), 255u);
    const RunResult result = run({path}, "1\n");
    expectDialogue(result, success(path));
    expectPack(folder / deep / "dpack_0.pak", patched(expected::kGaulsRoster));
}

// The argument reaches the tool as typed, as a launcher passes it, with no
// shell in between.
TEST_F(PlayerFolder, WildcardArgumentIsExpandedOnlyWhereTheToolDoesIt)
{
    standin::writeFile(folder / "second.pak", originalPack());
    const RunResult result = run({"*.pak"}, "2\n");
    // Without expansion the pattern is tried as a literal file name, which doesn't exist here, so
    // neither pack may change.
    if (!tool.expandsWildcards) {
        expectDialogue(result, cannotOpen("*.pak"));
        expectPack(folder / "dpack_0.pak", originalPack());
        expectPack(folder / "second.pak", originalPack());
        return;
    }
    // Which match comes first depends on the folder listing; the one the
    // tool names must be the one, and the only one, that changed.
    const std::string words = writingTo("|");
    // The bar stands in for the pack's name: the text before it finds where the name starts in the
    // output, the text after it where the name ends.
    const std::string named = withEol("\n" + words.substr(0, words.find('|')), tool.eol);
    const std::size_t at = result.out.find(named);
    ASSERT_NE(at, std::string::npos) << result.out;
    const std::size_t start = at + named.size();
    // If the closing text is missing, find returns npos and substr takes the rest of the output,
    // which then fails the name check below instead of passing as a pack.
    const std::string pack =
        result.out.substr(start, result.out.find(words.substr(words.find('|') + 1), start) - start);
    ASSERT_TRUE(pack == "dpack_0.pak" || pack == "second.pak") << pack;
    expectDialogue(result, success(pack));
    for (const std::string name : {"dpack_0.pak", "second.pak"}) {
        expectPack(folder / name, name == pack ? patched(expected::kRomansRoster) : originalPack());
    }
}

// The argument list and the path the error must name; triedPath is empty where the argument itself
// is.
struct UnopenableCase {
    const char* name;
    std::vector<std::string> arguments;
    std::string triedPath;
};

void PrintTo(const UnopenableCase& c, std::ostream* os)
{
    *os << c.name;
}

class UnopenablePack : public PlayerFolder, public testing::WithParamInterface<UnopenableCase> {};

TEST_P(UnopenablePack, SaysWhichPathFailedAndWritesNothing)
{
    fs::remove(folder / "dpack_0.pak");
    fs::create_directory(folder / "game");
    // A valid pack that two cases name second: a tool that moved on to the next argument after a
    // failure would patch it and be caught.
    standin::writeFile(folder / "other.pak", originalPack());
    const RunResult result = run(GetParam().arguments, "2\n");
    expectDialogue(result, cannotOpen(GetParam().triedPath));
    expectPack(folder / "other.pak", originalPack());
}

// EmptyArgument expects an empty path in the message, so an empty argument counts as a path given
// and doesn't fall back to dpack_0.pak. Folder names something that exists but can't be opened as
// a pack.
INSTANTIATE_TEST_SUITE_P(Paths, UnopenablePack,
                         testing::Values(UnopenableCase{"DefaultPackAbsent", {}, "dpack_0.pak"},
                                         UnopenableCase{
                                             "NamedPackAbsent", {"missing.pak", "other.pak"}, "missing.pak"},
                                         UnopenableCase{"EmptyArgument", {"", "other.pak"}, ""},
                                         UnopenableCase{"Folder", {"game"}, "game"}),
                         [](const auto& param) { return param.param.name; });

// Cyrillic, CJK and an emoji, which lies outside the 16-bit range.
constexpr std::string_view kFolderInAnyScript = "Привет 中文 🎮";

TEST_F(PlayerFolder, PackInAFolderNamedInAnyScriptIsPatched)
{
    const fs::path pack = folder / fs::path{std::u8string{u8"Привет 中文 🎮"}} / "dpack_0.pak";
    // Ties the u8 literal to the plain one and stops the test early if the path's narrow form
    // isn't the same bytes.
    ASSERT_EQ(pack.parent_path().filename().string(), kFolderInAnyScript);
    fs::create_directory(pack.parent_path());
    standin::writeFile(pack, originalPack());
    // Dropped onto the tool, the pack arrives as its full path.
    const std::string path = spelledByTool(pack);
    const RunResult result = run({path}, "2\n");
    expectDialogue(result, success(path));
    expectPack(pack, patched(expected::kRomansRoster));
    expectPack(folder / "dpack_0.pak", originalPack());
}

TEST_F(PlayerFolder, WildcardMatchingANameInAnyScriptOpensIt)
{
    const std::string name = "пак 中文.pak";
    // Renaming instead of copying takes the default pack away, so the name expected from the
    // wildcard is known in advance, unlike in the two-pack test above.
    fs::rename(folder / "dpack_0.pak", folder / name);
    const RunResult result = run({"*.pak"}, "1\n");
    if (!tool.expandsWildcards) {
        expectDialogue(result, cannotOpen("*.pak"));
        expectPack(folder / name, originalPack());
        return;
    }
    expectDialogue(result, success(name));
    expectPack(folder / name, patched(expected::kGaulsRoster));
}

TEST_F(PlayerFolder, MissingPackNamedInAnyScriptIsNamedAsGiven)
{
    const std::string name = std::string{kFolderInAnyScript} + ".pak";
    // The default pack is present here, so falling back to it would change both the message and
    // the bytes checked next.
    expectDialogue(run({name}, "2\n"), cannotOpen(name));
    expectPack(folder / "dpack_0.pak", originalPack());
}

}  // namespace
}  // namespace e2e
