/*
 * Chooses folders for the files kept by the module. A writable module folder is used as given.
 * Otherwise the folder comes from an XDG variable, then from $HOME plus a fallback, then from
 * /tmp, with "tarvidonix/" appended and created. modulePathOf asks the dynamic loader which file
 * holds an address, and falls back to the running program.
 */
#include "util/Places.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace tv {

namespace {

std::string withSlash(std::string folder)
{
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

std::string xdgFolder(const char* variable, const char* fallbackUnderHome)
{
    std::string base;
    // Only an absolute value is taken; an empty or relative one falls through to $HOME.
    if (const char* value = std::getenv(variable); value && value[0] == '/')
        base = value;
    else if (const char* home = std::getenv("HOME"); home && home[0])
        base = std::string(home) + "/" + fallbackUnderHome;
    else
        base = "/tmp";
    std::string folder = withSlash(base) + "tarvidonix/";
    std::error_code ignored;
    // Errors while creating it are ignored, so the path is returned even if the folder could not
    // be made.
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

bool writable(const std::string& folder)
{
    // An empty module folder counts as not writable, so the XDG folder is used instead.
    return !folder.empty() && access(folder.c_str(), W_OK) == 0;
}

} // namespace

std::string settingsFolderFor(const std::string& moduleFolder)
{
    return writable(moduleFolder) ? withSlash(moduleFolder) : xdgFolder("XDG_CONFIG_HOME", ".config");
}

std::string stateFolderFor(const std::string& moduleFolder)
{
    return writable(moduleFolder) ? withSlash(moduleFolder) : xdgFolder("XDG_STATE_HOME", ".local/state");
}

std::string userCacheFolder()
{
    return xdgFolder("XDG_CACHE_HOME", ".cache");
}

std::string modulePathOf(const void* address)
{
    std::error_code ec;
    Dl_info info{};
    if (dladdr(address, &info) && info.dli_fname && info.dli_fname[0]) {
        std::filesystem::path path(info.dli_fname);
        // The main program may be reported by the name it was started with.
        if (path.is_absolute() || std::filesystem::exists(path, ec)) {
            auto full = std::filesystem::weakly_canonical(path, ec);
            if (!ec && std::filesystem::is_regular_file(full, ec))
                return full.string();
        }
    }
    // The /proc link names the file of the running program. If it cannot be read, the result is
    // empty.
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

} // namespace tv
