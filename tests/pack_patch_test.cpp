#include "pack_patch.hpp"
#include "pack_writer.hpp"

#include "expected_pack.hpp"
#include "scratch_folder.hpp"
#include "standin.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string_view>

namespace {

using testing_support::ScratchFolder;

class PackWriterTest : public testing::Test {
  protected:
    void SetUp() override
    {
        standin::writeFile(pack_, original_);
        standin::writeFile(folder_ / "ustr.txt", sideFile_);
        ASSERT_TRUE(loadReplacementBlocks((folder_ / "ustr.txt").string().c_str(), blocks_));
    }

    // One whole patch, as the tool runs it.
    void patch(Side side)
    {
        std::optional<PackWriter> writer = openPackForUpdate(pack_.string().c_str());
        ASSERT_TRUE(writer);
        EXPECT_EQ(writePatchPlan(*writer, side, blocks_), WriteOutcome::Patched);
        EXPECT_TRUE(closePack(*writer));
    }

    const ScratchFolder folder_;
    const std::filesystem::path pack_ = folder_ / "dpack_0.pak";
    const standin::Bytes original_ = standin::packBytes(standin::kPackBytes, 7);
    // Short, so the faction-swap block ends in zeros.
    const standin::Bytes sideFile_ = standin::sideFileBytes(4'000, 8);
    ReplacementBlocks blocks_;
};

TEST_F(PackWriterTest, WritesThePlanForEachSideAndNothingElse)
{
    for (const auto& [side, roster] :
         {std::pair{Side::Gauls, expected::kGaulsRoster}, std::pair{Side::Romans, expected::kRomansRoster}}) {
        standin::writeFile(pack_, original_);
        patch(side);
        const standin::Bytes after = standin::readFile(pack_);
        ASSERT_EQ(after.size(), original_.size());
        // The whole pack, so no terminator after the roster text either.
        EXPECT_EQ(after, expected::patched(original_, roster, sideFile_)) << roster;
    }
}

// What every front end writes: the stretches, laid over the pack, make the
// patched pack, and no two of them overlap.
TEST_F(PackWriterTest, StretchesForEachSideMakeThePatchedPack)
{
    for (const auto& [side, roster] :
         {std::pair{Side::Gauls, expected::kGaulsRoster}, std::pair{Side::Romans, expected::kRomansRoster}}) {
        std::vector<expected::Write> writes;
        std::uint64_t end = 0;
        for (const PatchStretch& stretch : patchStretches(side, blocks_)) {
            EXPECT_GE(stretch.offset, end) << roster;
            end = stretch.offset + stretch.bytes.size();
            writes.push_back({stretch.offset, {stretch.bytes.begin(), stretch.bytes.end()}});
        }
        EXPECT_EQ(end, expected::kPatchEnd);
        EXPECT_EQ(expected::apply(original_, writes), expected::patched(original_, roster, sideFile_))
            << roster;
    }
}

TEST_F(PackWriterTest, RunningAgainChangesNothingAndSwitchingSidesOnlyTheRoster)
{
    patch(Side::Gauls);
    const standin::Bytes gauls = standin::readFile(pack_);
    patch(Side::Gauls);
    EXPECT_EQ(standin::readFile(pack_), gauls);

    patch(Side::Romans);
    const std::vector<standin::Stretch> changed = standin::changedStretches(gauls, standin::readFile(pack_));
    // The two rosters share their middle lines, so they differ in stretches
    // within the 56 roster bytes only.
    ASSERT_FALSE(changed.empty());
    EXPECT_GE(changed.front().offset, expected::kRosterOffset);
    EXPECT_LE(changed.back().offset + changed.back().length, expected::kRosterOffset + 56);
}

TEST_F(PackWriterTest, PackMustReachTheEndOfTheLastWrite)
{
    struct Case {
        std::uint64_t size;
        bool covers;
    };
    for (const Case c :
         {Case{0, false}, Case{expected::kRosterOffset, false}, Case{expected::kPatchEnd - 1, false},
          Case{expected::kPatchEnd, true}, Case{standin::kPackBytes, true}}) {
        std::filesystem::resize_file(pack_, c.size);
        const platform::FilePtr file = platform::openFile(pack_.string().c_str(), "rb");
        ASSERT_TRUE(file);
        EXPECT_EQ(packCoversPatchPlan(file.get()), c.covers) << c.size;
    }
}

TEST_F(PackWriterTest, PatchingAPackOfExactlyThePlansLengthKeepsItsLength)
{
    std::filesystem::resize_file(pack_, expected::kPatchEnd);
    patch(Side::Romans);
    EXPECT_EQ(std::filesystem::file_size(pack_), expected::kPatchEnd);
}

TEST(PackUpdateOpen, MissingPackOrFolderCannotBeOpened)
{
    const ScratchFolder folder;
    std::filesystem::create_directory(folder / "folder");
    for (const char* name : {"absent.pak", "folder"}) {
        EXPECT_FALSE(openPackForUpdate((folder / name).string().c_str())) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "absent.pak"));
}

}  // namespace
