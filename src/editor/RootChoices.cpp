/*
 * Works out the folder menu's roots: "/" first, then the home folder, then each real volume read
 * from a Linux mount table. rootChoicesFrom does the parsing on a given text so it can be fed any
 * table; rootChoices reads /proc/self/mounts and the home folder and passes them in. Each line is
 * split into its first three fields, pseudo file systems are dropped, the mount point is unescaped
 * and kept only below /media, /mnt or /run/media, and a path already offered is skipped.
 */
#include "editor/RootChoices.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace tv {

namespace {

// File systems that are no volume a user keeps sounds on.
constexpr std::string_view kPseudoFileSystems[] = {
    "proc",   "sysfs",  "devtmpfs", "devpts",     "tmpfs",     "ramfs",  "cgroup",      "cgroup2",
    "debugfs", "tracefs", "securityfs", "pstore", "bpf",       "autofs", "mqueue",      "hugetlbfs",
    "fusectl", "configfs", "binfmt_misc", "efivarfs", "rpc_pipefs", "nsfs", "fuse.gvfsd-fuse", "fuse.portal",
};

// Only mount points strictly below one of these folders are offered.
constexpr std::string_view kVolumeFolders[] = {"/media", "/mnt", "/run/media"};

// The table writes blanks, tabs, line breaks and backslashes in names as
// three octal digits after a backslash.
std::string unescape(std::string_view field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // The check i + 3 < size makes sure all three digits exist, so a backslash near the end is
        // copied as it stands. Example: "\040" gives 4 * 8 = 32, a blank.
        if (field[i] == '\\' && i + 3 < field.size() &&
            field.substr(i + 1, 3).find_first_not_of("01234567") == std::string_view::npos) {
            out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

bool underVolumeFolder(const std::string& mountPoint)
{
    for (std::string_view folder : kVolumeFolders)
        if (mountPoint.size() > folder.size() + 1 && mountPoint.compare(0, folder.size(), folder) == 0 &&
            mountPoint[folder.size()] == '/')
            return true;
    return false;
}

std::string withSlash(std::string path)
{
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

} // namespace

std::string homeFolder()
{
    // An empty HOME counts as unset and falls through to the password database.
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return {};
}

std::vector<RootChoice> rootChoicesFrom(std::string_view mounts, const std::string& home)
{
    std::vector<RootChoice> out;
    out.push_back({"/", "/"});
    // A home of "/" would repeat the first entry, so it is not added.
    if (!home.empty() && home != "/")
        out.push_back({"Home (" + home + ")", withSlash(home)});
    while (!mounts.empty()) {
        const size_t end = mounts.find('\n');
        std::string_view line = mounts.substr(0, end);
        // A last line without a line break is still read, and the loop then ends.
        mounts = end == std::string_view::npos ? std::string_view() : mounts.substr(end + 1);
        // device, mount point, type, ...
        std::string_view fields[3];
        int count = 0;
        // Fields are separated by runs of blanks or tabs; lines with fewer than three fields are
        // skipped.
        while (count < 3 && !line.empty()) {
            const size_t start = line.find_first_not_of(" \t");
            if (start == std::string_view::npos)
                break;
            line.remove_prefix(start);
            const size_t stop = std::min(line.find_first_of(" \t"), line.size());
            fields[count++] = line.substr(0, stop);
            line.remove_prefix(stop);
        }
        if (count < 3)
            continue;
        if (std::find(std::begin(kPseudoFileSystems), std::end(kPseudoFileSystems), fields[2]) !=
            std::end(kPseudoFileSystems))
            continue;
        // The mount point is unescaped before any comparison, so a name with a blank matches as it
        // appears on disk.
        const std::string mountPoint = unescape(fields[1]);
        if (!underVolumeFolder(mountPoint))
            continue;
        const std::string path = withSlash(mountPoint);
        // Skips a volume mounted twice, or one whose path equals the home folder.
        if (std::any_of(out.begin(), out.end(), [&](const RootChoice& c) { return c.path == path; }))
            continue;
        // The label is the last path component and the full path: "/run/media/user/Disk" gives
        // "Disk (/run/media/user/Disk)".
        const std::string name = mountPoint.substr(mountPoint.rfind('/') + 1);
        out.push_back({name + " (" + mountPoint + ")", path});
    }
    return out;
}

std::vector<RootChoice> rootChoices()
{
    // If the table can't be read, the text is empty and only "/" and the home folder are offered.
    std::ifstream in("/proc/self/mounts");
    const std::string mounts((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return rootChoicesFrom(mounts, homeFolder());
}

} // namespace tv
