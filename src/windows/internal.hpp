#pragma once

// src/windows/ is the Windows side of the seam: each header of
// src/platform/ has its file of the same name here (console.cpp for
// console.hpp, and so on). The other files of this folder are Windows' own
// helpers: entry.cpp (the entry point), runas.* (the start as
// administrator, for elevation.cpp), stack_guard.cpp (the stack guard) and
// text.* (paths and console text). This header is what the seam's files
// share: a path in the system's own form, the facts of a handle, the route
// of console text, and the exe's own path.

#include "platform/files.hpp"

#include <windows.h>

#include <optional>
#include <string>

namespace platform {

// The one place where a path turns into the system's own form: wide, so
// that a name in any script opens, and past MAX_PATH with the \\?\ prefix.
std::wstring systemPath(const char* path);

std::optional<FileFacts> factsOfHandle(HANDLE handle);

// The handle the C run-time writes descriptor `descriptor` through.
HANDLE handleOfDescriptor(int descriptor);

// Where console text goes: standard output, unless it leads into the pack.
enum class ConsoleRoute { Output, Error, Nowhere };
extern ConsoleRoute consoleRoute;

// The full path of the running exe. Not GetModuleFileNameW: under Wine it
// spells an exe on a network share as "UNC\host\..." and one outside
// every drive as "unix\...", neither of which opens. This one gives
// "\\?\UNC\..." and "\\?\unix\...", which do. The buffer grows until
// the path fits.
std::optional<std::wstring> exePath();

}  // namespace platform
