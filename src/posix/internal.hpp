#pragma once

// src/posix/ is the Linux side of the seam: each header of src/platform/
// has its file of the same name here (console.cpp for console.hpp, and so
// on). The other files of this folder are Linux's own helpers: entry.cpp
// (the entry point), no_exceptions.cpp (the ends of the C++ library's
// fatal paths) and terminal_report.* (the report of the start inside a
// terminal, for terminal.cpp). This header is what the seam's files share:
// one file's identity, the stream console text goes to, and the tool's own
// path and folder.

#include "platform/files.hpp"

#include <cstdio>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace platform {

FileIdentity identityIn(const struct stat& facts);
std::optional<FileFacts> factsOfDescriptor(int descriptor);

// Where console text goes: standard output, unless it leads into the pack;
// none when both streams do.
extern std::FILE* consoleStream;

// The full path of the running tool, as the system keeps it.
std::optional<std::string> toolPath();
std::optional<std::string> workingFolder();

}  // namespace platform
