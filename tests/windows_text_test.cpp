#include "platform/elevation.hpp"
#include "platform/files.hpp"
#include "windows/runas.hpp"
#include "windows/text.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <shellapi.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using windows_text::extendedLengthForm;
using windows_text::kMaxPathChars;
using windows_text::narrow;
using windows_text::pathForOpen;
using windows_text::widen;

struct TextCase {
    const char* name;
    std::wstring wide;
    std::string narrowText;
};

// GoogleTest finds this by the argument's type and uses it in failure messages; without it the
// case would be printed as raw bytes.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.name;
}

class NarrowText : public testing::TestWithParam<TextCase> {};

// Each direction is compared with a written-out expectation, since a round trip alone would also
// pass if both functions made matching mistakes.
TEST_P(NarrowText, ConvertsBothWaysWithoutLoss)
{
    EXPECT_EQ(narrow(GetParam().wide), GetParam().narrowText);
    EXPECT_EQ(widen(GetParam().narrowText), GetParam().wide);
}

// Lone surrogates, which Windows allows in names, take the three bytes of
// their own code point, so they come back as they went.
INSTANTIATE_TEST_SUITE_P(
    Names, NarrowText,
    testing::Values(TextCase{"Ascii", L"dpack_0.pak", "dpack_0.pak"},
                    TextCase{"Cyrillic", L"\x043F\x0430\x043A", "\xD0\xBF\xD0\xB0\xD0\xBA"},
                    TextCase{"Cjk", L"\x4E2D\x6587", "\xE4\xB8\xAD\xE6\x96\x87"},
                    TextCase{"EmojiPair", L"\xD83C\xDFAE", "\xF0\x9F\x8E\xAE"},
                    TextCase{"LoneHigh",
                             L"a\xD83C"
                             L"b",
                             "a\xED\xA0\xBC"
                             "b"},
                    TextCase{"LoneLowAtStart",
                             L"\xDFAE"
                             L"b",
                             "\xED\xBE\xAE"
                             "b"},
                    TextCase{"HighAtEnd", L"a\xD83C", "a\xED\xA0\xBC"},
                    TextCase{"LowThenHigh", L"\xDFAE\xD83C", "\xED\xBE\xAE\xED\xA0\xBC"}),
    [](const auto& param) { return param.param.name; });

TEST(NarrowText, BrokenBytesBecomeReplacementCharacters)
{
    // The literal is split because a hex escape takes in every hex digit after it, and "b" is one.
    // FF can't occur in UTF-8, so it alone is replaced and the letters around it stay.
    EXPECT_EQ(widen("a\xFF"
                    "b"),
              L"a\xFFFD"
              L"b");
    EXPECT_EQ(widen("\xC3"), L"\xFFFD");            // cut short
    // C0 AF would carry the bits of 2F, a slash, in two bytes where one is enough. Each byte gets
    // its own replacement character, so no slash appears.
    EXPECT_EQ(widen("\xC0\xAF"), L"\xFFFD\xFFFD");  // overlong
}

TEST(NarrowText, DisplayShowsALoneSurrogateAsAReplacementCharacter)
{
    // narrow gives the lone surrogate as ED A0 BC, which strict UTF-8 forbids. The display form
    // turns those three bytes into a single U+FFFD, EF BF BD.
    EXPECT_EQ(windows_text::utf8ForDisplay(narrow(L"a\xD83C"
                                                  L"b")),
              "a\xEF\xBF\xBD"
              "b");
    // A proper pair is one valid four-byte character, so the display form must leave it as it is.
    EXPECT_EQ(windows_text::utf8ForDisplay(narrow(L"\x043F\xD83C\xDFAE")), "\xD0\xBF\xF0\x9F\x8E\xAE");
}

std::wstring repeated(wchar_t c, std::size_t count)
{
    // Parentheses pick the constructor that takes a count; braces would be read as a list of two
    // characters.
    return std::wstring(count, c);
}

struct LongPathCase {
    const char* name;
    std::wstring fullPath;
    // The same as fullPath where no prefix is due.
    std::wstring openedAs;
};

void PrintTo(const LongPathCase& c, std::ostream* os)
{
    *os << c.name;
}

class ExtendedLength : public testing::TestWithParam<LongPathCase> {};

