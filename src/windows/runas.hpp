#pragma once

// The start as administrator on Windows, with the system's call as a
// parameter, so that a test can stand in for the prompt.

#include "platform/elevation.hpp"

#include <windows.h>

#include <shellapi.h>

#include <span>
#include <string>

namespace windows_elevation {

using ShellExecuteCall = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);

// Asks `shellExecute` to start the running exe with the verb "runas" and
// `arguments`; a call that fails with ERROR_CANCELLED was declined.
platform::AdministratorStart startThrough(ShellExecuteCall shellExecute,
                                          std::span<const std::string> arguments);

}  // namespace windows_elevation
