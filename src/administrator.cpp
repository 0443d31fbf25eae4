/*
 * Decides when a refused write merits an administrator's run, and packs the side and paths into
 * arguments that the new run parses back.
 */
#include "administrator.hpp"

#include <string_view>

namespace {

// Spelled so that no player's pack could be named like it.
constexpr std::string_view kHandOverOption = "--sidepatch-hand-over";
constexpr std::string_view kGaulsWord = "gauls";
constexpr std::string_view kRomansWord = "romans";

}  // namespace

bool offersAdministrator(WriteRefusal refusal, bool runsAsAdministrator)
{
    return refusal == WriteRefusal::AccessDenied && !runsAsAdministrator;
}

std::vector<std::string> handOverArguments(const HandOver& handOver)
{
    // This order must match the positions handOverFrom reads.
    return {std::string{kHandOverOption},
            std::string{handOver.side == Side::Romans ? kRomansWord : kGaulsWord}, handOver.sideFile,
            handOver.pack};
}

std::optional<HandOver> handOverFrom(int argc, char* argv[])
{
    // Five counts the program's name plus these four arguments; checked first, so argv[1] exists.
    if (argc != 5 || argv[1] != kHandOverOption) {
        return std::nullopt;
    }
    const std::string_view side = argv[2];
    // Without this check, an unknown word would pass as Gauls below.
    if (side != kGaulsWord && side != kRomansWord) {
        return std::nullopt;
    }
    return HandOver{side == kRomansWord ? Side::Romans : Side::Gauls, argv[3], argv[4]};
}
