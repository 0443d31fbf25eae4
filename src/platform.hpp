#pragma once

// What differs between the systems the tool runs on. One implementation file
// per system is picked at build time, so the run logic needs no #ifdefs.
//
// Paths are narrow text throughout: on Linux the bytes the system gives; on
// Windows WTF-8, which holds every name the system can give (see
// windows_text.hpp). Only the functions here turn them into the system's
// own form.

#include "administrator.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// The full path of `name` in the folder that holds the running tool; none
// when the system can't tell where that is.
std::optional<std::string> besideTool(std::string_view name);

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

// Which of standard output and standard error lead into `file`.
struct ConsoleInto {
    bool output = false;
    bool error = false;
    bool any() const { return output || error; }
};
ConsoleInto consoleInto(const FileIdentity& file);

// From now on, console text and the closing pause's prompt go only where
// `into` says no stream leads into the pack: to standard error in place of
// standard output, or nowhere.
void keepConsoleTextOut(ConsoleInto into);

// The working folder as the launcher named it: its PWD where that leads to
// the same folder, otherwise the folder's full path; empty when neither can
// be told. Taken at the start, it keeps naming the folder the player meant
// when another program moves or swaps folders during the run.
std::string workingFolderAtStart();

// `path` as seen from `folder`: itself when it is a full path or `folder`
// is empty.
std::string pathFrom(const std::string& folder, const std::string& path);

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

// The largest file this process may write, where the system sets a limit.
std::optional<std::uint64_t> fileSizeLimitBytes();

// Writes console text to standard output, with the paths in it shown as the
// player spells them.
void print(std::string_view text);

// The line that follows the report of a pack that can be read but not
// written: the likely causes on this system and the ways out.
extern const char kUnwritablePackAdvice[];

// A launcher may start the tool with standard input, output or error
// closed. The first file opened afterwards would take that descriptor, and
// console text would land in it; this puts the null device there first, or
// where there is none, another harmless open. False when a closed one can't
// be held at all: then no file of the run may be opened.
bool reopenClosedStandardStreams();

// Where a write meets the file-size limit, the system would end the tool
// there and then; this makes it a write that fails, which is reported.
void reportWriteLimitsAsFailures();

// After a read from `in` failed: waits until it may succeed and returns
// true when the failure was only that no input was there yet (standard
// input left non-blocking by a launcher) or an interruption, false for a
// real error.
bool waitForInput(std::FILE* in);

// Waits for one key press after the run's last message, so that a console
// window opened by a double click stays readable; the text not yet put out
// goes before the prompt. Whatever ends the wait, a key or a signal, the
// terminal gets its settings back.
void closingPause();

// The closing pause with `prompt` in place of the usual one; true when the
// key pressed is Y.
bool closingPauseAnswersYes(std::string_view prompt);

enum class TerminalStart {
    HereAlready,  // the run goes on here: it has a terminal, or needs none
    Reopened,     // it goes on inside a terminal emulator, and this start ends
    NoneOpened,   // no terminal emulator started, which was said; this start ends
    FolderGone,   // the start inside one could not enter the first start's folder
};

// Started with no terminal in a desktop session (see terminal_start.hpp),
// runs the tool again, with the same arguments, inside the first terminal
// emulator that starts, and waits until that start reports in. Where none
// does, says `noTerminal` on standard error and as a desktop notification.
// Inside the emulator, it moves into the first start's working folder and
// reports in. Windows gives every console program a console window of its
// own, so there the run always goes on here.
TerminalStart showInTerminal(int argc, char* argv[], std::string_view noTerminal);

// Why `path` can't be opened for writing, looked at once more.
WriteRefusal whyNotWritable(const char* path);

// Whether this run has an administrator's rights already.
bool runsAsAdministrator();

// `path` as a full path, which means the same file from any folder.
std::optional<std::string> fullPath(const char* path);

enum class AdministratorStart {
    Started,   // the system started the tool as administrator, in a window of its own
    Declined,  // the player said no at the system's prompt
    Failed,
};

// Starts the tool again as administrator, with `arguments` after its name.
AdministratorStart startAsAdministrator(std::span<const std::string> arguments);

}  // namespace platform
