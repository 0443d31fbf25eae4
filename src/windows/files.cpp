#include "platform/files.hpp"
#include "windows/internal.hpp"
#include "windows/text.hpp"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <io.h>
#include <string>
#include <utility>

namespace platform {

namespace {

HANDLE handleOf(const UpdateFile& file)
{
    return reinterpret_cast<HANDLE>(file.native());
}

std::uint64_t joined(DWORD high, DWORD low)
{
    return (std::uint64_t{high} << 32) | low;
}

FileIdentity identityIn(const BY_HANDLE_FILE_INFORMATION& facts)
{
    return {facts.dwVolumeSerialNumber, joined(facts.nFileIndexHigh, facts.nFileIndexLow)};
}

}  // namespace

// The one place where a path turns into the system's own form: wide, so
// that a name in any script opens, and past MAX_PATH with the \\?\ prefix.
std::wstring systemPath(const char* path)
{
    return windows_text::pathForOpen(windows_text::widen(path));
}

std::optional<FileFacts> factsOfHandle(HANDLE handle)
{
    BY_HANDLE_FILE_INFORMATION facts{};
    if (!GetFileInformationByHandle(handle, &facts)) {
        return std::nullopt;
    }
    const bool regular =
        GetFileType(handle) == FILE_TYPE_DISK && (facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
    return FileFacts{regular, joined(facts.nFileSizeHigh, facts.nFileSizeLow), identityIn(facts)};
}

// The handle the C run-time writes descriptor `descriptor` through.
HANDLE handleOfDescriptor(int descriptor)
{
    return reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
}

namespace {

bool heldByAnother(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

// The position a read or write starts at, for a handle opened without
// FILE_FLAG_OVERLAPPED: the call still waits until it is done.
OVERLAPPED at(std::uint64_t offset)
{
    OVERLAPPED position{};
    position.Offset = static_cast<DWORD>(offset);
    position.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return position;
}

// Where the run's lock lies: past the end of any file the tool patches.
constexpr std::uint64_t kRunLockOffset = 0x7FFF'FFFF'0000'0000;
// The run that hands over ends right after it has started its successor.
constexpr ULONGLONG kHandOverWaitMilliseconds = 10'000;
constexpr DWORD kLockRetryMilliseconds = 50;

// The largest count one ReadFile or WriteFile takes.
constexpr std::size_t kMaxCallBytes = 1u << 30;

// Moves `length` bytes by repeated calls of `call(done, chunk, moved)`,
// which gives what ReadFile or WriteFile give; returns how many went
// through.
template <typename Call>
std::size_t transferAt(std::size_t length, Call call)
{
    std::size_t done = 0;
    while (done < length) {
        const auto chunk = static_cast<DWORD>(std::min(length - done, kMaxCallBytes));
        DWORD moved = 0;
        if (!call(done, chunk, moved) || moved == 0) {
            done += moved;
            break;
        }
        done += moved;
    }
    return done;
}

}  // namespace

// The C library refuses to open a folder here, so nothing more is needed
// for those.
OpenAttempt tryOpenFile(const char* path, const char* mode)
{
    const std::wstring target = systemPath(path);
    FilePtr file{_wfopen(target.c_str(), windows_text::widen(mode).c_str())};
    if (!file) {
        const unsigned long error = _doserrno;
        // A link or junction whose target is gone is there all the same;
        // GetFileAttributesW looks at the link itself, not through it.
        const bool notThere = (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) &&
                              GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES;
        return {nullptr, notThere, heldByAnother(error)};
    }
    return {std::move(file)};
}

std::optional<std::size_t> readHead(std::FILE* file, std::span<std::byte> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        DWORD read = 0;
        const auto chunk = static_cast<DWORD>(std::min(bytes.size() - done, kMaxCallBytes));
        if (!ReadFile(handleOfDescriptor(_fileno(file)), bytes.data() + done, chunk, &read, nullptr)) {
            return std::nullopt;
        }
        if (read == 0) {
            break;
        }
        done += read;
    }
    return done;
}

std::optional<FileFacts> factsOf(std::FILE* file)
{
    return factsOfHandle(handleOfDescriptor(_fileno(file)));
}

bool UpdateFile::close() noexcept
{
    if (!*this) {
        return true;
    }
    return CloseHandle(reinterpret_cast<HANDLE>(std::exchange(native_, kNone))) != 0;
}

// Shared with readers only: while the tool writes the pack, no other
// program may write, cut, rename or delete it, and one that holds it open
// for writing already makes this open fail.
UpdateOpen openForUpdate(const char* path)
{
    const std::wstring target = systemPath(path);
    const HANDLE handle = CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        return {UpdateFile{reinterpret_cast<std::intptr_t>(handle)}};
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return {{}, UpdateRefusal::NotThere};
    }
    if (heldByAnother(error)) {
        return {{}, UpdateRefusal::HeldByAnother};
    }
    // A folder refuses the open as a read-only file does.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {{}, UpdateRefusal::NotAFile};
    }
    return {{}, UpdateRefusal::NotWritable};
}

