/*
 * Moves the cursor from the pointer according to its mode and draws that mode's image with its
 * top-left corner at the cursor.
 */
#include "game/screens/common/cursor.h"

#include "assets/images.h"

namespace qv::game {

void Cursor::Update(const platform::Input& in) {
    switch (Mode) {
        case CursorFree:
            X = in.mouseX;
            Y = in.mouseY;
            break;
        case CursorLane:
            X = in.mouseX;
            // Lane mode pins Y to the hit line given by SetLaneY.
            Y = laneY;
            break;
    }
}

void Cursor::Draw(platform::Image& screen, bool hidden) const {
    if (hidden) return;
    const platform::ImagePtr& img = Mode == CursorLane ? assets::LaneCursorImage : assets::CursorImage;
    // Nothing is drawn while the mode's image is missing or not valid.
    if (!img || !img->Valid()) return;
    platform::DrawImageOptions o;
    o.geo.Translate(X, Y);
    screen.DrawImage(*img, o);
}

}  // namespace qv::game
