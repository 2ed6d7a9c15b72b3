/*
 * Sets the identity controller remap and derives the keeper's folder, settings and map paths from
 * the module's path.
 */
#include "state/BankKeeper.h"

#include "util/Places.h"

namespace tv {

BankKeeper::BankKeeper()
{
    for (int i = 0; i < 128; ++i)
        remap[i] = i;
}

void BankKeeper::setModulePath(const std::string& path)
{
    modulePath = path;
    const auto slash = path.find_last_of('/');
    // With no slash the folder is "./": "synth.so" gives folder "./" and name "synth"; dot > 0
    // keeps a name like ".rc" whole.
    moduleFolder = slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (const auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0)
        name.resize(dot);
    const std::string folder = settingsFolderFor(moduleFolder);
    settingsPath = folder + name + ".ini";
    midiMapPath = folder + "midimap.txt";
}

} // namespace tv
