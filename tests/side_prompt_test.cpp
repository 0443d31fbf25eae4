#include "side_prompt.hpp"

#include "platform/console.hpp"
#include "scratch_folder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// What the player typed, as a file for the reader to take its input from.
// The file lies in a folder of the test's own: under Wine, tmpfile() can give
// two test processes running at once the same name, and one of them no file.
class TypedInput {
  public:
    explicit TypedInput(const std::string& text)
        : file_{std::fopen((folder_ / "typed.txt").string().c_str(), "w+b")}
    {
        if (!file_ || std::fwrite(text.data(), 1, text.size(), file_.get()) != text.size()) {
            throw std::runtime_error{"cannot write the typed input"};
        }
        std::rewind(file_.get());
    }

    std::FILE* get() const { return file_.get(); }

  private:
    testing_support::ScratchFolder folder_;
    std::unique_ptr<std::FILE, FileCloser> file_;
};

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
    const TypedInput in{GetParam().typed};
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
        const TypedInput in{typed};
        readSide(in.get());
        EXPECT_EQ(std::getc(in.get()), 'x') << typed;
    }
}

// A stream whose descriptor has gone fails every read, as standard input
// does when a launcher hands over a write-only descriptor or a folder.
TEST(SideEntryRest, AReadThatFailsIsNoAnswer)
{
    const TypedInput in{"2\n"};
    ASSERT_EQ(close(fileno(in.get())), 0);
    EXPECT_EQ(readSide(in.get()), std::nullopt);
}

// With no standard input handed over, the tool reads the null device in
// its place: the end of input at once, which means the Gauls.
TEST(SideEntryRest, NoStandardInputAtAllMeansTheGauls)
{
    ASSERT_EQ(close(STDIN_FILENO), 0);
    platform::reopenClosedStandardStreams();
    EXPECT_EQ(readSide(stdin), Side::Gauls);
}

}  // namespace
