// The settings file's keys owned by the editor: view options, browser, fonts,
// colours, size. A plain record so the settings reader and writer need nothing
// from the editor itself; the editor owns one per instance.
#pragma once

#include <string>

namespace tv {

constexpr int kEditorMinWidth = 822;
constexpr int kEditorMinHeight = 390;
constexpr int kEditorDefaultWidth = 900;
constexpr int kEditorDefaultHeight = 576;

constexpr int kBrowserFilters = 12;   // of the 32 slots the file reserves
constexpr int kBrowserFilterSlots = 32;

struct EditorFont {
    std::string name;   // face name as stored (Windows names map to fontconfig faces)
    int size = 11;      // pixel height
    int weight = 400;   // 700 bold
    int italic = 0;
    unsigned color = 0; // 0x00BBGGRR as stored
    bool chosen = false; // written only once the user chose it
};

struct EditorSettings {
    // Browser.
    std::string BrowserRootDir;
    std::string Favourites;     // "FAV1:" path "FAV2:" ...
    std::string LastInstrumentDir;
    int BrowserExtFilter[kBrowserFilterSlots];
    int ShowHiddenDirs = 0;
    int ShowSystemDirs = 0;

    // Window.
    int keWidth = kEditorDefaultWidth;
    int keHeight = kEditorDefaultHeight;
    int HideGUI = 0;

    // View options.
    int ShowStatusBar = 1;
    int BrowserBig = 1;
    int ShowBrowserBackgroundLines = 1;
    int ShowKeyboard = 1;
    int ShowMeter = 1;
    int ShowCPU = 1;
    int ShowKeyboardZones = 1;
    int ShowTransparentKnobs = 1;
    int RedMute = 1;
    int MiddleC = 1;
    int showRAMmode = 0;

    // Input options.
    int UseKeyMouseMode = 1;
    int UseKeyCommandsOff = 0;
    int UseMouseWheelOff = 0;
    int UseEnterMode = 1;
    int UseTabKeyMode = 1;

    // Skin.
    std::string Theme = "ThemeGoldenrod.bmp";
    int colorHue = 0;        // color.Hue
    int colorSaturation = 0; // color.Saturation
    int colorLuminance = 0;  // color.Luminance
    int colorLightness = 0;  // color.Lightness

    // Fonts: folder, file, instrument.
    EditorFont fontDir{"Tahoma", 11, 700, 0, 0, false};
    EditorFont fontFile{"MS Sans Serif", 11, 400, 0, 0, false};
    EditorFont fontInstr{"MS Sans Serif", 11, 400, 0, 0, false};

    EditorSettings()
    {
        for (int& f : BrowserExtFilter)
            f = 1;
    }
};

} // namespace tv
