// Walking a folder tree breadth first, for the searches that look for files
// a user has moved: a bank's instruments, an instrument's samples.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace tv {

struct FolderWalkOptions {
    bool recursive = true;
    // Names beginning with a dot (system and editor leftovers) are passed over.
    bool skipHidden = false;
    // A whole disk or a network share picked by mistake must not hang a load:
    // the walk gives up after this many folders or directory entries.
    size_t maxFolders = 20000;
    size_t maxEntries = 400000;
};

// Calls `onFile` (folder with a trailing '/', entry name, full path) for each
// regular file, in name order within a folder and folder by folder, until it
// returns false. Links are followed, but each folder (by device and inode) is
// entered once, so link loops end. Returns the number of folders entered.
size_t walkFolder(const std::string& folder, const FolderWalkOptions& options,
                  const std::function<bool(const std::string& folder, const std::string& name, const std::string& full)>& onFile);

} // namespace tv
