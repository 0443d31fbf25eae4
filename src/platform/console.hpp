#pragma once

// Where the run's words go: standard output, or away from a pack that a
// stream leads into, and the standard streams a launcher left closed. A
// seam because a Windows console takes wide text and Linux takes bytes.

#include "platform/files.hpp"

#include <cstdio>
#include <string_view>

namespace platform {

// Whether a stream leads into a file; one that can't be looked at may.
enum class Lead { No, Yes, Untold };

// Where standard output and standard error lead, as against `file`.
struct ConsoleInto {
    Lead output = Lead::No;
    Lead error = Lead::No;
    bool any() const { return output != Lead::No || error != Lead::No; }
};
ConsoleInto consoleInto(const FileIdentity& file);

// From now on, console text and the closing pause's prompt go only where
// `into` says no stream leads, or may lead, into the pack: to standard
// error in place of standard output, or nowhere.
void keepConsoleTextOut(ConsoleInto into);

// Writes console text to standard output, with the paths in it shown as the
// player spells them.
void print(std::string_view text);

// A launcher may start the tool with standard input, output or error
// closed. The first file opened afterwards would take that descriptor, and
// console text would land in it; this puts the null device there first, or
// where there is none, another harmless open. False when a closed one can't
// be held at all: then no file of the run may be opened.
bool reopenClosedStandardStreams();

// After a read from `in` failed: waits until it may succeed and returns
// true when the failure was only that no input was there yet (standard
// input left non-blocking by a launcher) or an interruption, false for a
// real error.
bool waitForInput(std::FILE* in);

}  // namespace platform
