/* The least a 32-bit Windows program can do to patch the pack safely, as
 * sidepatch must: read the side file ustr.txt in the working folder, open
 * the pack named on the command line, read the bytes the six writes will
 * cover (kept to put back should a write fail), make the six writes at
 * their offsets, wait until the disk has them, close it, and say "Done" on
 * standard output. The roster and the AI line are compiled in from
 * patch_data.h, which bench/run makes; the zero run is read-only data, as
 * the tool's is. */
#include <windows.h>

#include "patch_data.h"

#define SIDE_FILE_USED_BYTES 5500

static const char zeros[89637];
static char side[SIDE_FILE_USED_BYTES];
static char kept[96259];

static BOOL at(HANDLE file, BOOL write, const void* bytes, DWORD length, DWORD offset)
{
    OVERLAPPED position = {0};
    DWORD moved = 0;
    position.Offset = offset;
    BOOL done = write ? WriteFile(file, bytes, length, &moved, &position)
                      : ReadFile(file, (void*)bytes, length, &moved, &position);
    return done && moved == length;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc != 2) {
        return 2;
    }
    HANDLE side_file = CreateFileW(L"ustr.txt", GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, NULL);
    DWORD read = 0;
    if (side_file == INVALID_HANDLE_VALUE || !ReadFile(side_file, side, sizeof side, &read, NULL) ||
        read != sizeof side || !CloseHandle(side_file)) {
        return 1;
    }
    const struct {
        const void* bytes;
        DWORD length;
        DWORD offset;
    } writes[] = {
        {roster, sizeof roster, 10382019},   {side, 2374, 10382305},
        {side + 2376, 3124, 10384842},       {zeros, 1035, 10400938},
        {ai_line, sizeof ai_line, 10402300}, {zeros, 89637, 10402333},
    };
    const int count = sizeof writes / sizeof writes[0];
    HANDLE pack = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, NULL);
    if (pack == INVALID_HANDLE_VALUE) {
        return 1;
    }
    DWORD kept_at = 0;
    for (int i = 0; i < count; ++i) {
        if (!at(pack, FALSE, kept + kept_at, writes[i].length, writes[i].offset)) {
            return 1;
        }
        kept_at += writes[i].length;
    }
    for (int i = 0; i < count; ++i) {
        if (!at(pack, TRUE, writes[i].bytes, writes[i].length, writes[i].offset)) {
            return 1;
        }
    }
    if (!FlushFileBuffers(pack) || !CloseHandle(pack)) {
        return 1;
    }
    static const char done[] = "Done\n";
    DWORD said = 0;
    return !WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), done, sizeof done - 1, &said, NULL);
}
