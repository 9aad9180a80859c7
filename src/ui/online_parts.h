#pragma once
// The online page's drawing pieces, shared by its tabs.
#include <string>

#include "platform/image.h"

namespace qv::ui {

inline constexpr platform::Color kWhite{255, 255, 255, 255};

// A rectangle from two corners, normalised.
platform::Rect norm(int x0, int y0, int x1, int y1);
// A nine-slice box over r.
void box(platform::Image& s, const platform::Rect& r, float corner, platform::Color tint);
// A labelled text field; a masked one shows a dot per byte.
void drawField(platform::Image& s, const platform::Rect& r, const char* label, const std::string& text, bool focused,
               bool masked);
// A button; a busy one is darker.
void drawButton(platform::Image& s, const platform::Rect& r, const char* label, bool busy = false);

}  // namespace qv::ui
