/*
 * Measures and draws a star rating as a star glyph followed by a two-decimal figure, taking the
 * star from a symbols face when one is given. SymbolsFor pairs each Gameplay face with the Symbols
 * face of its size by comparing addresses.
 */
#include "game/screens/common/star_text.h"

#include <cstdio>

#include "assets/fonts.h"
#include "ui/widgets.h"

namespace qv::game {

namespace {

constexpr std::string_view kStar = "\xE2\x98\x85";  // ★

std::string figure(double stars) {
    char b[48];
    // The leading blank parts the figure from the star; 3.1 prints as " 3.10".
    std::snprintf(b, sizeof b, " %.2f", stars);
    return b;
}

}  // namespace

int StarText::Width() const {
    platform::Face& s = symbols ? *symbols : face;
    // The star's advance plus the figure's ink end, so the figure's trailing bearing is left out.
    return s.Measure(kStar).advance + face.Measure(figure(stars)).maxX;
}

void StarText::Draw(platform::Image& dst, int x, int y, platform::Color fill, float t) const {
    platform::Face& s = symbols ? *symbols : face;
    const platform::Color outline{0, 0, 0, 160};
    ui::DrawTextWithOutline(dst, kStar, s, float(x), float(y), fill, outline, t);
    // The figure starts one star advance to the right, the same offset Width uses.
    ui::DrawTextWithOutline(dst, figure(stars), face, float(x + s.Measure(kStar).advance), float(y), fill, outline, t);
}

platform::Face* SymbolsFor(const platform::Face& face) {
    using assets::Gameplay14, assets::Gameplay18, assets::Gameplay32, assets::Gameplay48;
    if (&face == Gameplay14.get()) return assets::Symbols14.get();
    if (&face == Gameplay18.get()) return assets::Symbols18.get();
    if (&face == Gameplay32.get()) return assets::Symbols32.get();
    if (&face == Gameplay48.get()) return assets::Symbols48.get();
    return nullptr;
}

}  // namespace qv::game
