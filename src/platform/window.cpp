/*
 * Window controls over the shared SDL context. Each function fetches the context on every call and
 * does nothing, or returns zero or false, when start-up failed.
 */
#include "platform/window.h"

#include <string>

#include "platform/sdl_context.h"

namespace qv::platform {

namespace {
SDL_Window* window() {
    auto c = detail::GetContext();
    return c ? (*c)->window : nullptr;
}
// Holds the last request, so IsVsyncEnabled reports it even when there is no renderer to apply it
// to.
bool gVsync = false;
}  // namespace

bool PrepareWindow() { return detail::Renderer() != nullptr; }

void SetWindowSize(int width, int height) {
    // Zero or negative sizes are ignored.
    if (auto* w = window(); w && width > 0 && height > 0) SDL_SetWindowSize(w, width, height);
}

std::pair<int, int> WindowSize() {
    int w = 0, h = 0;
    if (auto* win = window()) SDL_GetWindowSize(win, &w, &h);
    return {w, h};
}

void SetWindowTitle(std::string_view title) {
    if (auto* w = window()) SDL_SetWindowTitle(w, std::string(title).c_str());
}

void SetWindowResizable(bool on) {
    if (auto* w = window()) SDL_SetWindowResizable(w, on ? SDL_TRUE : SDL_FALSE);
}

void SetFullscreen(bool on) {
    if (auto* w = window()) SDL_SetWindowFullscreen(w, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
}

bool IsFullscreen() {
    auto* w = window();
    // SDL's desktop-fullscreen mask includes the plain fullscreen bit, so exclusive fullscreen
    // also reads as true.
    return w && (SDL_GetWindowFlags(w) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
}

void SetVsyncEnabled(bool on) {
    gVsync = on;
    if (auto* r = detail::Renderer()) SDL_RenderSetVSync(r, on ? 1 : 0);
}

bool IsVsyncEnabled() { return gVsync; }

void SetCursorVisible(bool visible) {
    // SDL_ShowCursor is global rather than per window; the window check only skips it when
    // start-up failed.
    if (window()) SDL_ShowCursor(visible ? SDL_ENABLE : SDL_DISABLE);
}

}  // namespace qv::platform
