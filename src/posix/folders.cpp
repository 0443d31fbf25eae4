#include "platform/folders.hpp"
#include "posix/internal.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace platform {

// The full path of the running tool, as the system keeps it.
std::optional<std::string> toolPath()
{
    // The link's length is not known beforehand, and a cut-off one looks
    // just like a whole one, so the buffer grows until the link fits.
    std::string tool(256, '\0');
    for (;;) {
        const ssize_t length = readlink("/proc/self/exe", tool.data(), tool.size());
        if (length < 0) {
            return std::nullopt;
        }
        if (static_cast<std::size_t>(length) < tool.size()) {
            tool.resize(static_cast<std::size_t>(length));
            return tool;
        }
        tool.resize(tool.size() * 2);
    }
}

std::optional<std::string> workingFolder()
{
    std::string folder(256, '\0');
    while (getcwd(folder.data(), folder.size()) == nullptr) {
        if (errno != ERANGE) {
            return std::nullopt;
        }
        folder.resize(folder.size() * 2);
    }
    folder.resize(std::strlen(folder.c_str()));
    return folder;
}

std::optional<std::string> besideTool(std::string_view name)
{
    std::optional<std::string> found = toolPath();
    if (!found) {
        return std::nullopt;
    }
    std::string& tool = *found;
    const std::size_t slash = tool.rfind('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    tool.resize(slash + 1);
    return tool.append(name);
}

std::string workingFolderAtStart()
{
    // A shell's PWD keeps the folder's name through the links it was
    // reached by, where the system's own path has them resolved. Where the
    // two are spelt alike, either answer is that one path, and the
    // folder's path alone tells it.
    const char* launched = std::getenv("PWD");
    const std::optional<std::string> resolved = workingFolder();
    if (launched != nullptr && resolved && *resolved == launched) {
        return *resolved;
    }
    struct stat named {};
    struct stat here {};
    if (launched != nullptr && launched[0] == '/' && stat(launched, &named) == 0 && stat(".", &here) == 0 &&
        identityIn(named) == identityIn(here)) {
        return launched;
    }
    return resolved.value_or(std::string{});
}

std::string pathFrom(const std::string& folder, const std::string& path)
{
    if (folder.empty() || path.starts_with('/')) {
        return path;
    }
    return folder + (folder.ends_with('/') ? "" : "/") + path;
}

std::optional<std::string> fullPath(const char* path)
{
    const std::unique_ptr<char, decltype(&std::free)> resolved{realpath(path, nullptr), &std::free};
    if (!resolved) {
        return std::nullopt;
    }
    return std::string{resolved.get()};
}

}  // namespace platform
