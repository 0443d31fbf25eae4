#pragma once

// Why a pack can't be written, and the run as administrator that may
// lift it. A seam because only Windows has such a start, and each system
// gives its own advice.

#include "administrator.hpp"

#include <span>
#include <string>

namespace platform {

// The line that follows the report of a pack that can be read but not
// written: the likely causes on this system and the ways out.
extern const char kUnwritablePackAdvice[];

// Why `path` can't be opened for writing, looked at once more.
WriteRefusal whyNotWritable(const char* path);

// Whether this run has an administrator's rights already.
bool runsAsAdministrator();

enum class AdministratorStart {
    Started,   // the system started the tool as administrator, in a window of its own
    Declined,  // the player said no at the system's prompt
    Failed,
};

// Starts the tool again as administrator, with `arguments` after its name.
AdministratorStart startAsAdministrator(std::span<const std::string> arguments);

}  // namespace platform
