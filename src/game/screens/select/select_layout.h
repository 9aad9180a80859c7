#pragma once
// Song select's geometry that input and drawing share: the left panel, the
// list area and the bottom bar's buttons, for a W x H screen.
#include <array>

namespace qv::game {

// Left panel width.
inline int selectPanelWidth(int w) { return int(0.4 * w); }

// The left panel's box.
struct SelectPanelBox {
    int x, y, w, h;
};
inline SelectPanelBox selectPanelBox(int w, int h) { return {16, 16, selectPanelWidth(w), h - 126}; }

// The list area: drawn with its top at y 28; the viewport is
// max(1, screenHeight - 150) high.
inline constexpr int kListTop = 28;
inline int listViewportHeight(int screenH) { return screenH - 150 > 1 ? screenH - 150 : 1; }

// Whether (x, y) lies where list rows can be hovered.
inline bool inListArea(int x, int y, int w, int h) {
    return x >= selectPanelWidth(w) + 60 && x < w - 44 && y >= kListTop && y < listViewportHeight(h) + kListTop;
}

// The bottom bar across the screen's foot, with its buttons.
inline constexpr int kBottomBarHeight = 88;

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
