// The editor's commands: every menu item carries a number, and one table
// says for each number (or range of numbers) what choosing it does, whether
// it is greyed and whether it carries a check mark. Menus, keys and tests all
// go through the same table.
#pragma once

#include <functional>
#include <string>

#include "editor/EditorView.h"

namespace tv {

struct MenuItem;

// The file operations behind the commands that need more than the engine
// and the settings: multis, bundles, exports, part reset. The owner of the
// view fills them in; a command whose operation is missing is greyed.
struct CommandHooks {
    // ".spf" a multi, ".sbn" a bundle; false and `error` when not written.
    std::function<bool(const std::string& path, std::string& error)> saveMulti;
    std::function<bool(const std::string& path)> openMulti;
    // No instrument anywhere, default parts, no stored multi name.
    std::function<void()> resetMulti;
    // The part's settings back to their defaults, keeping what it plays.
    std::function<void(int part)> clearPart;
    // The file name an export proposes, and the export itself; `usePlayed`
    // answers "Use exported file ?" (1 yes, 0 no).
    std::function<std::string(int part, bool singlePreset)> proposedExportName;
    std::function<bool(int part, bool singlePreset, const std::string& path, bool useExported, std::string& error)>
        exportPart;
    // An export is running: file commands that could free what it reads wait.
    std::function<bool()> exportRunning;
    // Runs work that loads, reloads or frees samples on the editor's loading
    // thread. Unset: it runs at once on the window's thread.
    std::function<void(std::function<void()> work)> runLoading;
};

// Numbers of the commands the keys and tests name.
enum CommandId : int {
    kCmdChannelFirst = 161,
    kCmdSave = 181,
    kCmdOpen = 182,
    kCmdMultiReset = 183,
    kCmdSetupReset = 185,
    kCmdClearPart = 186,
    kCmdOutputFirst = 200,
    kCmdLinkFirst = 221,
    kCmdImport = 237,
    kCmdRemoveInstrument = 238,
    kCmdExportBank = 239,
    kCmdPatchStreaming = 240,
    kCmdExportSingle = 241,
    kCmdQualityNormal = 245,
    kCmdQualityHigh = 246,
    kCmdQualityMedium = 247,
    kCmdStereoOutputsFirst = 250,
    kCmdStreamingOff = 311,
    kCmdStreamingFirst = 312,
    kCmdColorizeCustom = 351,
    kCmdReceiveProgramChanges = 352,
    kCmdPolyphonyLimiter = 354,
    kCmdMasterLevelFirst = 370,
    kCmdReloadAll = 521,
    kCmdFilterFirst = 550,
    kCmdColorFirst = 590,
    kCmdRootDirectory = 1000,
    kCmdAddFavourite = 1030,
    kCmdMultiprocessingFirst = 1040,
    kCmdFontDir = 1054,
    kCmdFontReset = 1057,
    kCmdWheelSpeedFirst = 1061,
    kCmdStreamBufferFirst = 1075,
    kCmdSizeDefault = 1111,
    kCmdVelocityFirst = 1140,
    kCmdVelocityOff = 1151,
    kCmdMidiAutomation = 1202,
    kCmdMidiFilter = 1203,
    kCmdAdvancedImport = 1204,
    kCmdNoteOffFirst = 1210,
    kCmdThemeFirst = 1250,
    kCmdVoiceOptions = 1305,
    kCmdOneShotFirst = 1310,
    kCmdFavouriteFirst = 7000,
};

// The texts the confirmations ask, as the user reads them.
extern const char* const kAskMultiReset;
extern const char* const kAskSetupReset;
extern const char* const kAskClearPart;
extern const char* const kAskUnload;
extern const char* const kAskFontReset;
extern const char* const kAskDelete;
extern const char* const kAskInstrumentReset;
extern const char* const kAskDeleteAndReset;
extern const char* const kAskUnlinkForPreset;
extern const char* const kOutputsChanged;

// The values behind the ranges.
extern const int kStreamingPreloads[15];   // 312..326
extern const int kStreamBufferBytes[10];   // 1075..1084
extern const int kMasterLevels[13];        // 370..382, dB
extern const int kWheelSpeeds[10];         // 1061..1070
extern const int kVelocitySensitivities[11]; // 1140..1150

} // namespace tv
