#pragma once
// A star rating as "★ 3.09". The display faces have no star, so the star
// comes from the symbols face of the same size and the figure from the
// display face.
#include <string>

#include "platform/font.h"
#include "platform/image.h"

namespace qv::game {

struct StarText {
    platform::Face& face;     // the figure's face
    platform::Face* symbols;  // the star's face; null draws the star with face
    double stars = 0;

    // From the dot to the end of the figure's ink.
    int Width() const;
    // Outlined in (0, 0, 0, 160) with thickness t; (x, y) is the baseline origin.
    void Draw(platform::Image& dst, int x, int y, platform::Color fill, float t) const;
};

// The symbols face of a Gameplay face's size, or null for other faces.
platform::Face* SymbolsFor(const platform::Face& face);

}  // namespace qv::game
