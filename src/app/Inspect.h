// Commands that show what an instrument file turns into.
#pragma once

namespace tv {

// tarvidonix presets FILE
int presetsCommand(int argc, char** argv);

// tarvidonix info --load FILE [--part N] [--preset N] [--whole] [--key K], N of --part from 1 to 16
int loadAndDescribe(int argc, char** argv);

} // namespace tv
