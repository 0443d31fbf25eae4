#pragma once

// Opening the pack and the side file, and reading and writing the pack in
// place. A seam because Linux gives descriptors and Windows handles, and
// each has its own idea of a file's identity and of a path.
//
// Paths are narrow text throughout: on Linux the bytes the system gives; on
// Windows WTF-8, which holds every name the system can give (see
// windows/text.hpp). Only the functions here turn them into the system's
// own form.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace platform {

struct FileCloser {
    void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

struct OpenAttempt {
    FilePtr file;                // empty when the open failed
    bool noSuchFile = false;     // it failed because nothing of that name is there, not even a link
    bool heldByAnother = false;  // another program holds it open and shares it with no reader
};

// Opens `path` like fopen with `mode` "rb" or "rb+", except that only a
// regular file opens: a folder, and on Linux a FIFO, socket or device,
// counts as a file that can't be opened, and the open never waits for a
// writer or a device. On Windows any path opens, however long and in
// whatever script.
OpenAttempt tryOpenFile(const char* path, const char* mode);

inline FilePtr openFile(const char* path, const char* mode)
{
    return tryOpenFile(path, mode).file;
}

// A file open for reading and writing at offsets, with no stream and no
// file position between the calls: a descriptor on Linux, a handle on
// Windows. Closed with the scope, or by close(), which says whether the
// system closed it cleanly.
class UpdateFile {
  public:
    UpdateFile() = default;
    explicit UpdateFile(std::intptr_t native) noexcept : native_{native} {}
    UpdateFile(UpdateFile&& other) noexcept : native_{std::exchange(other.native_, kNone)} {}
    UpdateFile& operator=(UpdateFile&& other) noexcept
    {
        if (this != &other) {
            close();
            native_ = std::exchange(other.native_, kNone);
        }
        return *this;
    }
    UpdateFile(const UpdateFile&) = delete;
    UpdateFile& operator=(const UpdateFile&) = delete;
    ~UpdateFile() { close(); }

    explicit operator bool() const noexcept { return native_ != kNone; }
    std::intptr_t native() const noexcept { return native_; }
    bool close() noexcept;

  private:
    // No descriptor is negative, and Windows' INVALID_HANDLE_VALUE is -1 too.
    static constexpr std::intptr_t kNone = -1;
    std::intptr_t native_ = kNone;
};

// Why an open for update failed.
enum class UpdateRefusal {
    None,           // it opened
    NotThere,       // nothing has that name, or its link leads nowhere
    NotAFile,       // a folder, a link loop, a socket
    HeldByAnother,  // another program holds it open for writing, or shares it with no reader
    NotWritable,    // read-only, or no right to write it
};

struct UpdateOpen {
    UpdateFile file;  // closed when the open failed
    UpdateRefusal refusal = UpdateRefusal::None;
};

// Opens `path` for reading and writing in place, as "rb+" does: an existing
// file only, nothing truncated. The open never waits for a writer or a
// device; whether what opened is a regular file, factsOf() tells. On
// Windows no other program may write, rename or delete the file while it
// is open.
UpdateOpen openForUpdate(const char* path);

// Which file an open file or a name leads to: its device (volume) and its
// number there.
struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t file = 0;
    bool operator==(const FileIdentity&) const = default;
};

struct FileFacts {
    bool regular = false;  // a plain file: no folder, FIFO, socket or device
    std::uint64_t sizeBytes = 0;
    FileIdentity identity;
};

// Reads the start of a file just opened, up to `bytes.size()`, straight
// from the system and not through the stream's buffer: one read where the
// file holds that much. Returns how many bytes it holds there; none when a
// read failed.
std::optional<std::size_t> readHead(std::FILE* file, std::span<std::byte> bytes);

// What the file system records of an open file, in one look, without
// moving a stream or reading through it; none when it can't be told.
std::optional<FileFacts> factsOf(const UpdateFile& file);
std::optional<FileFacts> factsOf(std::FILE* file);

// The file that `path` leads to now.
struct NameTarget {
    std::optional<FileIdentity> identity;  // none when it leads nowhere or can't be looked at
    // Nothing has that name, or the name's link leads nowhere or round in a loop.
    bool leadsNowhere = false;
};
NameTarget fileNamed(const char* path);

// Reads or writes `bytes` at `offset` and returns how many of them went
// through: short counts are continued and interrupted calls made again, so
// less than all means the end of the file or an error. A write may go in
// part-way, on a full disk or at a file-size limit; the count then says
// how far, which is what undoing it needs to know.
std::size_t readAt(const UpdateFile& file, std::uint64_t offset, std::span<std::byte> bytes);
std::size_t writeAt(const UpdateFile& file, std::uint64_t offset, std::span<const std::byte> bytes);

// Brings the memory of `bytes` in now, in one call where the system has
// one, without changing what it holds: a read into memory not touched yet
// would otherwise stop at each of its pages for it to be brought in, which
// costs more than the read. Where the system can't, nothing changes.
void bringIn(std::span<std::byte> bytes);
// Waits until the device holds what was written; false when it fails.
// An interrupted wait is made again.
bool syncToDisk(const UpdateFile& file);

// One run at a time for a pack: while `file` is open, this run holds a
// lock on the pack that every other sidepatch run asks for, and the
// system gives it up when the process ends, however it ends. Only another
// run's lock refuses: where the file system keeps no locks, the run goes
// on as it would alone.
struct PackHold {
    UpdateFile file;
    bool anotherRun = false;  // another sidepatch holds the pack
};
// Taken on the pack that `probe` (opened from `path`) holds. A run handed
// over from one that is ending waits for that one to let go, and is never
// refused.
PackHold holdForRun(std::FILE* probe, const char* path, bool handedOver);

// The largest file this process may write, where the system sets a limit.
std::optional<std::uint64_t> fileSizeLimitBytes();

// Where a write meets the file-size limit, the system would end the tool
// there and then; this makes it a write that fails, which is reported.
void reportWriteLimitsAsFailures();

}  // namespace platform
