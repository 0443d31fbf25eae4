/*
 * Builds the bytes a patched pack should hold, from a roster text and a side file. The side file
 * is cut into two zero-padded blocks, which join the roster and the constant parts in a list of
 * writes, and that list is then laid over a copy of the pack.
 */
#include "expected_pack.hpp"

#include <algorithm>

namespace expected {
namespace {

Bytes blockAt(std::span<const std::byte> sideFile, std::size_t from, std::size_t length)
{
    Bytes block(length);
    // A side file of 2,377 bytes gives the block from 2,376 one byte; a shorter one leaves it all
    // zero.
    for (std::size_t i = 0; i < length && from + i < sideFile.size(); ++i) {
        block[i] = sideFile[from + i];
    }
    return block;
}

Bytes textBytes(std::string_view text)
{
    Bytes bytes;
    for (const char c : text) {
        bytes.push_back(static_cast<std::byte>(c));
    }
    return bytes;
}

}  // namespace

Bytes unitsBlock(std::span<const std::byte> sideFile)
{
    return blockAt(sideFile, 0, kUnitsBytes);
}

Bytes swapfactBlock(std::span<const std::byte> sideFile)
{
    return blockAt(sideFile, kSwapfactFileOffset, kSwapfactBytes);
}

std::vector<Write> writes(std::string_view roster, std::span<const std::byte> sideFile)
{
    Bytes aiLineAndZeros = textBytes(kAiLine);
    // The 32 bytes of text, one zero and 89,637 more run from 10,402,300 to 10,491,970, which is
    // kPatchEnd.
    aiLineAndZeros.resize(aiLineAndZeros.size() + 1 + kTrailingZerosBytes);
    return {
        {kRosterOffset, textBytes(roster)},
        {kUnitsOffset, unitsBlock(sideFile)},
        {kSwapfactOffset, swapfactBlock(sideFile)},
        {kFirstZerosOffset, Bytes(kFirstZerosBytes)},
        {kAiLineOffset, aiLineAndZeros},
    };
}

Bytes apply(Bytes pack, const std::vector<Write>& writes)
{
    for (const Write& write : writes) {
        const auto offset = static_cast<std::size_t>(write.offset);
        // The pack only grows, and any gap before the write is filled with zeros.
        if (pack.size() < offset + write.bytes.size()) {
            pack.resize(offset + write.bytes.size());
        }
        std::copy(write.bytes.begin(), write.bytes.end(), pack.begin() + static_cast<std::ptrdiff_t>(offset));
    }
    return pack;
}

Bytes patched(Bytes pack, std::string_view roster, std::span<const std::byte> sideFile)
{
    return apply(std::move(pack), writes(roster, sideFile));
}

}  // namespace expected
