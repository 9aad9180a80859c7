#pragma once
// The game window. These can be called before the run loop starts (the
// window stays hidden until then) and from the game thread while it runs.
#include <string_view>
#include <utility>

namespace qv::platform {

// Brings up the (hidden) window and its renderer now rather than at the first
// image made; start-up does it while a helper thread decodes the images.
// False when there is no display (the error is logged once at first use).
bool PrepareWindow();

void SetWindowSize(int width, int height);
// Outside size in device-independent pixels.
std::pair<int, int> WindowSize();
void SetWindowTitle(std::string_view title);
void SetWindowResizable(bool on);
// Desktop fullscreen (no mode change).
void SetFullscreen(bool on);
bool IsFullscreen();
void SetVsyncEnabled(bool on);
bool IsVsyncEnabled();
// The system mouse cursor over the window.
void SetCursorVisible(bool visible);

}  // namespace qv::platform
