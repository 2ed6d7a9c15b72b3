// The places the browser's folder menu offers as roots: the whole file
// system, the user's home and the removable and mounted volumes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tv {

struct RootChoice {
    std::string label; // menu text
    std::string path;  // ends in '/'
};

// $HOME, or the user's entry in the password database; empty without both.
std::string homeFolder();

// "/", the home folder, then every volume mounted under /media, /mnt or
// /run/media, from /proc/self/mounts.
std::vector<RootChoice> rootChoices();

// The same from a mount table's text (the /proc/self/mounts form) and a
// home folder; no home when empty.
std::vector<RootChoice> rootChoicesFrom(std::string_view mounts, const std::string& home);

} // namespace tv
