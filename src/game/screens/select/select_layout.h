#pragma once
// Song select's geometry that input and drawing share: the left panel, the
// list area and the bottom bar's buttons, for a W x H screen.
#include <array>

namespace qv::game {

// Left panel width.
inline int selectPanelWidth(int w) { return int(0.4 * w); }

// Whether (x, y) lies where list rows can be hovered.
inline bool inListArea(int x, int y, int w, int h) {
    int v = h - 150 > 1 ? h - 150 : 1;
    return x >= selectPanelWidth(w) + 60 && x < w - 44 && y > 27 && y < v + 28;
}

enum class BarButton { None = -1, Back = 0, Random = 1, Options = 2, Play = 3 };

// A button's rectangle: x0 and y0 included, x1 and y1 excluded.
struct BarRect {
    BarButton which;
    int x0, y0, x1, y1;
    bool Holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

inline std::array<BarRect, 4> bottomBarButtons(int w, int h) {
    return {{
        {BarButton::Back, 16, h - 74, 146, h - 14},
        {BarButton::Random, 156, h - 74, 286, h - 14},
        {BarButton::Options, 296, h - 74, 426, h - 14},
        {BarButton::Play, w - 276, h - 80, w - 16, h - 8},
    }};
}

// The first button holding (x, y).
inline BarButton barButtonAt(int x, int y, int w, int h) {
    for (const auto& b : bottomBarButtons(w, h)) {
        if (b.Holds(x, y)) return b.which;
    }
    return BarButton::None;
}

}  // namespace qv::game
