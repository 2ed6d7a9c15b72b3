// The settings file and the controller map are read from whatever is on disk.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "engine/Engine.h"
#include "state/BankKeeper.h"
#include "state/EditorSettings.h"
#include "state/Settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Static state persists between inputs, so each input applies over what earlier ones left, and
    // the checks must still hold.
    static auto engine = std::make_unique<tv::Engine>();
    static tv::BankKeeper keeper;
    static tv::EditorSettings editor;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    // Passing the editor settings makes the same text fill them as well.
    tv::applySettingsText(keeper, engine.get(), text, &editor);
    if (editor.keWidth < tv::kEditorMinWidth || editor.keHeight > 5000 || editor.MiddleC > 2 ||
        editor.fontDir.name.size() > 32 || editor.fontDir.italic > 255)
        __builtin_trap();
    // The same bytes are also read as a controller map.
    tv::applyMidiMapText(keeper, text);
    // Every one of the 128 remap entries must stay a MIDI number from 0 to 127.
    for (int c = 0; c < 128; ++c)
        if (keeper.remap[c] < 0 || keeper.remap[c] > 127 || engine->extraOutputs > tv::kMaxExtraOutputs)
            __builtin_trap();
    return 0;
}
