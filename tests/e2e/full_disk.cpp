// End-to-end: a disk that fills part-way through the writes.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace e2e {
namespace {

class FullDisk {
  public:
    FullDisk(const fs::path& where, const standin::Bytes& pack, std::uint64_t holeFrom) : where_{where}
    {
        fs::create_directory(where_);
        const std::string size = "size=" + std::to_string(pack.size() + 512 * 1024);
        mounted_ = mount("sidepatch-test", where_.c_str(), "tmpfs", 0, size.c_str()) == 0;
        if (!mounted_) {
            return;
        }
        standin::writeFile(this->pack(), std::span{pack}.first(static_cast<std::size_t>(holeFrom)));
        fs::resize_file(this->pack(), pack.size());
        std::FILE* filler = std::fopen((where_ / "filler").c_str(), "wb");
        const std::vector<char> block(4096);
        while (filler != nullptr && std::fwrite(block.data(), 1, block.size(), filler) == block.size() &&
               std::fflush(filler) == 0) {
        }
        if (filler != nullptr) {
            std::fclose(filler);
        }
    }
    ~FullDisk()
    {
        if (mounted_) {
            umount2(where_.c_str(), MNT_DETACH);
        }
    }
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;

    bool mounted() const { return mounted_; }
    fs::path pack() const { return where_ / "dpack_0.pak"; }

  private:
    fs::path where_;
    bool mounted_ = false;
};

constexpr std::uint64_t kPageBytes = 4096;

// The first page boundary past `offset`.
constexpr std::uint64_t pageAfter(std::uint64_t offset)
{
    return offset / kPageBytes * kPageBytes + kPageBytes;
}

struct FullDiskCase {
    const char* name;
    std::uint64_t holeFrom;
};

void PrintTo(const FullDiskCase& c, std::ostream* os)
{
    *os << c.name;
}

class FullDiskUnderThePack : public PlayerFolder, public testing::WithParamInterface<FullDiskCase> {};

// A real full disk under a sparse pack, natively and under Wine: the
// writes below the hole go in, the one that reaches it finds no room, and
// everything that went in is put back.
TEST_P(FullDiskUnderThePack, LeavesThePackAsItWas)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "a disk of its own needs root";
    }
    const FullDisk disk{folder / "disk", originalPack(), GetParam().holeFrom};
    ASSERT_TRUE(disk.mounted()) << "cannot mount a tmpfs";
    standin::Bytes before = originalPack();
    std::fill(before.begin() + static_cast<std::ptrdiff_t>(GetParam().holeFrom), before.end(), std::byte{0});
    const RunResult result = run({"disk/dpack_0.pak"}, "2\n");
    expectDialogue(result, putBack("disk/dpack_0.pak"));
    expectPack(disk.pack(), before);
}

INSTANTIATE_TEST_SUITE_P(Holes, FullDiskUnderThePack,
                         testing::Values(
                             // The fourth write finds no room at all.
                             FullDiskCase{"FromTheFourthWrite",
                                          pageAfter(expected::kSwapfactOffset + expected::kSwapfactBytes)},
                             // The last write goes in up to the hole, and stops there.
                             FullDiskCase{"WithinTheLastWrite", pageAfter(expected::kAiLineOffset + 33)}),
                         [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace e2e
