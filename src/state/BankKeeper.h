// The object that writes and parses bank texts and keeps the settings that
// belong to it: the chunk text handed to the host, the folders of the file
// dialogs, the controller remap table.
#pragma once

#include <string>

#include "util/StringBuffer.h"

namespace tv {

class Log;

constexpr int kSettingsPathChars = 2048;

struct BankKeeper {
    BankKeeper();

    StringBuffer bankText; // what get-chunk hands out and set-chunk fills
    int collectionBank[16] = {};
    int collectionProgram[16] = {};
    // WaveRoot as read, per part: parts are not tied to instrument slots of
    // their own number here, so the key waits here until the part's file is
    // loaded.
    int waveRoot[16] = {};
    int busy = 0; // a restore is running: no other load may start
    // The last multi or bundle opened or saved; its folder is searched for
    // files that moved.
    std::string projectPath;
    const Log* log = nullptr; // the instance's diagnostic log, if any

    std::string modulePath;     // the plug-in module (or program) file
    std::string moduleFolder;   // its folder, ending in '/'
    std::string settingsPath;   // <folder>/<module name>.ini
    std::string midiMapPath;    // <folder>/midimap.txt

    char DefaultDir[kSettingsPathChars] = {};
    char GigaCacheFolder[kSettingsPathChars] = {};
    char InstallPath[kSettingsPathChars] = {}; // where themes and documents live; ends in '/'
    int IgnoreVSTID = 0;
    int MouseWheelSpeed = 1;
    int Multiprocessing = 0; // render worker threads: 0, 2, 4 or 8
    int fileDialogFilter = 0;
    int messageTextMode = 0; // messages go to the message text (one hardware host)
    int remap[128];

    // Derives the settings, map and module folder paths from the module's path.
    void setModulePath(const std::string& path);
};

} // namespace tv
