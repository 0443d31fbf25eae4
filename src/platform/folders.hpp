#pragma once

// The folders a run's names are taken from: the working folder as the
// player started in it, and the tool's own. A seam because each system
// keeps them its own way and spells full paths its own way.

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// The full path of `name` in the folder that holds the running tool; none
// when the system can't tell where that is.
std::optional<std::string> besideTool(std::string_view name);

// The working folder as the launcher named it: its PWD where that leads to
// the same folder, otherwise the folder's full path; empty when neither can
// be told. Taken at the start, it keeps naming the folder the player meant
// when another program moves or swaps folders during the run.
std::string workingFolderAtStart();

// `path` as seen from `folder`: itself when it is a full path or `folder`
// is empty.
std::string pathFrom(const std::string& folder, const std::string& path);

// `path` as a full path, which means the same file from any folder.
std::optional<std::string> fullPath(const char* path);

}  // namespace platform
