#include "platform/files.hpp"
#include "posix/internal.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <utility>

namespace platform {
namespace {

// The run that hands over ends right after it has started its successor.
constexpr std::chrono::seconds kHandOverWait{10};
constexpr std::chrono::seconds kNoWait{0};
constexpr std::chrono::milliseconds kLockRetryEvery{50};

int descriptorOf(const UpdateFile& file)
{
    return static_cast<int>(file.native());
}

// Moves `length` bytes by repeated calls of `call(done)`, which gives what
// pread or pwrite give; returns how many went through.
template <typename Call>
std::size_t transferAt(std::size_t length, Call call)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t moved = call(done);
        if (moved < 0 && errno == EINTR) {
            continue;
        }
        if (moved <= 0) {
            break;
        }
        done += static_cast<std::size_t>(moved);
    }
    return done;
}

}  // namespace

FileIdentity identityIn(const struct stat& facts)
{
    return {static_cast<std::uint64_t>(facts.st_dev), static_cast<std::uint64_t>(facts.st_ino)};
}

std::optional<FileFacts> factsOfDescriptor(int descriptor)
{
    struct stat facts {};
    if (fstat(descriptor, &facts) != 0 || facts.st_size < 0) {
        return std::nullopt;
    }
    return FileFacts{S_ISREG(facts.st_mode), static_cast<std::uint64_t>(facts.st_size), identityIn(facts)};
}

OpenAttempt tryOpenFile(const char* path, const char* mode)
{
    // Non-blocking, so that opening a FIFO or a device returns at once
    // rather than waiting for a writer; only a regular file is kept.
    const int access = std::strchr(mode, '+') != nullptr ? O_RDWR : O_RDONLY;
    const int descriptor = open(path, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor < 0) {
        // A name that is there but leads nowhere, such as a dangling link,
        // is no missing file: nothing may be taken in its place.
        struct stat entry {};
        return {nullptr, errno == ENOENT && lstat(path, &entry) != 0};
    }
    // For a regular file the flag changes nothing, so it stays.
    struct stat facts {};
    if (fstat(descriptor, &facts) != 0 || !S_ISREG(facts.st_mode)) {
        close(descriptor);
        return {};
    }
    FilePtr file{fdopen(descriptor, mode)};
    if (!file) {
        close(descriptor);
        return {};
    }
    return {std::move(file)};
}

std::optional<std::size_t> readHead(std::FILE* file, std::span<std::byte> bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t read = ::read(fileno(file), bytes.data() + done, bytes.size() - done);
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read < 0) {
            return std::nullopt;
        }
        if (read == 0) {
            break;
        }
        done += static_cast<std::size_t>(read);
    }
    return done;
}

std::optional<FileFacts> factsOf(std::FILE* file)
{
    return factsOfDescriptor(fileno(file));
}

bool UpdateFile::close() noexcept
{
    if (!*this) {
        return true;
    }
    // Linux frees the descriptor whatever close says, so it is never retried.
    return ::close(static_cast<int>(std::exchange(native_, kNone))) == 0;
}

UpdateOpen openForUpdate(const char* path)
{
    // Non-blocking, so that a FIFO or a device opens at once rather than
    // waiting; for a regular file the flag changes nothing, so it stays.
    const int descriptor = open(path, O_RDWR | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (descriptor >= 0) {
        return {UpdateFile{descriptor}};
    }
    switch (errno) {
    case ENOENT:
    case ENOTDIR: return {{}, UpdateRefusal::NotThere};
    case EISDIR:
    case ELOOP:
    case ENXIO: return {{}, UpdateRefusal::NotAFile};
    default: return {{}, UpdateRefusal::NotWritable};
    }
}

std::optional<FileFacts> factsOf(const UpdateFile& file)
{
    return factsOfDescriptor(descriptorOf(file));
}

NameTarget fileNamed(const char* path)
{
    struct stat facts {};
    if (stat(path, &facts) != 0) {
        return {std::nullopt, errno == ENOENT || errno == ENOTDIR || errno == ELOOP};
    }
    return {identityIn(facts)};
}

std::size_t readAt(const UpdateFile& file, std::uint64_t offset, std::span<std::byte> bytes)
{
    return transferAt(bytes.size(), [&](std::size_t done) {
        return pread(descriptorOf(file), bytes.data() + done, bytes.size() - done,
                     static_cast<off_t>(offset + done));
    });
}

std::size_t writeAt(const UpdateFile& file, std::uint64_t offset, std::span<const std::byte> bytes)
{
    return transferAt(bytes.size(), [&](std::size_t done) {
        return pwrite(descriptorOf(file), bytes.data() + done, bytes.size() - done,
                      static_cast<off_t>(offset + done));
    });
}

void bringIn(std::span<std::byte> bytes)
{
    if (bytes.empty()) {
        return;
    }
    // From the page that holds the first byte to the end of the one that
    // holds the last. A system older than Linux 5.14 refuses the advice,
    // and the pages then come in as the read fills them.
    const auto pageBytes = static_cast<std::uintptr_t>(getpagesize());
    const auto first = reinterpret_cast<std::uintptr_t>(bytes.data()) & ~(pageBytes - 1);
    const auto end = reinterpret_cast<std::uintptr_t>(bytes.data() + bytes.size());
    madvise(reinterpret_cast<void*>(first), end - first, MADV_POPULATE_WRITE);
}

bool syncToDisk(const UpdateFile& file)
{
    int synced = 0;
    while ((synced = fsync(descriptorOf(file))) != 0 && errno == EINTR) {
    }
    return synced == 0;
}

// An advisory lock on a descriptor of its own, the probe's open file, so
// that it stays once the probe is closed; no other program minds it.
PackHold holdForRun(std::FILE* probe, const char*, bool handedOver)
{
    const int descriptor = fcntl(fileno(probe), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    if (descriptor < 0) {
        return {};
    }
    PackHold hold{UpdateFile{descriptor}};
    const auto deadline = std::chrono::steady_clock::now() + (handedOver ? kHandOverWait : kNoWait);
    while (flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) {
            continue;
        }
        if (errno != EWOULDBLOCK) {
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            hold.anotherRun = !handedOver;
            break;
        }
        std::this_thread::sleep_for(kLockRetryEvery);
    }
    return hold;
}

std::optional<std::uint64_t> fileSizeLimitBytes()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

void reportWriteLimitsAsFailures()
{
    std::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace platform
