/*
 * Hit-tests the pointer against an ordered set of click regions. Both queries take the first
 * active touch's position when any touch exists, else the mouse position. They report the Index of
 * the first region whose rectangle, edges included, contains that point.
 */
#include "game/screens/screen.h"

namespace qv::game {

namespace {

// The first active touch, else the mouse.
std::pair<int, int> pointer(const platform::Input& in) {
    if (!in.touches.empty()) return {in.touches.front().x, in.touches.front().y};
    return {in.mouseX, in.mouseY};
}

const ClickRegion* firstHit(std::span<const ClickRegion> regions, int x, int y) {
    for (const auto& r : regions) {
        if (r.Rect.minX <= x && x <= r.Rect.maxX && r.Rect.minY <= y && y <= r.Rect.maxY) return &r;
    }
    return nullptr;
}

}  // namespace

std::pair<int, bool> CheckMouseClickInRegions(const platform::Input& in, std::span<const ClickRegion> regions) {
    // Any active touch counts as a press, so a finger held down reports its hit on every tick it
    // stays down, not only on the tick it lands.
    if (!in.IsMouseJustPressed(platform::MouseButton::Left) && in.touches.empty()) return {-1, false};
    auto [x, y] = pointer(in);
    if (const ClickRegion* r = firstHit(regions, x, y)) return {r->Index, true};
    return {-1, false};
}

int HoverIndex(const platform::Input& in, std::span<const ClickRegion> regions) {
    auto [x, y] = pointer(in);
    const ClickRegion* r = firstHit(regions, x, y);
    return r ? r->Index : -1;
}

}  // namespace qv::game
