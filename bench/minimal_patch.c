/* The least a process can do to patch the pack safely, as sidepatch must:
 * read the side file ustr.txt in the working folder (one open, one read),
 * open the pack, read the bytes the six writes will cover (kept to put
 * back should a write fail), make the six positioned writes, wait until
 * the disk has them, and close it. The roster and the AI line are compiled
 * in from patch_data.h, which bench/run makes; the zero run is read-only
 * data, as the tool's is. */
#include <fcntl.h>
#include <stddef.h>
#include <unistd.h>

#include "patch_data.h"

#define SIDE_FILE_USED_BYTES 5500

static const char zeros[89637];
static char side[SIDE_FILE_USED_BYTES];
static char kept[96259];

int main(int argc, char** argv)
{
    if (argc != 2) {
        return 2;
    }
    int side_fd = open("ustr.txt", O_RDONLY);
    if (side_fd < 0 || read(side_fd, side, sizeof side) != (ssize_t)sizeof side || close(side_fd) != 0) {
        return 1;
    }
    const struct {
        const void* bytes;
        size_t length;
        off_t offset;
    } writes[] = {
        {roster, sizeof roster, 10382019},   {side, 2374, 10382305},
        {side + 2376, 3124, 10384842},       {zeros, 1035, 10400938},
        {ai_line, sizeof ai_line, 10402300}, {zeros, 89637, 10402333},
    };
    const size_t count = sizeof writes / sizeof writes[0];
    int fd = open(argv[1], O_RDWR);
    if (fd < 0) {
        return 1;
    }
    size_t at = 0;
    for (size_t i = 0; i < count; ++i) {
        if (pread(fd, kept + at, writes[i].length, writes[i].offset) != (ssize_t)writes[i].length) {
            return 1;
        }
        at += writes[i].length;
    }
    for (size_t i = 0; i < count; ++i) {
        if (pwrite(fd, writes[i].bytes, writes[i].length, writes[i].offset) != (ssize_t)writes[i].length) {
            return 1;
        }
    }
    if (fsync(fd) != 0) {
        return 1;
    }
    return close(fd) != 0;
}
