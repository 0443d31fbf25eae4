#pragma once

// The start inside a terminal emulator, for a Linux tool started from a
// file manager; a seam because a Windows console program always has a
// window of its own.

#include "terminal_start.hpp"

#include <string_view>

namespace platform {

enum class TerminalStart {
    HereAlready,  // the run goes on here: it has a terminal, or needs none
    Reopened,     // it goes on inside a terminal emulator, and this start ends
    NoneOpened,   // no terminal emulator started, which was said; this start ends
    NoneRan,      // emulators started but none ran the tool, which was said; this start ends
    FolderGone,   // the start inside one could not enter the first start's folder
    TooLate,      // the start inside one came after the first start had tried another; it ends
};

// What is said where no terminal runs the tool: none could be started,
// those started did not run it, or the tool was moved or removed while
// one started.
struct NoTerminalWords {
    std::string_view noneOpened;
    std::string_view noneRan;
    std::string_view toolGone;
};

// Started with no terminal in a desktop session (see terminal_start.hpp),
// runs the tool again, with the same arguments, inside the first terminal
// emulator that starts it, and waits until that start reports in. Where
// none does, says why on standard error and where the player sees it: a
// notification, or a dialog. Marked as the start inside one (`marked`),
// it reports in, and moves into the first start's working folder only
// when the first start, still waiting, answers; a mark that no first start
// answers is a plain run here. Windows gives every console program a
// console window of its own, so there the run always goes on here.
TerminalStart showInTerminal(const MarkedCommandLine& marked, int argc, char* argv[],
                             const NoTerminalWords& words);

}  // namespace platform
