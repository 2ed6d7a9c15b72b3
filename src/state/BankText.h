// The bank text: the whole state of the instrument as plain text (global
// settings, and per part its file, preset and every setting that differs
// from its default). It is the plug-in's state chunk and the body of multi
// and bundle files. It names files; sample data is never in it.
#pragma once

#include <cstddef>
#include <string_view>

namespace tv {

struct BankKeeper;
struct Engine;
struct EngineSettings;
struct PartLoader;

constexpr int kBankVersion = 777;
constexpr int kBankMaxValueChars = 2047;
constexpr int kBankMaxNameChars = 255;

// One "*Key value" entry as a restore reads it: the key runs from its star
// to the first blank, the value from the blanks after it (on the same line)
// up to the first control byte.
struct BankEntry {
    std::string_view key;
    size_t valueFrom = 0, valueTo = 0;
};

// The next entry at or after `at` in `text`, moving `at` past its value;
// false when no star is left.
bool nextBankEntry(std::string_view text, size_t& at, BankEntry& entry);

// Clears keeper.bankText and writes the whole text for `engine`.
void writeBank(BankKeeper& keeper, const EngineSettings& engine);

// Applies keeper.bankText to `engine`. Any text is accepted; unknown keys and
// stray bytes are skipped, numbers are clamped into their ranges. Resets the
// global settings first, and of the part settings only those that the caller
// does not (see resetForBank); loads no files.
void parseBank(BankKeeper& keeper, Engine& engine);

// What a restore starts from: no part holds an instrument, no voice sounds,
// every instrument slot is free, and the 16 parts have their default
// settings, each on the MIDI channel of its own number.
void resetForBank(Engine& engine);

// The restore behind set-chunk: resetForBank, parseBank, then every part
// that names a file and is not linked loads it (a missing file sets
// loadStatus bit kLoadFileNotFound and the part keeps its settings), and
// linked parts take the instrument of the part they name. The settings read
// from the text survive the loads.
void restoreBank(BankKeeper& keeper, Engine& engine, PartLoader& loader);

// Reads the part's file again with the streaming setting now in force (its
// PatchStreaming, else the global preload), keeping every setting of the
// part: what a change of the preload or of the part's streaming asks for.
// Sounding voices finish on the samples they started with. Returns whether
// the part holds an instrument afterwards.
bool reloadPart(BankKeeper& keeper, Engine& engine, PartLoader& loader, int part);

} // namespace tv
