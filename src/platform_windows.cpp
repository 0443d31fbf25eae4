#include "platform.hpp"

#include <cstdlib>
#include <sys/stat.h>

// Asks the C run-time's start-up to expand wildcard arguments, as Windows
// shells leave that to the program: "sidepatch *.pak" then gets the names
// of the matching files.
extern "C" {
int _dowildcard = -1;
}

namespace platform {

// The C library refuses to open a folder here, so fopen alone suffices.
FilePtr openFile(const char* path, const char* mode)
{
    return FilePtr{std::fopen(path, mode)};
}

std::optional<std::uint64_t> fileSizeBytes(std::FILE* file)
{
    struct _stati64 facts {};
    if (_fstati64(_fileno(file), &facts) != 0 || facts.st_size < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(facts.st_size);
}

// The C run-time keeps descriptors 0 to 2 for the standard streams even
// when the launcher handed it none, so no file the tool opens can take one.
void reopenClosedStandardStreams() {}

void closingPause()
{
    std::system("PAUSE");
}

}  // namespace platform
