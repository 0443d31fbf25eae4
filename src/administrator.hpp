#pragma once

// The exe runs with the player's own rights. Where those can't write the
// pack (Program Files, say), it offers to run again as administrator and
// hands the new run what it needs to go on without asking again.

#include "side.hpp"

#include <optional>
#include <string>
#include <vector>

// Why the pack could not be opened for writing.
enum class WriteRefusal {
    AccessDenied,       // the player's rights don't reach it
    SharingViolation,   // another program, the game most likely, holds it
    ReadOnlyAttribute,  // the file's own read-only flag
    FileSizeLimit,      // a limit on the size of the files this run may write
    Other,
};

// Only a refusal that an administrator's rights would lift, in a run that
// does not have them yet.
bool offersAdministrator(WriteRefusal refusal, bool runsAsAdministrator);

// What the run as administrator takes over: it starts in the system
// folder, so both paths are full ones.
struct HandOver {
    Side side;
    std::string sideFile;
    std::string pack;
};

// The arguments that start the run as administrator, after the program's
// own name.
std::vector<std::string> handOverArguments(const HandOver& handOver);

// The hand-over, when the command line (the program's name first) is one;
// none for any other command line, which names the pack as usual.
std::optional<HandOver> handOverFrom(int argc, char* argv[]);
