#include "replacement_blocks.hpp"

#include "expected_pack.hpp"
#include "scratch_folder.hpp"
#include "standin.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using testing_support::ScratchFolder;

// Every byte value, CR, LF and Ctrl+Z included, so a text-mode read or a
// signed-char slip would show.
standin::Bytes allByteValues(std::size_t size)
{
    standin::Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::byte>((i * 131 + i / 256) & 0xFF);
    }
    return bytes;
}

expected::Bytes asBytes(std::span<const std::byte> block)
{
    return {block.begin(), block.end()};
}

class SideFileLength : public testing::TestWithParam<std::size_t> {};

TEST_P(SideFileLength, FillsEachBlockAsFarAsTheFileReaches)
{
    const standin::Bytes file = allByteValues(GetParam());
    ReplacementBlocks blocks;
    fillReplacementBlocks(file, blocks);
    EXPECT_EQ(asBytes(blocks.sUnits), expected::unitsBlock(file));
    EXPECT_EQ(asBytes(blocks.sSwapfact), expected::swapfactBlock(file));
}

INSTANTIATE_TEST_SUITE_P(Lengths, SideFileLength,
                         testing::Values(0,             // empty: both blocks zero
                                         1, 2'373,      // ends inside the first block
                                         2'374,         // ends with the first block
                                         2'375,         // inside the skipped bytes
                                         2'376,         // right after them
                                         2'377, 5'499,  // inside the second block
                                         5'500,         // exactly both blocks
                                         5'501, 20'000  // the rest is ignored
                                         ));

// The file goes through the same rule, whether it is long or short.
TEST(SideFile, LoadsTheBlocksFromTheFileByTheRule)
{
    for (const std::size_t size : {std::size_t{3'000}, std::size_t{20'000}}) {
        const ScratchFolder folder;
        const standin::Bytes file = allByteValues(size);
        standin::writeFile(folder / "ustr.txt", file);
        ReplacementBlocks blocks;
        ASSERT_TRUE(loadReplacementBlocks((folder / "ustr.txt").string().c_str(), blocks));
        EXPECT_EQ(asBytes(blocks.sUnits), expected::unitsBlock(file)) << size;
        EXPECT_EQ(asBytes(blocks.sSwapfact), expected::swapfactBlock(file)) << size;
    }
}

TEST(SideFile, SkippedBytesNeverReachABlock)
{
    const ScratchFolder folder;
    standin::Bytes file = allByteValues(5'500);
    ReplacementBlocks first;
    standin::writeFile(folder / "ustr.txt", file);
    ASSERT_TRUE(loadReplacementBlocks((folder / "ustr.txt").string().c_str(), first));

    file[2'374] = std::byte{'X'};
    file[2'375] = std::byte{'Y'};
    ReplacementBlocks second;
    standin::writeFile(folder / "ustr.txt", file);
    ASSERT_TRUE(loadReplacementBlocks((folder / "ustr.txt").string().c_str(), second));

    EXPECT_EQ(first.sUnits, second.sUnits);
    EXPECT_EQ(first.sSwapfact, second.sSwapfact);
}

// The blocks hold a pattern first, so that "left as they were" can be told
// from "zeroed".
TEST(SideFile, MissingFileOrFolderCannotBeOpenedAndLeavesTheBlocks)
{
    const ScratchFolder folder;
    std::filesystem::create_directory(folder / "folder");
    for (const char* name : {"absent.txt", "folder"}) {
        ReplacementBlocks blocks;
        const standin::Bytes pattern = allByteValues(kSideFileUsedBytes);
        fillReplacementBlocks(pattern, blocks);
        const ReplacementBlocks before = blocks;
        EXPECT_FALSE(loadReplacementBlocks((folder / name).string().c_str(), blocks)) << name;
        EXPECT_EQ(blocks.sUnits, before.sUnits) << name;
        EXPECT_EQ(blocks.sSwapfact, before.sSwapfact) << name;
    }
}

}  // namespace
