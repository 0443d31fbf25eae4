#include "pack_patch.hpp"
#include "pack_writer.hpp"

#include "expected_pack.hpp"
#include "scratch_folder.hpp"
#include "standin.hpp"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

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
        std::optional<PackWriter> writer = openPackForUpdate(pack_.string().c_str()).writer;
        ASSERT_TRUE(writer);
        EXPECT_EQ(writePatchPlan(*writer, side, blocks_), WriteOutcome::Patched);
        EXPECT_EQ(closePack(*writer), CloseOutcome::Closed);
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
        PackFit fit;
    };
    for (const Case c :
         {Case{0, PackFit::TooShort}, Case{expected::kRosterOffset, PackFit::TooShort},
          Case{expected::kPatchEnd - 1, PackFit::TooShort}, Case{expected::kPatchEnd, PackFit::Fits},
          Case{standin::kPackBytes, PackFit::Fits}}) {
        std::filesystem::resize_file(pack_, c.size);
        const platform::FilePtr file = platform::openFile(pack_.string().c_str(), "rb");
        ASSERT_TRUE(file);
        const std::optional<platform::FileFacts> facts = platform::factsOf(file.get());
        ASSERT_TRUE(facts);
        EXPECT_EQ(packFitsPatchPlan(facts->sizeBytes), c.fit) << c.size;
        const std::optional<PackWriter> writer = openPackForUpdate(pack_.string().c_str()).writer;
        ASSERT_TRUE(writer);
        EXPECT_EQ(packFitsPatchPlan(writer->sizeBytes), c.fit) << c.size;
    }
    // A size that can't be told is no length at all.
    EXPECT_EQ(packFitsPatchPlan(std::nullopt), PackFit::Unmeasured);
}

// What tells the pack's name from the file the writer holds open, on each
// system: the same file by its name, never another file or a missing one.
TEST_F(PackWriterTest, IdentityTellsTheOpenPackFromOtherFiles)
{
    const std::filesystem::path other = folder_ / "other.pak";
    standin::writeFile(other, original_);
    const platform::UpdateFile file = platform::openForUpdate(pack_.string().c_str()).file;
    ASSERT_TRUE(file);
    const std::optional<platform::FileFacts> facts = platform::factsOf(file);
    ASSERT_TRUE(facts);
    EXPECT_TRUE(facts->regular);
    EXPECT_EQ(facts->sizeBytes, original_.size());
    EXPECT_EQ(platform::fileNamed(pack_.string().c_str()).identity, facts->identity);
    const platform::NameTarget another = platform::fileNamed(other.string().c_str());
    ASSERT_TRUE(another.identity);
    EXPECT_NE(*another.identity, facts->identity);
    for (const std::filesystem::path& nowhere :
         {folder_ / "absent.pak", folder_ / "absent" / "dpack_0.pak"}) {
        const platform::NameTarget missing = platform::fileNamed(nowhere.string().c_str());
        EXPECT_EQ(missing.identity, std::nullopt) << nowhere;
        EXPECT_TRUE(missing.leadsNowhere) << nowhere;
    }
}

// Another program renames a fresh copy over the pack, or removes it, after
// the writes went in: the close says so, and the file the name leads to now
// is left as it was.
TEST_F(PackWriterTest, PackRenamedOverOrRemovedWhileWrittenIsReported)
{
    for (const bool renamedOver : {true, false}) {
        standin::writeFile(pack_, original_);
        std::optional<PackWriter> writer = openPackForUpdate(pack_.string().c_str()).writer;
        ASSERT_TRUE(writer);
        ASSERT_EQ(writePatchPlan(*writer, Side::Romans, blocks_), WriteOutcome::Patched);
        std::error_code failed;
        if (renamedOver) {
            const std::filesystem::path fresh = folder_ / "fresh.pak";
            standin::writeFile(fresh, original_);
            std::filesystem::rename(fresh, pack_, failed);
        } else {
            std::filesystem::remove(pack_, failed);
        }
        if (failed) {
            // Windows keeps an open pack from being renamed over or removed.
            EXPECT_EQ(closePack(*writer), CloseOutcome::Closed);
            continue;
        }
        EXPECT_EQ(closePack(*writer), CloseOutcome::NameLost) << renamedOver;
        if (renamedOver) {
            EXPECT_EQ(standin::readFile(pack_), original_);
        } else {
            EXPECT_FALSE(std::filesystem::exists(pack_));
        }
    }
}

TEST_F(PackWriterTest, PatchingAPackOfExactlyThePlansLengthKeepsItsLength)
{
    std::filesystem::resize_file(pack_, expected::kPatchEnd);
    patch(Side::Romans);
    EXPECT_EQ(std::filesystem::file_size(pack_), expected::kPatchEnd);
}

// Each says why, since a pack gone is no read-only one.
TEST(PackUpdateOpen, MissingPackOrFolderCannotBeOpened)
{
    const ScratchFolder folder;
    std::filesystem::create_directory(folder / "folder");
    struct Case {
        const char* name;
        platform::UpdateRefusal refusal;
    };
    for (const Case c : {Case{"absent.pak", platform::UpdateRefusal::NotThere},
                         Case{"absent/dpack_0.pak", platform::UpdateRefusal::NotThere},
                         Case{"folder", platform::UpdateRefusal::NotAFile}}) {
        const PackOpening opening = openPackForUpdate((folder / c.name).string().c_str());
        EXPECT_FALSE(opening.writer) << c.name;
        EXPECT_EQ(opening.refusal, c.refusal) << c.name;
    }
    EXPECT_FALSE(std::filesystem::exists(folder / "absent.pak"));
}

// The writer brings in the memory that keeps the pack's bytes before it
// reads them: whatever the span's bounds, what that memory and the memory
// around it hold stays as it was.
TEST(BringingMemoryIn, KeepsWhatItAndItsNeighboursHold)
{
    constexpr std::size_t kPageBytes = 4'096;
    alignas(kPageBytes) static std::array<std::byte, 4 * kPageBytes> memory;
    struct Case {
        const char* name;
        std::size_t start;
        std::size_t length;
    };
    for (const Case c :
         {Case{"whole pages", kPageBytes, 2 * kPageBytes},
          Case{"starting and ending inside pages", kPageBytes + 100, kPageBytes + 50},
          Case{"one byte at a page's end", 2 * kPageBytes - 1, 1}, Case{"nothing", kPageBytes + 7, 0}}) {
        for (std::size_t i = 0; i < memory.size(); ++i) {
            memory[i] = static_cast<std::byte>(i * 7 + 1);
        }
        const std::array<std::byte, memory.size()> before = memory;
        platform::bringIn(std::span{memory}.subspan(c.start, c.length));
        EXPECT_EQ(memory, before) << c.name;
    }
}

}  // namespace
