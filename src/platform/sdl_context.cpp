#include "platform/sdl_context.h"

#include <SDL_image.h>
#include <SDL_ttf.h>

#include "core/log.h"

namespace qv::platform::detail {

Error SdlError(std::string_view what) { return Error(fmt::format("{}: {}", what, SDL_GetError())); }

namespace {

Result<Context> makeContext() {
    // Our own sleeps pace the loop; SDL must not think the screen saver matters.
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    // Every frame is drawn whole, so batching is safe and saves the software
    // renderer a lot of state changes.
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return Fail(SdlError("initialise video"));
    if (!TTF_WasInit() && TTF_Init() != 0) return Fail(SdlError("initialise fonts"));
    Context c;
    c.window = SDL_CreateWindow("", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, 1280, 720,
                                SDL_WINDOW_HIDDEN | SDL_WINDOW_RESIZABLE);
    if (!c.window) return Fail(SdlError("create window"));
    c.renderer = SDL_CreateRenderer(c.window, -1, SDL_RENDERER_TARGETTEXTURE);
    if (!c.renderer) {
        // Some drivers refuse the flag combination; the software renderer never does.
        c.renderer = SDL_CreateRenderer(c.window, -1, SDL_RENDERER_SOFTWARE);
    }
    if (!c.renderer) return Fail(SdlError("create renderer"));
    SDL_SetRenderDrawBlendMode(c.renderer, SDL_BLENDMODE_BLEND);
    return c;
}

}  // namespace

Result<Context*> GetContext() {
    static Result<Context> ctx = makeContext();
    if (!ctx) return Fail(ctx.error());
    return &*ctx;
}

SDL_Renderer* Renderer() {
    auto c = GetContext();
    if (!c) {
        static bool logged = false;
        if (!logged) {
            logged = true;
            Logf("graphics unavailable: {}", c.error().what());
        }
        return nullptr;
    }
    return (*c)->renderer;
}

}  // namespace qv::platform::detail
