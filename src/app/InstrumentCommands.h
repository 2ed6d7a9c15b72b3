// Commands that show what an instrument file turns into.
#pragma once

namespace tv {

// tarvidonix presets FILE
int presetsCommand(int argc, char** argv);

// tarvidonix info --load FILE [--part N] [--preset N] [--whole] [--key K]; --part counts the
// sixteen MIDI parts from 1
int loadAndDescribe(int argc, char** argv);

} // namespace tv
