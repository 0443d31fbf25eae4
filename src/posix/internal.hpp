#pragma once

// What the Linux files of the seam share: one file's identity, the
// stream console text goes to, and the tool's own path and folder.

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
