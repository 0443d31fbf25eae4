#include "administrator.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

struct OfferCase {
    const char* name;
    WriteRefusal refusal;
    bool runsAsAdministrator;
    bool offers;
};

void PrintTo(const OfferCase& c, std::ostream* os)
{
    *os << c.name;
}

class AdministratorOffer : public testing::TestWithParam<OfferCase> {};

// Only where rights are what is missing: an administrator can't make the
// game let go of the pack, clear its read-only flag by being one, or lift
// a file-size limit; and a run that has the rights already gains nothing.
TEST_P(AdministratorOffer, OnlyForAccessDeniedInARunWithoutTheRights)
{
    EXPECT_EQ(offersAdministrator(GetParam().refusal, GetParam().runsAsAdministrator), GetParam().offers);
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, AdministratorOffer,
    testing::Values(OfferCase{"AccessDenied", WriteRefusal::AccessDenied, false, true},
                    OfferCase{"AccessDeniedAlreadyRaised", WriteRefusal::AccessDenied, true, false},
                    OfferCase{"SharingViolation", WriteRefusal::SharingViolation, false, false},
                    OfferCase{"ReadOnlyAttribute", WriteRefusal::ReadOnlyAttribute, false, false},
                    OfferCase{"FileSizeLimit", WriteRefusal::FileSizeLimit, false, false},
                    OfferCase{"Other", WriteRefusal::Other, false, false}),
    [](const auto& param) { return param.param.name; });

std::optional<HandOver> readBack(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "sidepatch.exe");
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    return handOverFrom(static_cast<int>(arguments.size()), argv.data());
}

TEST(HandOver, ComesBackAsHandedForEitherSide)
{
    for (const Side side : {Side::Gauls, Side::Romans}) {
        const HandOver given{side, "C:\\Program Files\\Korvane Demo\\ustr.txt",
                             "C:\\Program Files\\Korvane Demo\\dpack_0.pak"};
        const std::optional<HandOver> taken = readBack(handOverArguments(given));
        ASSERT_TRUE(taken);
        EXPECT_EQ(taken->side, side);
        EXPECT_EQ(taken->sideFile, given.sideFile);
        EXPECT_EQ(taken->pack, given.pack);
    }
}

// A player's command line names the pack, however many arguments follow.
TEST(HandOver, IsNoneForAPlayersCommandLine)
{
    EXPECT_FALSE(readBack({}));
    EXPECT_FALSE(readBack({"dpack_0.pak"}));
    EXPECT_FALSE(readBack({"dpack_0.pak", "romans", "ustr.txt", "dpack_0.pak"}));
    EXPECT_FALSE(readBack({"--sidepatch-hand-over", "romans", "ustr.txt"}));
    EXPECT_FALSE(readBack({"--sidepatch-hand-over", "2", "ustr.txt", "dpack_0.pak"}));
    EXPECT_FALSE(readBack({"--sidepatch-hand-over", "romans", "ustr.txt", "dpack_0.pak", "more"}));
}

}  // namespace