TEST_P(ExtendedLength, TakesTheExtendedFormFromTheClassicLimitOn)
{
    EXPECT_EQ(extendedLengthForm(GetParam().fullPath), GetParam().openedAs);
}

// "C:\" and a name of 256 characters make 259, the longest classic path.
const std::wstring kLongestClassic = L"C:\\" + repeated(L'a', kMaxPathChars - 4);
// One character more gives 3 + 257 = 260, exactly kMaxPathChars, so the limit itself already
// counts as long.
const std::wstring kShortestLong = L"C:\\" + repeated(L'a', kMaxPathChars - 3);
// Starts with a backslash so that it can follow the server's name in both the plain and the
// extended spelling. The 260 letters make the path long whatever stands before them.
const std::wstring kLongShareTail = L"\\share\\" + repeated(L'b', kMaxPathChars);

INSTANTIATE_TEST_SUITE_P(
    Paths, ExtendedLength,
    testing::Values(LongPathCase{"ShortDrivePath", L"C:\\Games\\dpack_0.pak", L"C:\\Games\\dpack_0.pak"},
                    LongPathCase{"LongestClassicPath", kLongestClassic, kLongestClassic},
                    LongPathCase{"ShortestLongPath", kShortestLong, L"\\\\?\\" + kShortestLong},
                    LongPathCase{"LongSharePath", L"\\\\server" + kLongShareTail,
                                 L"\\\\?\\UNC\\server" + kLongShareTail},
                    LongPathCase{"AlreadyExtended", L"\\\\?\\" + kShortestLong, L"\\\\?\\" + kShortestLong},
                    LongPathCase{"DevicePath", L"\\\\.\\" + kShortestLong, L"\\\\.\\" + kShortestLong}),
    [](const auto& param) { return param.param.name; });

// Wine keeps names as UTF-8 and can't make such a file; Windows can. What
// the open receives is the very name the system gave.
TEST(PathForOpen, NameWithALoneSurrogateReachesTheOpenUnchanged)
{
    // The path is far below the limit, so no prefix is expected and any difference would come from
    // the conversion. The dot is no hex digit, so the escape ends before it.
    const std::wstring name = L"C:\\Games\\half \xD83C.pak";
    EXPECT_EQ(pathForOpen(widen(narrow(name))), name);
}

TEST(PathForOpen, ShortPathsAreOpenedAsGiven)
{
    // Below the limit nothing is tidied: forward slashes stay, relative names stay relative, and
    // an empty path stays empty.
    for (const std::wstring path : {L"dpack_0.pak", L"game/dpack_0.pak", L"C:/Games/dpack_0.pak", L""}) {
        EXPECT_EQ(pathForOpen(path), path);
    }
}

TEST(PathForOpen, LongPathsAreSpelledInFullWithBackslashes)
{
    const std::wstring folder = repeated(L'd', 200);
    const std::wstring name = repeated(L'n', 100);
    // Windows doesn't resolve dots or forward slashes behind \\?\, so they must be gone before the
    // prefix is added. Here "/./x/../" shrinks to one backslash, and the path is still 3 + 200 + 1
    // + 100 = 304 characters long.
    EXPECT_EQ(pathForOpen(L"C:/" + folder + L"/./x/../" + name), L"\\\\?\\C:\\" + folder + L"\\" + name);
    EXPECT_EQ(pathForOpen(L"//server/share/" + folder + L"/" + name),
              L"\\\\?\\UNC\\server\\share\\" + folder + L"\\" + name);
}

TEST(PathForOpen, LongRelativePathsStartFromTheWorkingFolder)
{
    std::wstring here(MAX_PATH * 4, L'\0');
    // The call returns the length without the closing null, so resizing drops the unused rest. A
    // failure returns 0 and leaves an empty string, which the next check catches.
    here.resize(GetCurrentDirectoryW(static_cast<DWORD>(here.size()), here.data()));
    ASSERT_FALSE(here.empty());
    if (here.back() != L'\\') {
        here += L'\\';
    }
    // 150 + 1 + 150 = 301 characters, so the path is over the limit before the working folder is
    // added.
    const std::wstring relative = repeated(L'r', 150) + L"\\" + repeated(L's', 150);
    EXPECT_EQ(pathForOpen(relative), extendedLengthForm(here + relative));
    // The expectation above is itself built by extendedLengthForm, so this checks the prefix
    // independently.
    EXPECT_TRUE(pathForOpen(relative).starts_with(L"\\\\?\\"));
}

