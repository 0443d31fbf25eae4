#pragma once

// What differs between the systems the tool runs on. One implementation file
// per system is picked at build time, so the run logic needs no #ifdefs.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>

namespace platform {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` like fopen, except that a folder counts as a file that can't
// be opened: some C libraries open folders for reading without complaint.
FilePtr openFile(const char* path, const char* mode);

// The size of an open file as the file system records it, without moving
// the stream or reading through it.
std::optional<std::uint64_t> fileSizeBytes(std::FILE* file);

// A launcher may start the tool with standard input, output or error
// closed. The first file opened afterwards would take that descriptor, and
// console text would land in it; this puts the null device there first.
void reopenClosedStandardStreams();

// Waits for one key press after the run's last message, so that a console
// window opened by a double click stays readable.
void closingPause();

}  // namespace platform
