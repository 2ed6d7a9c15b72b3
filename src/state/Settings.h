// The installation's settings file and the controller remap file.
#pragma once

#include <string>
#include <string_view>

namespace tv {

struct BankKeeper;
struct EditorSettings;
struct Engine;

// Output configuration and unique ID from the module's file name.
void applyModuleNameRules(Engine& engine, std::string_view moduleFileName);

// Reads the settings file; keys of an owner that is not given are skipped.
// With an engine, the module-name rules are applied first.
void loadSettings(BankKeeper& keeper, Engine* engine, EditorSettings* editor = nullptr);

// Reads "midimap.txt" into the keeper's remap table (identity when absent).
void loadMidiMap(BankKeeper& keeper);

// Writes the settings of the given owners anew: to a temporary file renamed
// over the old one. Lines of keys this program does not write are kept.
// Returns false when the file could not be written.
bool saveSettings(const BankKeeper& keeper, const Engine* engine, const EditorSettings* editor = nullptr);

// The settings text saveSettings writes, without the kept lines.
std::string settingsText(const BankKeeper& keeper, const Engine* engine, const EditorSettings* editor = nullptr);

// Back to the installation defaults (the confirmation is the caller's).
void setupReset(BankKeeper& keeper, Engine* engine, EditorSettings* editor = nullptr);

// The readers behind the two loaders, on text already in memory.
void applySettingsText(BankKeeper& keeper, Engine* engine, std::string_view text,
                       EditorSettings* editor = nullptr);
void applyMidiMapText(BankKeeper& keeper, std::string_view text);

} // namespace tv
