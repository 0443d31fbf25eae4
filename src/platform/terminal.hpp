#pragma once

// The start inside a terminal emulator, for a Linux tool started from a
// file manager; a seam because a Windows console program always has a
// window of its own.

#include <string_view>

namespace platform {

enum class TerminalStart {
    HereAlready,  // the run goes on here: it has a terminal, or needs none
    Reopened,     // it goes on inside a terminal emulator, and this start ends
    NoneOpened,   // no terminal emulator started, which was said; this start ends
    FolderGone,   // the start inside one could not enter the first start's folder
};

// Started with no terminal in a desktop session (see terminal_start.hpp),
// runs the tool again, with the same arguments, inside the first terminal
// emulator that starts, and waits until that start reports in. Where none
// does, says `noTerminal` on standard error and as a desktop notification.
// Inside the emulator, it moves into the first start's working folder and
// reports in. Windows gives every console program a console window of its
// own, so there the run always goes on here.
TerminalStart showInTerminal(int argc, char* argv[], std::string_view noTerminal);

}  // namespace platform
