// sidepatch-standin: makes a stand-in pack and side file to try sidepatch
// on, and shows which stretches of a pack a run changed.
//
//   sidepatch-standin make DIR             writes DIR/dpack_0.pak and DIR/ustr.txt
//   sidepatch-standin compare BEFORE AFTER lists the stretches that differ

#include "standin.hpp"

#include <cstdio>
#include <exception>
#include <string_view>

namespace {

int make(const std::filesystem::path& folder)
{
    standin::writeFile(folder / "dpack_0.pak", standin::packBytes(standin::kPackBytes, 1));
    standin::writeFile(folder / "ustr.txt", standin::sideFileBytes(standin::kSideFileBytes, 2));
    std::printf("Made a stand-in dpack_0.pak (%zu bytes) and ustr.txt (%zu bytes) in %s\n",
                standin::kPackBytes, standin::kSideFileBytes, folder.string().c_str());
    return 0;
}

int compare(const std::filesystem::path& beforePath, const std::filesystem::path& afterPath)
{
    const standin::Bytes before = standin::readFile(beforePath);
    const standin::Bytes after = standin::readFile(afterPath);
    std::uint64_t changedBytes = 0;
    for (const standin::Stretch& s : standin::changedStretches(before, after)) {
        std::printf("  offset %10llu (0x%06llX): %6llu bytes changed\n",
                    static_cast<unsigned long long>(s.offset), static_cast<unsigned long long>(s.offset),
                    static_cast<unsigned long long>(s.length));
        changedBytes += s.length;
    }
    std::printf("%llu bytes changed; length %zu before, %zu after\n",
                static_cast<unsigned long long>(changedBytes), before.size(), after.size());
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    const std::string_view command = argc > 1 ? argv[1] : "";
    try {
        if (command == "make" && argc == 3) {
            return make(argv[2]);
        }
        if (command == "compare" && argc == 4) {
            return compare(argv[2], argv[3]);
        }
    } catch (const std::exception& e) {
        std::printf("sidepatch-standin: %s\n", e.what());
        return 1;
    }
    std::printf("usage: sidepatch-standin make DIR | compare BEFORE AFTER\n");
    return 2;
}
