#include "platform/terminal.hpp"

namespace platform {

// A Windows console program always has a console window.
TerminalStart showInTerminal(const MarkedCommandLine&, int, char*[])
{
    return TerminalStart::HereAlready;
}

}  // namespace platform
