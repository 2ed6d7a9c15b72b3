/*
 * Walks a folder tree breadth first. It keeps a queue of folders, each with a trailing '/', and
 * reads each one whole. It sorts the names, hands the files to the callback and queues subfolders
 * at the back. A set of (device, inode) pairs stops any folder from being queued twice, and two
 * counters end the walk at the limits in the options.
 */
#include "util/FolderWalk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <set>
#include <utility>
#include <vector>

namespace tv {

size_t walkFolder(const std::string& folder, const FolderWalkOptions& options,
                  const std::function<bool(const std::string&, const std::string&, const std::string&)>& onFile)
{
    struct stat info {};
    // A missing path, or one that names a file, returns 0 and never calls onFile.
    if (folder.empty() || ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return 0;
    std::set<std::pair<dev_t, ino_t>> seen{{info.st_dev, info.st_ino}};
    std::deque<std::string> folders{folder.back() == '/' ? folder : folder + "/"};
    size_t entered = 0, entries = 0;
    while (!folders.empty() && entered < options.maxFolders && entries < options.maxEntries) {
        const std::string current = std::move(folders.front());
        folders.pop_front();
        DIR* dir = ::opendir(current.c_str());
        if (!dir)
            continue;
        ++entered;
        std::vector<std::string> names;
        while (const dirent* d = ::readdir(dir)) {
            if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0)
                continue;
            if (options.skipHidden && d->d_name[0] == '.')
                continue;
            // Hidden names skipped above are not counted. Once the limit is passed, the names
            // already gathered from this folder are still handled.
            if (++entries > options.maxEntries)
                break;
            names.push_back(d->d_name);
        }
        ::closedir(dir);
        // readdir returns names in whatever order the file system keeps, so sorting is what gives
        // name order within a folder.
        std::sort(names.begin(), names.end());
        for (const std::string& n : names) {
            const std::string full = current + n;
            if (::stat(full.c_str(), &info) != 0)
                continue;
            if (S_ISDIR(info.st_mode)) {
                if (options.recursive && seen.insert({info.st_dev, info.st_ino}).second)
                    folders.push_back(full + "/");
                continue;
            }
            if (S_ISREG(info.st_mode) && !onFile(current, n, full))
                return entered;
        }
    }
    return entered;
}

} // namespace tv
