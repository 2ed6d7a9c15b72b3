// Finding the files of a restored bank that moved: each part's file is
// looked for in a fixed list of places, its preset found again by name, and
// what stays missing is searched for through a folder tree and, failing
// that, named to the user.
#pragma once

#include <string>
#include <vector>

namespace tv {

struct BankKeeper;
struct Engine;
struct PartLoader;

// Resolves one part's FilePath and PresetNr and sets its loadStatus to 0,
// 1 (file not found) or 2 (preset not found by name). Parts that are linked
// or name no file are left alone.
void resolvePart(BankKeeper& keeper, Engine& engine, int part);

// Scans `folder` and every folder below it, breadth-first, for files of the
// names of the parts' missing files, trying each as the part's file; stops
// once nothing is missing. Folders already seen (by device and inode) are
// not entered again, so links that loop end the scan. Returns the files tried.
int searchFolder(BankKeeper& keeper, Engine& engine, const std::string& folder);

// Resolves every part, searches the project folder for what is still
// missing, and reports the parts whose file or preset stays missing in the
// log and through the loader's message ("ERR Can't find file or patch: ...").
void resolveRestoredParts(BankKeeper& keeper, Engine& engine, PartLoader& loader);

} // namespace tv
