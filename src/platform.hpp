#pragma once

// What differs between the systems the tool runs on. One implementation file
// per system is picked at build time, so the run logic needs no #ifdefs.
//
// Paths are narrow text throughout: on Linux the bytes the system gives; on
// Windows WTF-8, which holds every name the system can give (see
// windows_text.hpp). Only the functions here turn them into the system's
// own form.

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct OpenAttempt {
    FilePtr file;             // empty when the open failed
    bool noSuchFile = false;  // it failed because nothing of that name is there
};

// Opens `path` like fopen, except that a folder counts as a file that can't
// be opened (some C libraries open folders for reading without complaint),
// and that on Windows any path opens, however long and in whatever script.
OpenAttempt tryOpenFile(const char* path, const char* mode);

inline FilePtr openFile(const char* path, const char* mode)
{
    return tryOpenFile(path, mode).file;
}

// The full path of `name` in the folder that holds the running tool; none
// when the system can't tell where that is.
std::optional<std::string> besideTool(std::string_view name);

// The size of an open file as the file system records it, without moving
// the stream or reading through it.
std::optional<std::uint64_t> fileSizeBytes(std::FILE* file);

// Writes console text to standard output, with the paths in it shown as the
// player spells them.
void print(std::string_view text);

// The line that follows the report of a pack that can be read but not
// written: the likely causes on this system and the ways out.
extern const char kUnwritablePackAdvice[];

// A launcher may start the tool with standard input, output or error
// closed. The first file opened afterwards would take that descriptor, and
// console text would land in it; this puts the null device there first.
void reopenClosedStandardStreams();

// Waits for one key press after the run's last message, so that a console
// window opened by a double click stays readable.
void closingPause();

}  // namespace platform
