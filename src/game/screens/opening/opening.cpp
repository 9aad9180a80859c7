/*
 * Runs and draws the opening screen. updateOpening advances a phase clock from frame timestamps
 * and hands over to the main menu once the library is known and either 3 s have passed or the
 * player skipped. The draw side turns that phase into a fade from black, the icon's eased opacity
 * and pulse, and the late caption. The opacity and scale helpers are pure functions of the phase,
 * so drawOpeningScreen needs only p and no other state.
 */
#include "game/screens/opening/opening.h"

#include <algorithm>
#include <cmath>

#include "assets/fonts.h"
#include "assets/images.h"
#include "ui/widgets.h"

namespace qv::game {

namespace {
// Whole 1/255 steps. The small allowance keeps an exact 1 from landing a step
// short through rounding: (3.0 - 2.2) / 0.8 is 0.9999999999999998 in doubles.
double steps255(double v) { return int(v * 255 + 1e-9) / 255.0; }
}  // namespace

void updateOpening(OpeningState& st, const platform::Input& in, TimePoint now, bool libraryKnown, Navigator& nav) {
    using platform::Key;
    using platform::MouseButton;
    // The first tick only records the time while lastUpdate is still default, so the phase counts
    // from the first frame and not from the clock's epoch.
    if (st.lastUpdate != TimePoint{}) st.phase += ToSeconds(now - st.lastUpdate);
    st.lastUpdate = now;
    const bool skip = in.IsKeyJustPressed(Key::Enter) || in.IsKeyJustPressed(Key::Space) ||
                      in.IsKeyJustPressed(Key::Escape) || in.IsMouseJustPressed(MouseButton::Left) ||
                      in.IsMouseJustPressed(MouseButton::Right);
    // A press in the first 0.3 s is ignored. Once set, skipped stays true, so a skip made before
    // the library is known still takes effect when the library arrives.
    if (st.phase > 0.3 && skip) st.skipped = true;
    // Without libraryKnown nothing switches, however long the phase runs.
    if ((st.phase >= 3 || st.skipped) && libraryKnown) nav.SwitchTo(StateMainMenu);
}

double OpeningIconOpacity(double p) {
    // L runs from 0 to 1 over 0.6 s to 1.8 s, and (3-2L)L² eases it at both ends. At p = 1.2, L =
    // 0.5 gives 0.5, which steps255 keeps as 127/255 ≈ 0.498.
    double L = std::clamp((p - 0.6) / 1.2, 0.0, 1.0);
    return steps255((3 - 2 * L) * L * L);
}

// At p = 2.6 the ratio is 0.5, kept as 127/255; the text is invisible before 2.2 s.
double OpeningTextOpacity(double p) { return steps255(std::clamp((p - 2.2) / 0.8, 0.0, 1.0)); }

// sin swings ±1, so the factor runs from 0.92 to 0.96 and the scale from 0.276 to 0.288.
double OpeningIconScale(double p) { return (0.94 + 0.02 * std::sin(2.2 * p)) * 0.3; }

void drawOpeningScreen(Backgrounds& bg, platform::Image& screen, double p) {
    const int w = screen.Width(), h = screen.Height();

    bg.useMenuWallpaper(w, h);
    bg.DrawBackground(screen, 0);

    // Fade in from black over the first 0.6 s.
    double k = std::max(0.0, 0.6 - p) / 0.6;
    // k is 1 at p = 0, 0.5 at p = 0.3 and 0 from 0.6 s on, when no overlay is drawn.
    if (k > 0) bg.DrawDimOverlay(screen, k);

    if (const auto& icon = assets::IconImage; icon && *icon) {
        double s = OpeningIconScale(p);
        platform::DrawImageOptions op;
        op.geo.Scale(s, s);
        // Centres the scaled icon horizontally and places it 120 px above the vertical centre.
        op.geo.Translate(w / 2.0 - icon->Width() * s / 2, h / 2.0 - icon->Height() * s / 2 - 120);
        op.color.ScaleAlpha(float(OpeningIconOpacity(p)));
        op.filter = platform::Filter::Linear;
        // Skips the draw while the icon is still fully transparent, which holds until 0.6 s.
        if (op.color.a > 0) screen.DrawImage(*icon, op);
    }

    if (const auto& face = assets::Gameplay14) {
        const char* text = "Initializing...";
        double m = OpeningTextOpacity(p);
        if (m > 0) {
            int tw = face->Measure(text).Width();
            int x = w / 2 - tw / 2;
            // The outline fades with the text, so nothing of it shows early.
            auto a = std::uint8_t(std::lround(m * 255));
            // The outline alpha peaks at 160, against 255 for the text at full opacity.
            auto outlineA = std::uint8_t(int(m * 160));
            ui::DrawTextWithOutline(screen, text, *face, float(x), float(h - 90), {255, 255, 255, a},
                                    {0, 0, 0, outlineA}, 2);
        }
    }
}

}  // namespace qv::game
