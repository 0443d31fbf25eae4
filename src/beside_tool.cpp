#include "beside_tool.hpp"

#include "platform/folders.hpp"

#include <utility>

LocatedFile openHereOrBesideTool(const char* name, const char* mode)
{
    platform::OpenAttempt here = platform::tryOpenFile(name, mode);
    if (here.file || !here.noSuchFile) {
        return {std::move(here.file), name, here.heldByAnother};
    }
    // Looked up only now, so the usual run, with the files in the working
    // folder, costs nothing more.
    std::optional<std::string> fullPath = platform::besideTool(name);
    if (!fullPath) {
        return {nullptr, name};
    }
    platform::OpenAttempt there = platform::tryOpenFile(fullPath->c_str(), mode);
    if (!there.file && there.noSuchFile) {
        return {nullptr, name};
    }
    return {std::move(there.file), std::move(*fullPath), there.heldByAnother};
}
