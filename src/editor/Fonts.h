// The editor's three fonts (folder, file, instrument) plus the labels' font,
// as cairo faces. Face names are stored as the user chose them, often
// Windows names; those map to close fontconfig families, and a face nothing
// here knows falls back to "sans".
#pragma once

#include <cairo/cairo.h>
#include <string>

#include "state/EditorSettings.h"

namespace tv {

enum class FontRole { Folder, File, Instrument, Label, Count };

// The fontconfig family for a stored face name: the name itself when
// fontconfig has that family, a known Windows face's counterpart, or "sans".
std::string fontFamilyFor(const std::string& faceName);

class Fonts {
public:
    Fonts() = default;
    ~Fonts();
    Fonts(const Fonts&) = delete;
    Fonts& operator=(const Fonts&) = delete;

    // Makes the faces anew when the settings' fonts changed.
    void update(const EditorSettings& settings);

    // Face and size of a role on `cr`.
    void use(cairo_t* cr, FontRole role) const;
    // The text colour the user chose for a role; false when none was chosen.
    bool chosenColor(FontRole role, double& r, double& g, double& b) const;
    const std::string& family(FontRole role) const { return slots_[int(role)].family; }

private:
    struct Slot {
        EditorFont font;
        std::string family;
        cairo_font_face_t* face = nullptr;
        bool made = false;
    };
    void make(Slot& slot, const EditorFont& font);
    Slot slots_[int(FontRole::Count)];
};

} // namespace tv
