// Where the files kept beside the module go: beside it when that folder is
// writable (a portable install), otherwise in the user's XDG folders.
#pragma once

#include <string>

namespace tv {

// The folder of the module (with a trailing '/') when writable, else
// $XDG_CONFIG_HOME/tarvidonix/ (created on demand).
std::string settingsFolderFor(const std::string& moduleFolder);

// The same with $XDG_STATE_HOME/tarvidonix/, for the log.
std::string stateFolderFor(const std::string& moduleFolder);

// $XDG_CACHE_HOME/tarvidonix/ (created on demand), for files that can be
// made again from their sources.
std::string userCacheFolder();

// Full path of the file containing `address`, or of the running program.
std::string modulePathOf(const void* address);

} // namespace tv