// What the C run-time of the started exe, which splits as
// CommandLineToArgvW does, makes of the line after the program's name.
std::vector<std::wstring> splitByRunTime(const std::wstring& arguments)
{
    int count = 0;
    // The first word is split by simpler rules, as a program's name, so a name is put in front and
    // the loop starts after it.
    wchar_t** split = CommandLineToArgvW((L"sidepatch.exe " + arguments).c_str(), &count);
    std::vector<std::wstring> words;
    for (int i = 1; i < count; ++i) {
        words.emplace_back(split[i]);
    }
    // The pointers and the strings share one block, so one call frees them all; the words were
    // copied out before.
    LocalFree(split);
    return words;
}

TEST(CommandLine, SplitsBackIntoTheSameArguments)
{
    // These are the hard cases for quoting. An empty argument vanishes unless it is written as a
    // pair of quotes. A backslash right before a closing quote must be doubled, or the quote is
    // taken as text and the next argument runs into this one. A quote inside the text needs its
    // own backslash, on top of doubling the one already before it.
    const std::vector<std::string> arguments{
        "--sidepatch-hand-over",
        "romans",
        "C:\\Program Files (x86)\\Korvane Demo\\ustr.txt",
        "\\\\server\\share\\",
        "",
        "say \"hi\\\"",
        "trailing\\",
        "\u041f\u0440\u0438\u0432\u0435\u0442 \u4e2d\u6587\\dpack_0.pak"};
    std::vector<std::wstring> wide;
    for (const std::string& argument : arguments) {
        wide.push_back(widen(argument));
    }
    EXPECT_EQ(splitByRunTime(windows_text::commandLine(arguments)), wide);
}

// A scratch folder for the tests that make files, removed afterwards.
class WindowsFiles : public testing::Test {
  protected:
    void SetUp() override
    {
        std::wstring temp(MAX_PATH + 1, L'\0');
        // The path returned ends in a backslash, so the folder's name can follow directly.
        temp.resize(GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
        // The process number keeps test programs that run at the same time out of each other's
        // folder.
        folder_ = temp + L"sidepatch-test-" + std::to_wstring(GetCurrentProcessId());
        // Fails if the folder already exists, so a test doesn't start among leftovers. A failure
        // here skips the test's body, but TearDown still runs.
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
    }

    void TearDown() override
    {
        // Newest first, since a folder must be empty before it can be removed and its contents
        // were made after it.
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            // DeleteFileW refuses a file with the read-only flag, which one of the tests sets.
            SetFileAttributesW(it->c_str(), FILE_ATTRIBUTE_NORMAL);
            // made_ doesn't say which entries are folders; DeleteFileW fails on a folder, and that
            // failure leads to the other call.
            if (!DeleteFileW(it->c_str())) {
                RemoveDirectoryW(it->c_str());
            }
        }
        RemoveDirectoryW(folder_.c_str());
    }

    bool makeFolder(const std::wstring& path)
    {
        made_.push_back(path);
        return CreateDirectoryW(extendedLengthForm(path).c_str(), nullptr);
    }

