/*
 * Thin wrappers over SDL's clipboard, simple message box and audio subsystem that turn SDL's
 * nonzero return codes into Result errors. The clipboard calls first bring up the shared context,
 * so SDL video is initialised before they are used.
 */
#include "platform/system.h"

#include <SDL.h>

#include <string>

#include "platform/sdl_context.h"

namespace qv::platform {

std::string ClipboardText() {
    if (!detail::GetContext()) return {};
    char* t = SDL_GetClipboardText();
    if (!t) return {};
    std::string out(t);
    // SDL returns a buffer the caller must free with SDL_free, so its text is copied out first.
    SDL_free(t);
    return out;
}

Result<> SetClipboardText(std::string_view text) {
    if (auto c = detail::GetContext(); !c) return Fail(c.error());
    if (SDL_SetClipboardText(std::string(text).c_str()) != 0) return Fail(detail::SdlError("set clipboard"));
    return {};
}

Result<> ShowMessageBox(MessageKind kind, std::string_view title, std::string_view message) {
    Uint32 flags = kind == MessageKind::Error     ? SDL_MESSAGEBOX_ERROR
                   : kind == MessageKind::Warning ? SDL_MESSAGEBOX_WARNING
                                                  : SDL_MESSAGEBOX_INFORMATION;
    // The null parent shows the box unattached to any window, and the call does not bring up the
    // shared context.
    if (SDL_ShowSimpleMessageBox(flags, std::string(title).c_str(), std::string(message).c_str(), nullptr) != 0)
        return Fail(detail::SdlError("message box"));
    return {};
}

Result<> InitAudioSubsystem() {
    // The error text here is SDL's message alone, without the prefix SdlError adds.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return Fail(Error(SDL_GetError()));
    return {};
}

}  // namespace qv::platform
