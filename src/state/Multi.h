// The user's multi as a file: the bank text of all 16 parts saved to disk
// (".spf") and opened again, or saved as a bundle (".sbn") that carries its
// instruments along; and clearing a part or the whole multi.
#pragma once

#include <string>

namespace tv {

struct BankKeeper;
struct Engine;
struct PartLoader;

// Writes the bank text of the engine to `path` under a temporary name,
// renamed into place once whole. A path shorter than 3 characters writes
// nothing. On failure the old file stays, and the loader's message (when
// there is one) says "Can't write file.".
bool writeBankFile(BankKeeper& keeper, Engine& engine, const std::string& path, PartLoader* messages);

// Saves the multi by the extension of `path`: ".spf" a multi, whose parts
// that play an exported bank go back to their original file; ".sbn" a
// bundle (saveBundle); any other saves nothing. The path becomes the
// project path and its folder DefaultDir.
bool saveMulti(BankKeeper& keeper, Engine& engine, PartLoader& loader, const std::string& path);

// Exports every part that has an instrument beside the bundle as
// "<folder><bundle name>-CHN<nn>.bank" with its data files, points the parts
// at them (their original files kept as OrygFile) and writes the bank text
// to `path`. When an export fails the parts keep their paths, nothing is
// written, `error` says why and the loader's message says "Can't write file.".
bool saveBundle(BankKeeper& keeper, Engine& engine, PartLoader& loader, const std::string& path,
                std::string& error);

// Opens a multi or bundle: the project path and DefaultDir follow it, and the
// bank text is restored with the search for files that moved. False when
// the file cannot be read.
bool openMulti(BankKeeper& keeper, Engine& engine, PartLoader& loader, const std::string& path);

// Resets the part's settings to their defaults, keeping what it plays
// (instrument, PresetNr, PresetName, OrygFile, FilePath, BankMode,
// LinkedPart); its MIDI channel becomes its own number.
void clearPartSettings(Engine& engine, int part);

// No instrument anywhere, 16 default parts, the global defaults (streaming
// settings and the MIDI filter stay), no project path.
void resetMulti(BankKeeper& keeper, Engine& engine);

} // namespace tv
