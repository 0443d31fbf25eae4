// End-to-end: two runs for one pack, as a second double-click or a second
// launch makes them: only the first asks, and the second says where to
// answer.

#include "harness.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace e2e {
namespace {

// While the first run waits at its prompt, a second for the same pack asks
// nothing and leaves it to the first; a run for another pack, and one
// after the first has ended, ask as ever.
TEST_F(PlayerFolder, ASecondRunForThePackAsksNothingWhileTheFirstWaits)
{
    const fs::path other = folder / "other";
    fs::create_directory(other);
    standin::writeFile(other / "dpack_0.pak", originalPack());
    std::optional<RunResult> second;
    std::optional<RunResult> elsewhere;
    RunRequest request;
    request.steps = {{.after = "choice: ", .keys = "2\n", .action = [&] {
                          second = run({}, "2\n");
                          elsewhere = run({(other / "dpack_0.pak").string()}, "2\n");
                      }}};
    expectDialogue(run({}, "", request), success("dpack_0.pak"));
    ASSERT_TRUE(second && elsewhere);
    expectDialogue(*second, std::string{kBanner} + alreadyRunning("dpack_0.pak") + "\n");
    expectDialogue(*elsewhere, success((other / "dpack_0.pak").string()));
    expectPack(folder / "dpack_0.pak", patched(expected::kRomansRoster));
    expectPack(other / "dpack_0.pak", patched(expected::kRomansRoster));

    // Once the first has ended, the pack is free again.
    expectDialogue(run({}, "1\n"), success("dpack_0.pak"));
    expectPack(folder / "dpack_0.pak", patched(expected::kGaulsRoster));
}

}  // namespace
}  // namespace e2e
