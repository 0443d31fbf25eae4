#pragma once

#include "platform/files.hpp"

#include <string>

// A file the player names by its bare name ("ustr.txt", the default pack)
// and the path it was opened by, or tried under.
struct LocatedFile {
    platform::FilePtr file;  // empty when it could not be opened
    std::string path;
    bool heldByAnother = false;  // it could not be opened because another program holds it
};

// Opens `name` in the working folder. Only where that folder has nothing of
// that name at all is the one beside the tool opened instead: a file that is
// there but can't be opened (locked by the game, unreadable, a folder, a
// link that leads nowhere) is never swapped for another. `path` is `name`,
// or the full path of the file beside the tool once that one exists.
LocatedFile openHereOrBesideTool(const char* name, const char* mode);
