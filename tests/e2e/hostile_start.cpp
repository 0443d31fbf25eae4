// End-to-end: a failing disk or a hostile start, and the pack changed while the prompt waits.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace e2e {
namespace {

// What a player's machine may do to a run: files that fail or are no
// files, a pack changed while the prompt waits, input left non-blocking, a
// file-size limit. Each must end in its message with the pack as it was,
// or patched whole.
struct HostileCase {
    const char* name;
    // Runs after SetUp has written the pack and the side file, and before the tool starts, so it
    // may remove or replace either. What must happen later goes into the request's steps.
    std::function<void(const fs::path& folder, RunRequest&)> arrange;
    std::string dialogue;  // up to the closing pause
    // Called only when packKind is regular. The cases that leave a FIFO, a folder, a dead link or
    // nothing under the pack's name pass nullptr here, so a new case with a null packAfter must
    // also set packKind.
    std::function<standin::Bytes()> packAfter;
    // What the pack's name leads to afterwards, when it is no regular file.
    fs::file_type packKind = fs::file_type::regular;
};

// GoogleTest finds this by argument-dependent lookup and shows the case's name where it would
// otherwise dump the struct's bytes.
void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostileStart : public PlayerFolder, public testing::WithParamInterface<HostileCase> {};

TEST_P(HostileStart, EndsInItsMessageWithThePackWholeOrUnchanged)
{
    if (!tool.native) {
        GTEST_SKIP() << "descriptors, limits and FIFOs are this machine's own";
    }
    RunRequest request;
    request.timeout = std::chrono::seconds{15};  // an open that blocks must fail, not hang
    GetParam().arrange(folder.path(), request);
    // run() overwrites the request's inputText with its second argument, so the arranged text has
    // to be handed over again here or it would be lost.
    const RunResult result = run({}, request.inputText, request);
    expectDialogue(result, GetParam().dialogue);
    // Zero for the cases that pipe their whole input, one for those built by whileThePromptWaits,
    // two for the late answers. A tool that ended before a step would otherwise leave that case's
    // change to the folder untested.
    EXPECT_EQ(result.stepsWhileRunning, request.steps.size()) << "the tool did not wait for every step";
    // symlink_status looks at the name itself: a link that leads nowhere counts as a symlink, and
    // a removed pack as not_found. The contents are not read here, since opening a FIFO that has
    // no writer would block the test.
    if (GetParam().packKind != fs::file_type::regular) {
        EXPECT_EQ(fs::symlink_status(folder / "dpack_0.pak").type(), GetParam().packKind);
    } else {
        expectPack(folder / "dpack_0.pak", GetParam().packAfter());
    }
    // Skipped where the case itself made the side file a link or a FIFO. In all others it must be
    // untouched, which matters most when the pack has become a link to it and a write through the
    // pack's name would land here.
    if (fs::is_regular_file(fs::symlink_status(folder / "ustr.txt"))) {
        expectPack(folder / "ustr.txt", sideFile());
    }
}

// Once the prompt shows, and before the answer is typed.
void whileThePromptWaits(RunRequest& request, std::function<void()> action)
{
    // The answer travels as the step's keys, so the cases that use this leave inputText alone.
    request.steps = {{.after = "choice: ", .keys = "2\n", .action = std::move(action)}};
}

// At 100 bytes, far too short to take the patch. The same bytes serve as the replacement written
// and as the contents expected afterwards.
const standin::Bytes& smallFile()
{
    static const standin::Bytes bytes = standin::packBytes(100, 31);
    return bytes;
}

// afterPrompt adds no line end after the prompt, so each of these texts begins with one.
const std::string kTooShortAfterThePrompt = "\n" + tooShort("dpack_0.pak") + "\n";
const std::string kGoneAfterThePrompt = "\n" + noLongerThere("dpack_0.pak") + "\n";
const std::string kNoFileAfterThePrompt = "\n" + noLongerAFile("dpack_0.pak") + "\n";

// The closing lambda makes each case's name part of its test's name, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Faults, HostileStart,
    testing::Values(
        HostileCase{"SideFileWhoseReadFails",
                    [](const fs::path& folder, RunRequest& request) {
                        fs::remove(folder / "ustr.txt");
                        // The link resolves in whichever process opens it, so the tool gets its
                        // own memory: the open succeeds, but the read at address 0 fails. The
                        // expected words are the same as for a side file that can't be used at
                        // all.
                        fs::create_symlink("/proc/self/mem", folder / "ustr.txt");
                        request.inputText = "2\n";
                    },
                    std::string{kSideFileMissing}, [] { return originalPack(); }},
        HostileCase{"PackCutShortWhileThePromptWaits",
                    [](const fs::path& folder, RunRequest& request) {
                        // Captures the folder by value, because the action runs long after arrange
                        // has returned. Cutting keeps the same file and its first 1,000 bytes,
                        // which is what packAfter compares.
                        whileThePromptWaits(request,
                                            [folder] { fs::resize_file(folder / "dpack_0.pak", 1'000); });
                    },
                    afterPrompt(kTooShortAfterThePrompt),
                    [] { return standin::Bytes(originalPack().begin(), originalPack().begin() + 1'000); }},
        HostileCase{"PackReplacedByASmallFileWhileThePromptWaits",
                    [](const fs::path& folder, RunRequest& request) {
                        whileThePromptWaits(request, [folder] {
                            standin::writeFile(folder / "small.pak", smallFile());
                            // Unlike the cut above, the rename puts a different file under the
                            // pack's name in one step, so a handle opened earlier would still see
                            // the old, full-length pack.
                            fs::rename(folder / "small.pak", folder / "dpack_0.pak");
                        });
                    },
                    afterPrompt(kTooShortAfterThePrompt), [] { return smallFile(); }},
        HostileCase{"PackReplacedByALinkToTheSideFileWhileThePromptWaits",
                    [](const fs::path& folder, RunRequest& request) {
                        whileThePromptWaits(request, [folder] {
                            fs::remove(folder / "dpack_0.pak");
                            // A relative target is resolved from the link's own folder, so this
                            // leads to the side file beside it. The pack's kind stays regular, as
                            // its contents are compared through the link.
                            fs::create_symlink("ustr.txt", folder / "dpack_0.pak");
                        });
                    },
                    afterPrompt(kTooShortAfterThePrompt), [] { return sideFile(); }},
        // Gone, or no file, when the prompt ends: no read-only advice.
        HostileCase{"PackRemovedWhileThePromptWaits",
                    [](const fs::path& folder, RunRequest& request) {
                        whileThePromptWaits(request, [folder] { fs::remove(folder / "dpack_0.pak"); });
                    },
                    afterPrompt(kGoneAfterThePrompt), nullptr, fs::file_type::not_found},
        HostileCase{"PackMadeALinkThatLeadsNowhereWhileThePromptWaits",
                    [](const fs::path& folder, RunRequest& request) {
                        whileThePromptWaits(request, [folder] {
                            fs::remove(folder / "dpack_0.pak");
                            fs::create_symlink("gone", folder / "dpack_0.pak");
                        });
                    },
                    afterPrompt(kGoneAfterThePrompt), nullptr, fs::file_type::symlink},
        HostileCase{"PackMadeAFifoWhileThePromptWaits",
                    [](const fs::path& folder, RunRequest& request) {
                        whileThePromptWaits(request, [folder] {
                            fs::remove(folder / "dpack_0.pak");
                            ASSERT_EQ(mkfifo((folder / "dpack_0.pak").c_str(), 0666), 0);
                        });
                    },
                    afterPrompt(kNoFileAfterThePrompt), nullptr, fs::file_type::fifo},
        HostileCase{"PackMadeAFolderWhileThePromptWaits",
                    [](const fs::path& folder, RunRequest& request) {
                        whileThePromptWaits(request, [folder] {
                            fs::remove(folder / "dpack_0.pak");
                            fs::create_directory(folder / "dpack_0.pak");
                        });
                    },
                    afterPrompt(kNoFileAfterThePrompt), nullptr, fs::file_type::directory},
        HostileCase{"NonBlockingInputAnsweredLate",
                    [](const fs::path&, RunRequest& request) {
                        request.nonBlockingInput = true;
                        // With non-blocking input, a read during these 300 ms finds nothing yet
                        // and fails instead of waiting. Taking that for the end of input would end
                        // the run early; the delay is applied at the choice and again at the
                        // closing pause.
                        const auto late = [] { std::this_thread::sleep_for(std::chrono::milliseconds{300}); };
                        request.steps = {{.after = "choice: ", .keys = "2\n", .action = late},
                                         {.after = "continue . . . ", .keys = "x", .action = late}};
                    },
                    success("dpack_0.pak"),
                    [] { return expected::patched(originalPack(), expected::kRomansRoster, sideFile()); }},
        HostileCase{"FileSizeLimitBelowThePlansEnd",
                    [](const fs::path&, RunRequest& request) {
                        // The limit stops a process from writing past this offset, though the pack
                        // on disk may already be longer. The expected dialogue has no "Writing to
                        // file" line: the run must be refused before the first write, not fail
                        // part-way.
                        request.fileSizeLimitBytes = 10'400'000;
                        request.inputText = "2\n";
                    },
                    afterPrompt("\n" + cannotOpenForWriting("dpack_0.pak") + "\n" +
                                std::string{kFileSizeLimitAdvice} + "\n"),
                    [] { return originalPack(); }},
        HostileCase{"FifoNamedLikeThePack",
                    [](const fs::path& folder, RunRequest& request) {
                        fs::remove(folder / "dpack_0.pak");
                        // Here the FIFO is there from the start, so the message follows the banner
                        // with no prompt between. An open that waited for a writer would run into
                        // the 15-second timeout.
                        ASSERT_EQ(mkfifo((folder / "dpack_0.pak").c_str(), 0666), 0);
                        request.inputText = "2\n";
                    },
                    cannotOpen("dpack_0.pak"), nullptr, fs::file_type::fifo},
        HostileCase{"FifoNamedLikeTheSideFile",
                    [](const fs::path& folder, RunRequest& request) {
                        fs::remove(folder / "ustr.txt");
                        ASSERT_EQ(mkfifo((folder / "ustr.txt").c_str(), 0666), 0);
                        request.inputText = "2\n";
                    },
                    std::string{kSideFileMissing}, [] { return originalPack(); }}),
    [](const auto& param) { return param.param.name; });

}  // namespace
}  // namespace e2e
