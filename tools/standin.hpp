#pragma once

// Stand-in files for trying the tool without the game: a pack and a side
// file of pseudo-random bytes. Every pack byte has its high bit set and
// every side-file byte has it clear, while everything the tool writes (the
// side file's bytes, ASCII text, zeros) has it clear too. So every byte the
// tool writes differs from the byte it replaces, and a comparison shows the
// written stretches exactly, stray writes included.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace standin {

using Bytes = std::vector<std::byte>;

inline constexpr std::size_t kPackBytes = 11'010'048;  // 10.5 MiB, past the end of every patch
inline constexpr std::size_t kSideFileBytes = 5'500;

Bytes packBytes(std::size_t size, std::uint64_t seed);
Bytes sideFileBytes(std::size_t size, std::uint64_t seed);

struct Stretch {
    std::uint64_t offset;
    std::uint64_t length;
    friend bool operator==(const Stretch&, const Stretch&) = default;
};

// The runs of bytes that differ; a length difference counts as one more
// run covering the bytes only the longer file has.
std::vector<Stretch> changedStretches(std::span<const std::byte> before, std::span<const std::byte> after);

Bytes readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::span<const std::byte> bytes);

}  // namespace standin
