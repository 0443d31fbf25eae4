#pragma once

// The start inside a terminal emulator, for a Linux tool started from a
// file manager; a seam because a Windows console program always has a
// window of its own.

#include "terminal_start.hpp"

namespace platform {

enum class TerminalStart {
    HereAlready,  // the run goes on here: it has a terminal, or needs none
    Reopened,     // it goes on inside a terminal emulator, and this start ends
    NoneOpened,   // no terminal emulator started, or none could be prepared, which was said; this start ends
    NoneRan,      // emulators started but none ran the tool, which was said; this start ends
    // The start inside one asks nothing, and the run ends on the pause: it
    // was not told to go on, or could not enter the first start's folder,
    // which it said.
    AsksNothing,
};

// Started with no terminal in a desktop session (see terminal_start.hpp),
// runs the tool again, with the same arguments, inside the first terminal
// emulator that starts it, and waits until that start reports in. Where
// none does, says why on standard error and where the player sees it: a
// notification, or a dialog. Marked as the start inside one (`marked`),
// it reports in, and goes on, in the first start's working folder, only
// when the first start, still waiting, answers go on; any other mark says
// in one line why it asks nothing. Windows gives every console program a
// console window of its own, so there the run always goes on here.
TerminalStart showInTerminal(const MarkedCommandLine& marked, int argc, char* argv[]);

}  // namespace platform
