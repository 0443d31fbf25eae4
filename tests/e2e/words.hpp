#pragma once

// Every sentence of the tool that the end-to-end tests expect, each stated
// once: a changed message is changed here, and every case that shows it
// follows. They are written out, never taken from the tool, so that a
// sentence changed in the tool alone fails the tests that show it. A
// sentence carries no line end of its own; the dialogue that shows it adds
// one where the tool starts a line.

#include <string>
#include <string_view>

namespace e2e {

// The dialogue of every run.
inline constexpr std::string_view kBanner =
    "Mod for the Korvane demo to play as the Gauls or senate in the tutorial map\n"
    "Mod version 0.3\n"
    "Made by Talmoran\n"
    "To install place this exe in the same folder as the dpack_0.pak file and run,\n"
    "Or drag the file onto the exe\n";
inline constexpr std::string_view kPrompt = "\n[1] Play as Gauls\n[2] Play as Romans\nEnter your choice: ";
inline constexpr std::string_view kDone = "Done";
inline constexpr std::string_view kCleaningUp = "Cleaning up...";
// The Linux tool's closing pause.
inline constexpr std::string_view kNativePause = "Press any key to continue . . . ";

inline std::string writingTo(const std::string& pack)
{
    return "Writing to file " + pack + "...";
}

// The start from a file manager: outside any terminal, where no terminal
// runs the tool. `terminals` are those the advice names.
inline std::string noTerminal(std::string_view terminals)
{
    return "sidepatch was started without a terminal and could not open one, so nothing was patched: "
           "install a terminal (such as " +
           std::string{terminals} +
           ") and start sidepatch again, or start it in a terminal, which a file manager may offer itself "
           "(Run In Konsole, Execute in Terminal).";
}

inline constexpr std::string_view kNoTerminalRan =
    "sidepatch was started without a terminal, and no terminal it opened ran it, so nothing was patched: "
    "start it in a terminal, which a file manager may offer itself (Run In Konsole, Execute in Terminal).";
inline constexpr std::string_view kToolGone =
    "sidepatch was started without a terminal, and was moved or removed before a terminal could run it, so "
    "nothing was patched: start it again where it lies now.";

// Where the first start could not set up its report, `why` saying what failed.
inline std::string notPrepared(std::string_view why)
{
    return "sidepatch was started without a terminal and could not prepare its window (" + std::string{why} +
           "), so nothing was patched: start it in a terminal, which a file manager may offer itself (Run In "
           "Konsole, Execute in Terminal).";
}

// Inside the terminal, where the window asks nothing.
inline constexpr std::string_view kFirstStartUnreached =
    "This window can't reach the sidepatch that opened it, which has ended, or this terminal keeps a /tmp "
    "of its own: start sidepatch again, or start it in a terminal, which a file manager may offer itself "
    "(Run In Konsole, Execute in Terminal).";
inline constexpr std::string_view kFirstStartWentOn =
    "This window opened after the sidepatch that started it had gone on without it, so it asks nothing: "
    "answer in sidepatch's other window, or start sidepatch again.";
inline constexpr std::string_view kFirstStartSilent =
    "The sidepatch that opened this window did not answer it, so it asks nothing: start sidepatch again.";
inline constexpr std::string_view kFirstStartUntrusted =
    "The sidepatch that opened this window can't be told from another user's program, so it asks nothing: "
    "start sidepatch again.";
inline constexpr std::string_view kMarkCutShort =
    "This window was started with only part of the words sidepatch gives a terminal, so it asks nothing: "
    "start sidepatch again.";
inline constexpr std::string_view kFolderGone =
    "Failed to open the folder sidepatch was started in, so nothing was patched";

// Before the side is asked.
inline constexpr std::string_view kSideFileMissing =
    "You must have \"ustr.txt\" in the same directory as this exe!\n";

inline std::string failedToOpen(const std::string& pack)
{
    return "Failed to open file " + pack;
}

// Another run has the pack open.
inline std::string alreadyRunning(const std::string& pack)
{
    return "sidepatch is already running for file " + pack +
           " in another window: answer there, or close that window and run again";
}

inline std::string tooShort(const std::string& pack)
{
    return "File " + pack + " is too short to be the demo's pack, so it was left unchanged";
}

// `stream` is "output" or "error".
inline std::string streamLeadsIntoPack(const std::string& stream, const std::string& pack)
{
    return "Standard " + stream + " leads into file " + pack +
           ", so it was left unchanged: run sidepatch again with its output sent elsewhere";
}

inline std::string streamUnlookable(const std::string& stream, const std::string& pack)
{
    return "Failed to look at standard " + stream + ", which may lead into file " + pack +
           ", so it was left unchanged: run sidepatch again with its output sent elsewhere";
}

// Once the side is asked.
inline std::string choiceUnread(const std::string& pack)
{
    return "Failed to read your choice, so " + pack + " was left unchanged";
}

inline std::string cannotOpenForWriting(const std::string& pack)
{
    return "Failed to open file " + pack + " for writing, so it was left unchanged";
}

inline constexpr std::string_view kNativeUnwritableAdvice =
    "It may be read-only or in a folder you may not write to: check its permissions, or run sidepatch as a "
    "user who may write it.";
inline constexpr std::string_view kWindowsUnwritableAdvice =
    "It may be read-only, open in the game, or in a folder such as Program Files: close the game, clear its "
    "read-only flag, or right-click sidepatch.exe and choose Run as administrator.";
inline constexpr std::string_view kHeldPackAdvice =
    "Another program holds it open, such as the game: close the game, or let that program finish, and run "
    "again.";
inline constexpr std::string_view kFileSizeLimitAdvice =
    "A file-size limit (ulimit -f) keeps this run from writing that far into the pack: lift it (ulimit -f "
    "unlimited) and run again.";

inline std::string noLongerThere(const std::string& pack)
{
    return "File " + pack + " is no longer there, so it was left unchanged";
}

inline std::string noLongerAFile(const std::string& pack)
{
    return "File " + pack + " is no longer a file, so it was left unchanged";
}

// The start as administrator, on Windows.
inline constexpr std::string_view kAdministratorPrompt =
    "Press Y to try again as administrator, or any other key to close . . . ";
inline constexpr std::string_view kContinuingAsAdministrator = "Continuing as administrator in a new window.";

inline std::string administratorStartFailed(const std::string& pack)
{
    return "Failed to start sidepatch as administrator, so " + pack + " was left unchanged";
}

// The writes.
inline std::string readFailed(const std::string& pack)
{
    return "Failed to read file " + pack + ", so it was left unchanged";
}

inline std::string writeFailedPutBack(const std::string& pack)
{
    return "Failed to write file " + pack + ", so it was left unchanged";
}

// `side` is "Gauls" or "Romans".
inline std::string writeFailedLeftPatched(const std::string& pack, const std::string& side)
{
    return "Failed to write file " + pack + ", but it reads back whole, patched to play as the " + side;
}

inline std::string writeFailedNotWhole(const std::string& pack)
{
    return "Failed to write file " + pack + ", which may now be only partly patched";
}

// The close.
inline constexpr std::string_view kNotWhole = "The pack is not whole: put your copy of it back and run again";

inline std::string closeFailedPartly(const std::string& pack)
{
    return "Failed to close file " + pack + ", which may now be only partly patched";
}

inline std::string closeFailedReplaced(const std::string& pack)
{
    return "Failed to close file " + pack +
           ": another program replaced or removed it while it was written, so it may not be patched";
}

inline std::string lookUpFailed(const std::string& pack, const std::string& side)
{
    return "Failed to look up file " + pack + " once written: the file written plays as the " + side +
           ", but whether that name still leads to it can't be told";
}

inline std::string closeFailedUnchanged(const std::string& pack)
{
    return "Failed to close file " + pack + ", which was left unchanged";
}

inline std::string closeFailedUntold(const std::string& pack)
{
    return "Failed to close file " + pack + ", so what it holds can't be told";
}

}  // namespace e2e
