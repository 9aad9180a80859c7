#pragma once
// The player's cursor, drawn by the game over every screen. Free mode follows
// the pointer; lane mode hangs from the hit line and follows the pointer
// horizontally only.
#include "platform/image.h"
#include "platform/input.h"

namespace qv::game {

enum CursorMode : int { CursorFree = 0, CursorLane = 1 };

struct Cursor {
    double X = 0, Y = 0;  // screen pixels, the image's top-left corner
    CursorMode Mode = CursorFree;
    double laneY = 360;  // screen y of the hit line

    // Every tick, before the screen's update.
    void Update(const platform::Input& in);
    void SetLaneY(double y) { laneY = y; }
    // Last in every frame; hidden is the console's switch.
    void Draw(platform::Image& screen, bool hidden) const;
};

}  // namespace qv::game
