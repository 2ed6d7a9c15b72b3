// tarvidonix snapshot: the instrument's window drawn without a display into a
// PNG file, as a user would see it.
#pragma once

#include <string>
#include <vector>

#include "app/RenderCommand.h"

namespace tv {

struct SnapshotOptions {
    std::string output;
    std::string size = "Default";  // a size menu name, or WIDTHxHEIGHT
    std::string theme;             // a theme image file
    std::string colorize;          // "H,S,L,V"
    std::string browse;            // browser root folder
    std::string atlas;             // also write the skin's atlas (a theme template) here
    std::vector<PartChoice> parts;
    std::vector<std::string> keys; // pressed in the browser before drawing
    int select = 0;                // selected part, 0..15
    int page = 0;                  // knob page 0..2
    std::string menu;              // a menu shown open ("File", "Settings/View", "channel", "output", ...)
    std::string dialog;            // a panel shown open ("polyphony", "colorize", ...)
    bool help = false;
};

// The arguments after "snapshot".
bool parseSnapshotOptions(const std::vector<std::string>& args, SnapshotOptions& options, std::string& error);

// tarvidonix snapshot [options] -o OUT.png
int snapshotCommand(int argc, char** argv);

} // namespace tv
