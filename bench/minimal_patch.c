/* The least a process can do to patch the pack safely: open it, read the
 * bytes the six writes will cover (kept to put back should a write fail),
 * make the six positioned writes, wait until the disk has them, and close
 * it. The bytes are compiled in from patch_data.h, which bench/run makes
 * from the side file. */
#include <fcntl.h>
#include <stddef.h>
#include <unistd.h>

#include "patch_data.h"

static const char zeros[89637];
static char kept[96259];

int main(int argc, char** argv)
{
    const struct {
        const void* bytes;
        size_t length;
        off_t offset;
    } writes[] = {
        {roster, sizeof roster, 10382019},     {units, sizeof units, 10382305},
        {swapfact, sizeof swapfact, 10384842}, {zeros, 1035, 10400938},
        {ai_line, sizeof ai_line, 10402300},   {zeros, 89637, 10402333},
    };
    const size_t count = sizeof writes / sizeof writes[0];
    if (argc != 2) {
        return 2;
    }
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
