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

// Asks `shellExecute` to start `tool`, the running exe, with the verb
// "runas" and `arguments`; a call that fails with ERROR_CANCELLED was
// declined. Wine's call puts the environment's variables into the file it
// starts, whatever the mask (a folder named %USERNAME% would lead to
// another program), and so does Windows' with SEE_MASK_DOENVSUBST: a
// path that holds a '%' is not started at all.
platform::AdministratorStart startThrough(ShellExecuteCall shellExecute, const std::wstring& tool,
                                          std::span<const std::string> arguments);

}  // namespace windows_elevation