std::optional<FileFacts> factsOf(const UpdateFile& file)
{
    return factsOfHandle(handleOf(file));
}

// Opened for no access at all, and sharing everything, so that the look
// disturbs no other program; a folder opens only with backup semantics.
NameTarget fileNamed(const char* path)
{
    const HANDLE handle =
        CreateFileW(systemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return {std::nullopt, error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND};
    }
    BY_HANDLE_FILE_INFORMATION facts{};
    const bool told = GetFileInformationByHandle(handle, &facts);
    CloseHandle(handle);
    if (!told) {
        return {};
    }
    return {identityIn(facts)};
}

std::size_t readAt(const UpdateFile& file, std::uint64_t offset, std::span<std::byte> bytes)
{
    return transferAt(bytes.size(), [&](std::size_t done, DWORD chunk, DWORD& moved) {
        OVERLAPPED position = at(offset + done);
        return ReadFile(handleOf(file), bytes.data() + done, chunk, &moved, &position) != 0;
    });
}

// Not the C library's fwrite: it reports a write that went in part-way as
// one that wrote nothing, and the bytes that did go in would be left
// patched. The system's own call says how far it got.
std::size_t writeAt(const UpdateFile& file, std::uint64_t offset, std::span<const std::byte> bytes)
{
    return transferAt(bytes.size(), [&](std::size_t done, DWORD chunk, DWORD& moved) {
        OVERLAPPED position = at(offset + done);
        return WriteFile(handleOf(file), bytes.data() + done, chunk, &moved, &position) != 0;
    });
}

void bringIn(std::span<std::byte>)
{
    // The pages come in as the read fills them: under Windows the cost of
    // a run lies elsewhere, in the start of the process and the console.
}

bool syncToDisk(const UpdateFile& file)
{
    return FlushFileBuffers(handleOf(file)) != 0;
}

// A lock on one byte far past the end of any pack, on a handle of its own
// that shares everything: it keeps no program from reading or writing the
// pack, this run's own writes included, only another sidepatch from
// taking the same lock.
PackHold holdForRun(std::FILE*, const char* path, bool handedOver)
{
    const HANDLE handle = CreateFileW(systemPath(path).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return {};
    }
    PackHold hold{UpdateFile{reinterpret_cast<std::intptr_t>(handle)}};
    const ULONGLONG deadline = GetTickCount64() + (handedOver ? kHandOverWaitMilliseconds : 0);
    for (;;) {
        OVERLAPPED position = at(kRunLockOffset);
        if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &position)) {
            break;
        }
        if (!heldByAnother(GetLastError())) {
            break;
        }
        if (GetTickCount64() >= deadline) {
            hold.anotherRun = !handedOver;
            break;
        }
        Sleep(kLockRetryMilliseconds);
    }
    return hold;
}

// Windows sets no limit on the size of the files a process writes.
std::optional<std::uint64_t> fileSizeLimitBytes()
{
    return std::nullopt;
}

// No signal ends a Windows program at a write that is too long.
void reportWriteLimitsAsFailures() {}

}  // namespace platform