    bool makeFile(const std::wstring& path)
    {
        // Noted before the file is made, so one that is created but not fully written is on the
        // list too.
        made_.push_back(path);
        // CREATE_NEW fails on an existing file, so a name used twice within a test shows up as a
        // failure.
        const HANDLE file = CreateFileW(extendedLengthForm(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return false;
        }
        DWORD written = 0;
        WriteFile(file, "pack", 4, &written, nullptr);
        CloseHandle(file);
        return written == 4;
    }

    std::wstring folder_;
    std::vector<std::wstring> made_;
};

TEST_F(WindowsFiles, PathPastTheClassicLimitOpens)
{
    std::wstring path = folder_;
    // CreateDirectoryW makes only the last folder of a path, so each level is made in turn. The
    // three add 3 * 121 = 363 characters, past the limit wherever the scratch folder is, while
    // each name stays below the 255 allowed for one part.
    for (const wchar_t part : {L'a', L'b', L'c'}) {
        path += L"\\" + repeated(part, 120);
        ASSERT_TRUE(makeFolder(path));
    }
    path += L"\\dpack_0.pak";
    ASSERT_TRUE(makeFile(path));
    ASSERT_GE(path.size(), kMaxPathChars);
    // The path goes in without a prefix, so openFile has to see to the long form itself.
    EXPECT_TRUE(platform::openFile(narrow(path).c_str(), "rb"));
}

TEST_F(WindowsFiles, NameInAnyScriptOpens)
{
    // Cyrillic, Chinese and a surrogate pair together fit no legacy code page, so the name has to
    // reach the system as wide text.
    const std::wstring path =
        folder_ + L"\\\x041F\x0440\x0438\x0432\x0435\x0442 \x4E2D\x6587 \xD83C\xDFAE.pak";
    ASSERT_TRUE(makeFile(path));
    EXPECT_TRUE(platform::openFile(narrow(path).c_str(), "rb"));
}

TEST_F(WindowsFiles, MissingFileOrFolderIsToldFromOtherFailures)
{
    ASSERT_TRUE(makeFolder(folder_ + L"\\folder"));
    const auto attempt = [](const std::wstring& path) {
        return platform::tryOpenFile(narrow(path).c_str(), "rb");
    };
    EXPECT_TRUE(attempt(folder_ + L"\\absent.pak").noSuchFile);
    // Windows has separate error codes for a missing file and a missing folder on the way to it;
    // both must count as no such file.
    EXPECT_TRUE(attempt(folder_ + L"\\absent\\dpack_0.pak").noSuchFile);
    const platform::OpenAttempt folder = attempt(folder_ + L"\\folder");
    EXPECT_FALSE(folder.file);
    // Something does exist under this name, so the failed open must not be reported as a missing
    // file.
    EXPECT_FALSE(folder.noSuchFile);
}

// As the running game holds it: readable by others, not writable.
TEST_F(WindowsFiles, PackHeldByAnotherProgramIsNotTakenForAMissingOne)
{
    const std::wstring path = folder_ + L"\\dpack_0.pak";
    ASSERT_TRUE(makeFile(path));
    // Sharing only reading makes Windows refuse later opens that ask to write, as "rb+" does,
    // while "rb" still succeeds.
    const HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(platform::openFile(narrow(path).c_str(), "rb"));
    const platform::OpenAttempt update = platform::tryOpenFile(narrow(path).c_str(), "rb+");
    EXPECT_FALSE(update.file);
    EXPECT_FALSE(update.noSuchFile);
    // Closed before TearDown, because a file held without delete sharing can't be deleted.
    CloseHandle(held);
}

// Only a refusal that an administrator's rights would lift is told as
// access denied: not the read-only flag, not a pack the game holds, not a
// folder in its place.
TEST_F(WindowsFiles, RefusalsThatNoAdministratorLiftsAreToldApart)
{
    const std::wstring readOnly = folder_ + L"\\read-only.pak";
    ASSERT_TRUE(makeFile(readOnly));
    ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    // Windows answers a write to a read-only file with the same access-denied code as missing
    // rights, so the code alone can't tell the two apart.
    EXPECT_EQ(platform::whyNotWritable(narrow(readOnly).c_str()), WriteRefusal::ReadOnlyAttribute);

    const std::wstring held = folder_ + L"\\held.pak";
    ASSERT_TRUE(makeFile(held));
    const HANDLE game = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(game, INVALID_HANDLE_VALUE);
    EXPECT_EQ(platform::whyNotWritable(narrow(held).c_str()), WriteRefusal::SharingViolation);
    CloseHandle(game);

    const std::wstring folder = folder_ + L"\\folder.pak";
    ASSERT_TRUE(makeFolder(folder));
    // Opening a folder as a file is also answered with access denied, yet it must not be reported
    // as such.
    EXPECT_EQ(platform::whyNotWritable(narrow(folder).c_str()), WriteRefusal::Other);

    const std::wstring writable = folder_ + L"\\writable.pak";
    ASSERT_TRUE(makeFile(writable));
    // Nothing refuses here, and the answer is still Other, so Other doesn't prove that the file
    // can't be written.
    EXPECT_EQ(platform::whyNotWritable(narrow(writable).c_str()), WriteRefusal::Other);
}

// Stands in for the system's call: records what it was asked, and fails
// with `error`, or succeeds where that is none.
struct ShellExecuteStandIn {
    static inline std::optional<DWORD> error;
    static inline std::wstring verb;
    static inline std::wstring file;
    static inline std::wstring parameters;
    static inline ULONG mask = 0;

