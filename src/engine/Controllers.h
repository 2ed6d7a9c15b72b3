// MIDI controllers, program changes and pitch bend on a part.
#pragma once

namespace tv {

struct Engine;

void controlChange(Engine& engine, int part, int controller, int value, int offset);
void programChange(Engine& engine, int part, int program);
void pitchBendChange(Engine& engine, int part, int low7, int high7);

} // namespace tv
