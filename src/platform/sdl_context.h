#pragma once
// Internal to the platform module: the one SDL window and renderer that every
// image, font atlas and the run loop share. Not for use outside src/platform.
#include <SDL.h>

#include "core/error.h"

namespace qv::platform::detail {

struct Context {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
};

// Brings up SDL video, a hidden window and its renderer on first use. Images
// can be made before the window is shown: start-up loads fonts and images
// first and opens the window later.
Result<Context*> GetContext();

// The renderer, or nullptr after a failed start (the error is logged once).
SDL_Renderer* Renderer();

// Counts one render call (fill, geometry, texture copy); see DrawCalls.
void CountDrawCall();

// SDL_GetError() as an Error with a prefix.
Error SdlError(std::string_view what);

}  // namespace qv::platform::detail