    static BOOL WINAPI call(SHELLEXECUTEINFOW* start)
    {
        // The text is copied during the call because the pointers belong to the caller; a null one
        // is recorded as empty.
        verb = start->lpVerb != nullptr ? start->lpVerb : L"";
        file = start->lpFile != nullptr ? start->lpFile : L"";
        parameters = start->lpParameters != nullptr ? start->lpParameters : L"";
        mask = start->fMask;
        if (error) {
            // The reason is left as the thread's last error before returning FALSE, the way the
            // real call reports a failure.
            SetLastError(*error);
            return FALSE;
        }
        return TRUE;
    }
};

struct AdministratorCase {
    const char* name;
    std::optional<DWORD> error;
    platform::AdministratorStart outcome;
};

void PrintTo(const AdministratorCase& c, std::ostream* os)
{
    *os << c.name;
}

class StartAsAdministrator : public testing::TestWithParam<AdministratorCase> {};

// The exe itself, with the verb that brings the system's prompt, the
// hand-over as its arguments, and the start done before the call returns,
// since the first run ends right after it.
TEST_P(StartAsAdministrator, AsksForTheRunAsVerbAndTellsADeclineFromAFailure)
{
    ShellExecuteStandIn::error = GetParam().error;
    const std::vector<std::string> arguments{"--sidepatch-hand-over", "gauls", "C:\\Program Files\\ustr.txt",
                                             "C:\\Program Files\\dpack_0.pak"};
    const std::wstring self = L"C:\\Games\\Korvane Demo\\sidepatch.exe";
    EXPECT_EQ(windows_elevation::startThrough(ShellExecuteStandIn::call, self, arguments),
              GetParam().outcome);
    EXPECT_EQ(ShellExecuteStandIn::verb, L"runas");
    // The path has a space in it but must arrive without quotes, since it travels in its own field
    // and not in a command line.
    EXPECT_EQ(ShellExecuteStandIn::file, self);
    std::vector<std::wstring> wide;
    for (const std::string& argument : arguments) {
        wide.push_back(widen(argument));
    }
    // The parameters hold only the arguments; splitByRunTime adds a program name of its own before
    // splitting.
    EXPECT_EQ(splitByRunTime(ShellExecuteStandIn::parameters), wide);
    EXPECT_NE(ShellExecuteStandIn::mask & SEE_MASK_NOASYNC, 0u);
}

// ERROR_CANCELLED is what the system reports when the user says no at the prompt, so it alone maps
// to Declined; a missing file stands for other errors.
INSTANTIATE_TEST_SUITE_P(
    Prompt, StartAsAdministrator,
    testing::Values(AdministratorCase{"Allowed", std::nullopt, platform::AdministratorStart::Started},
                    AdministratorCase{"Declined", ERROR_CANCELLED, platform::AdministratorStart::Declined},
                    AdministratorCase{"FileGone", ERROR_FILE_NOT_FOUND,
                                      platform::AdministratorStart::Failed}),
    [](const auto& param) { return param.param.name; });

// Wine's call would start C:\Users\root\sidepatch.exe for this one.
TEST(StartAsAdministratorFrom, NoPathThatHoldsAPercentSign)
{
    // A variable as a whole folder name, one inside a name, and a single percent sign that
    // encloses nothing: all three are refused.
    for (const wchar_t* tool : {L"C:\\Users\\%USERNAME%\\sidepatch.exe", L"C:\\p%PATH%q\\sidepatch.exe",
                                L"C:\\100%\\sidepatch.exe"}) {
        ShellExecuteStandIn::error = std::nullopt;
        // Cleared because an earlier test may have left a path here; if it is still empty
        // afterwards, no start was asked for.
        ShellExecuteStandIn::file.clear();
        EXPECT_EQ(
            windows_elevation::startThrough(ShellExecuteStandIn::call, tool, std::vector<std::string>{}),
            platform::AdministratorStart::Failed);
        EXPECT_EQ(ShellExecuteStandIn::file, L"") << "asked to start " << narrow(tool);
    }
}

}  // namespace
