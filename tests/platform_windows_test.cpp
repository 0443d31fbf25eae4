// How the pack is shared with other Windows programs while it is written,
// and the stack guard the tool seeds itself.

#include "pack_writer.hpp"
#include "scratch_folder.hpp"
#include "standin.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <string>

extern "C" std::uintptr_t __stack_chk_guard;

namespace {

// Seeded from the system's generator, not left zero or at the fixed value
// kept for when there is none.
TEST(StackGuard, IsSeededAtRandom)
{
    EXPECT_NE(__stack_chk_guard, 0u);
    EXPECT_NE(__stack_chk_guard, 0xFF0A0000u);
}

using testing_support::ScratchFolder;

HANDLE openShared(const std::filesystem::path& path, DWORD access)
{
    return CreateFileW(path.wstring().c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Sharing is a matter of the handles, so this process stands in for the
// other program as well as any would.
TEST(PackSharing, WhileWrittenNoOtherProgramWritesCutsRenamesOrDeletesIt)
{
    const ScratchFolder folder;
    const std::filesystem::path pack = folder / "dpack_0.pak";
    standin::writeFile(pack, standin::packBytes(1'000, 3));
    std::optional<PackWriter> writer = openPackForUpdate(pack.string().c_str()).writer;
    ASSERT_TRUE(writer);

    EXPECT_EQ(openShared(pack, GENERIC_WRITE), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileExW(pack.wstring().c_str(), (folder / "moved.pak").wstring().c_str(), 0));
    EXPECT_FALSE(DeleteFileW(pack.wstring().c_str()));
    // A reader, such as a file manager's preview, still may.
    const HANDLE reader = openShared(pack, GENERIC_READ);
    EXPECT_NE(reader, INVALID_HANDLE_VALUE);
    CloseHandle(reader);
    EXPECT_EQ(closePack(*writer), CloseOutcome::Closed);
    EXPECT_EQ(standin::readFile(pack), standin::packBytes(1'000, 3));
}

TEST(PackSharing, PackHeldForWritingByAnotherIsRefusedAsHeld)
{
    const ScratchFolder folder;
    const std::filesystem::path pack = folder / "dpack_0.pak";
    standin::writeFile(pack, standin::packBytes(1'000, 3));
    const HANDLE other = openShared(pack, GENERIC_READ | GENERIC_WRITE);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    const PackOpening opening = openPackForUpdate(pack.string().c_str());
    EXPECT_FALSE(opening.writer);
    EXPECT_EQ(opening.refusal, platform::UpdateRefusal::HeldByAnother);
    CloseHandle(other);
}

}  // namespace
