#include "standin.hpp"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace standin {
namespace {

// splitmix64: small, fast and the same everywhere, so a seed names a file.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_{seed} {}
    std::uint64_t next()
    {
        // Unsigned arithmetic wraps at 64 bits by definition, which keeps the sequence the same on
        // every platform.
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }

  private:
    std::uint64_t state_;
};

Bytes randomBytes(std::size_t size, std::uint64_t seed, std::byte highBit)
{
    Random random{seed};
    Bytes bytes(size);
    for (std::byte& b : bytes) {
        // Seven bits are random and the eighth is the caller's, giving 0x80 to 0xFF for packs and
        // 0x00 to 0x7F for side files.
        b = std::byte{static_cast<unsigned char>(random.next() & 0x7F)} | highBit;
    }
    return bytes;
}

}  // namespace

Bytes packBytes(std::size_t size, std::uint64_t seed)
{
    return randomBytes(size, seed, std::byte{0x80});
}

Bytes sideFileBytes(std::size_t size, std::uint64_t seed)
{
    return randomBytes(size, seed, std::byte{0});
}

// Gives the start and length of each run of differing bytes, in rising order. For 1 2 3 4 against
// 1 9 9 4 5 the result is {1, 2} and {4, 1}.
std::vector<Stretch> changedStretches(std::span<const std::byte> before, std::span<const std::byte> after)
{
    std::vector<Stretch> stretches;
    const std::size_t common = std::min(before.size(), after.size());
    std::size_t i = 0;
    while (i < common) {
        if (before[i] == after[i]) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < common && before[i] != after[i]) {
            ++i;
        }
        stretches.push_back({start, i - start});
    }
    // The longer input's tail is a stretch of its own, even when the bytes just before it differ
    // too.
    if (before.size() != after.size()) {
        stretches.push_back({common, std::max(before.size(), after.size()) - common});
    }
    return stretches;
}

Bytes readFile(const std::filesystem::path& path)
{
    std::ifstream in{path, std::ios::binary};
    // file_size throws for a missing file, before the stream is checked.
    Bytes bytes(static_cast<std::size_t>(std::filesystem::file_size(path)));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A read that ends early also sets the fail state, so a partly filled buffer is never
    // returned.
    if (!in) {
        throw std::runtime_error{"cannot read " + path.string()};
    }
    return bytes;
}

void writeFile(const std::filesystem::path& path, std::span<const std::byte> bytes)
{
    std::ofstream out{path, std::ios::binary | std::ios::trunc};
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Flushed before the check, because buffered bytes may fail only now, and the destructor would
    // hide that.
    if (!out.flush()) {
        throw std::runtime_error{"cannot write " + path.string()};
    }
}

}  // namespace standin
