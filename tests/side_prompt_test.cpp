#include "side_prompt.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File inputOf(const std::string& text)
{
    File file{std::tmpfile()};
    std::fwrite(text.data(), 1, text.size(), file.get());
    std::rewind(file.get());
    return file;
}

struct Entry {
    const char* typed;
    Side side;
};

// Shows the entry as typed, line ends and all, in test names and failures.
void PrintTo(const Entry& entry, std::ostream* os)
{
    *os << '"';
    for (const char* c = entry.typed; *c != '\0'; ++c) {
        *os << (*c == '\n' ? "\\n" : *c == '\r' ? "\\r" : *c == '\t' ? "\\t" : std::string(1, *c));
    }
    *os << '"';
}

class SideEntry : public testing::TestWithParam<Entry> {};

TEST_P(SideEntry, ReadsTheSideTheNumberNames)
{
    const File in = inputOf(GetParam().typed);
    EXPECT_EQ(readSide(in.get()), GetParam().side);
}

INSTANTIATE_TEST_SUITE_P(
    Entries, SideEntry,
    testing::Values(Entry{"2\n", Side::Romans}, Entry{"1\n", Side::Gauls},
                    // only the value 2 selects the Romans
                    Entry{"0\n", Side::Gauls}, Entry{"3\n", Side::Gauls}, Entry{"12\n", Side::Gauls},
                    Entry{"22\n", Side::Gauls}, Entry{"-2\n", Side::Gauls},
                    // nothing a number can be read from
                    Entry{"R\n", Side::Gauls}, Entry{"", Side::Gauls}, Entry{"\n\n", Side::Gauls},
                    Entry{"-\n", Side::Gauls}, Entry{"+x2\n", Side::Gauls},
                    // the number ends at the first non-digit
                    Entry{"2x\n", Side::Romans}, Entry{"2.5\n", Side::Romans}, Entry{"2", Side::Romans},
                    // white space, empty lines, sign and leading zeros before the digits
                    Entry{"  \t2\n", Side::Romans}, Entry{"\n\n\r\n2\n", Side::Romans},
                    Entry{"+2\n", Side::Romans}, Entry{"0002\n", Side::Romans},
                    // decimal only
                    Entry{"0x2\n", Side::Gauls},
                    // outside 32 bits: no wrapping round to 2
                    Entry{"4294967298\n", Side::Gauls}, Entry{"-4294967294\n", Side::Gauls},
                    Entry{"18446744073709551618\n", Side::Gauls},
                    Entry{"99999999999999999999999999999999999999992\n", Side::Gauls},
                    Entry{"2147483648\n", Side::Gauls}, Entry{"-2147483649\n", Side::Gauls},
                    Entry{"2147483647\n", Side::Gauls}, Entry{"-2147483648\n", Side::Gauls}));

TEST(SideEntryRest, LeavesWhatFollowsTheNumberUnread)
{
    for (const char* typed : {"2x rest\n", "99999999999999999999x rest\n"}) {
        const File in = inputOf(typed);
        readSide(in.get());
        EXPECT_EQ(std::getc(in.get()), 'x') << typed;
    }
}

}  // namespace
