/*
 * Draws the settings screen: the menu wallpaper at half strength, a panel with a title, one tinted
 * box per setting row with its label and value, and, while the name dialog is open, a darkened
 * overlay with the text box, a blinking caret and Save and Cancel buttons. Drawing also moves
 * ui.Selection to the hovered row while no text is being typed, so hovering changes which row the
 * update's arrow keys and Enter act on. All text is centred from its measured bounds, and the
 * boxes use the same coordinates as the update's click regions.
 */
#include "assets/fonts.h"
#include "assets/images.h"
#include "game/screens/settings/settings_screen.h"
#include "platform/draw.h"
#include "ui/widgets.h"

namespace qv::game {

using platform::Color;

namespace {

constexpr Color kWhite{255, 255, 255, 255};

// Subtracting the bounds' minX as well as half the width centres the inked glyphs rather than the
// pen origin, so text whose first glyph has a left bearing still sits on cx.
void centred(platform::Image& s, platform::Face& face, std::string_view text, float cx, float baseline) {
    auto b = face.Measure(text);
    face.Draw(s, text, cx - b.Width() / 2.f - float(b.minX), baseline, kWhite);
}

void drawDialog(platform::Image& s, const SettingsUI& ui, TimePoint now) {
    const int w = s.Width(), h = s.Height();
    platform::FillRect(s, 0, 0, float(w), float(h), {0, 0, 0, 160});
    ui::DrawNineSliceBox(s, float(w / 2 - 260), float(h / 2 - 130), 520, 260, 28, {24, 8, 36, 240},
                         assets::ButtonSlices);
    centred(s, *assets::Gameplay32, "Change Player Name", w / 2.f, float(h / 2 - 94));
    ui::DrawNineSliceBox(s, float(w / 2 - 220), float(h / 2 - 34), 440, 64, 20, {48, 16, 84, 255}, assets::ButtonSlices);
    // The caret blinks every 500 ms.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    // The caret shows while the elapsed half-seconds are even: at 1200 ms, 1200 / 500 = 2 and it
    // shows; at 1700 ms, 3 and it is hidden.
    std::string shown = ui.textBuffer + ((ms / 500) % 2 == 0 ? "|" : "");
    auto& face = *assets::Gameplay18;
    // An empty buffer with the caret hidden is measured as "|", so the text's baseline stays where
    // it was and does not jump between blinks.
    const int th = face.Measure(shown.empty() ? "|" : shown).Height();
    face.Draw(s, shown, float(w / 2 - 204), float(h / 2 + (64 + th) / 2 - 36), kWhite);

    ui::DrawNineSliceBox(s, float(w / 2 - 175), float(h / 2 + 60), 160, 56, 20, {80, 26, 128, 255}, assets::ButtonSlices);
    ui::DrawNineSliceBox(s, float(w / 2 + 15), float(h / 2 + 60), 160, 56, 20, {64, 20, 96, 255}, assets::ButtonSlices);
    // The label centres w/2 - 95 and w/2 + 95 are the middles of the two 160-wide boxes drawn
    // above, which start at w/2 - 175 and w/2 + 15.
    for (auto [label, cx] : {std::pair{"Save", w / 2 - 95}, {"Cancel", w / 2 + 95}}) {
        const int lh = face.Measure(label).Height();
        centred(s, face, label, float(cx), float(h / 2 + (56 + lh) / 2 + 57));
    }
}

}  // namespace

void drawSettings(platform::Image& s, SettingsScreenState& st, const settings::Settings& set, Backgrounds& bg,
                  const platform::Pointer& pointer, TimePoint now) {
    const int w = s.Width(), h = s.Height();
    bg.useMenuWallpaper(w, h);
    bg.DrawBackground(s, 0.5);
    ui::DrawNineSliceBox(s, float(w / 2 - 320), 50, 640, float(h - 100), 32, {28, 10, 46, 220}, assets::ButtonSlices);
    centred(s, *assets::Gameplay32, "Settings", w / 2.f, 86);

    auto& ui = st.settingsUI;
    for (int i = 0; i < kSettingsRows; ++i) {
        const int x0 = w / 2 - 280, y0 = 150 + 68 * i;
        const bool over = pointer.x >= x0 && pointer.x <= x0 + 560 && pointer.y >= y0 && pointer.y <= y0 + 60;
        // Hover only takes the selection while the dialog is closed, so the row behind the overlay
        // does not change under the pointer.
        if (!ui.textInputMode && over) ui.Selection = i;
        Color tint = i == ui.Selection ? Color{129, 41, 214, 255} : Color{92, 25, 142, 255};
        ui::DrawNineSliceBox(s, float(x0), float(y0), 560, 60, 24, tint, assets::ButtonSlices);
        std::string text = SettingsRowText(ui, i, set);
        const int th = assets::Regular18->Measure(text).Height();
        centred(s, *assets::Regular18, text, w / 2.f, float(146 + 68 * i + (60 + th) / 2));
    }
    if (ui.textInputMode) drawDialog(s, ui, now);
}

}  // namespace qv::game
