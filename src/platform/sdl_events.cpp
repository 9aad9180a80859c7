/*
 * Turns SDL's event queue into the run loop's InputEvents, draining the whole queue on each Poll
 * and reporting whether the window should stay open. Event times come from SDL's millisecond
 * stamp, aged against the caller's clock. On X11 the window-system message behind each key or
 * button event carries the X server's own time. That time is mapped through WindowTimeMapper and
 * held in pendingInput_ until the next SDL key or button event consumes it.
 */
#include "platform/sdl_events.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/event_time.h"
#include "platform/keys.h"
#include "platform/window.h"

namespace qv::platform::detail {

namespace {

// Built once by NewSdlEventSource; the constructor enables the extra SDL event kinds that Poll
// relies on.
class SdlEventSource final : public EventSource {
public:
    SdlEventSource() {
        const char* drv = SDL_GetCurrentVideoDriver();
        // A null driver name leaves x11_ false, so no window-system events are asked for and every
        // time falls back to SDL's stamp.
        x11_ = drv && std::strcmp(drv, "x11") == 0;
#if defined(SDL_VIDEO_DRIVER_X11)
        // The X events behind SDL's carry the server's time of each input.
        if (x11_) SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
#endif
        // Files dropped on the window (some platforms leave them out unless asked).
        SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
    }

    bool Poll(TimePoint now, std::vector<InputEvent>& out) override;

private:
    void takeWindowSystemEvent(const SDL_Event& ev, TimePoint now);
    TimePoint inputTime(TimePoint fromSdl);

    bool x11_ = false;
    WindowTimeMapper mapper_;
    // The time of the last X input event, waiting for the SDL event SDL
    // makes of it (which follows it in the queue).
    std::optional<TimePoint> pendingInput_;
};

// Only X11 key, button and motion events yield a stamp; every other message is ignored. Without
// X11 support compiled in, the body is empty.
void SdlEventSource::takeWindowSystemEvent([[maybe_unused]] const SDL_Event& ev, [[maybe_unused]] TimePoint now) {
#if defined(SDL_VIDEO_DRIVER_X11)
    const SDL_SysWMmsg* msg = ev.syswm.msg;
    if (!msg || msg->subsystem != SDL_SYSWM_X11) return;
    const XEvent& x = msg->msg.x11.event;
    Time stamp = 0;
    switch (x.type) {
        case KeyPress:
        case KeyRelease: stamp = x.xkey.time; break;
        case ButtonPress:
        case ButtonRelease: stamp = x.xbutton.time; break;
        case MotionNotify: stamp = x.xmotion.time; break;
        default: return;
    }
    // Motion teaches the mapper too, so it is settled before the first key.
    auto t = mapper_.Map(std::uint32_t(stamp), now);
    // Motion stamps are mapped but never stored, because the mouse-move case never calls inputTime
    // to read pendingInput_.
    if (x.type != MotionNotify) pendingInput_ = t;
#endif
}

// Swapping with an empty optional hands out the pending X time and clears it in one step, so one X
// stamp dates at most one SDL event.
TimePoint SdlEventSource::inputTime(TimePoint fromSdl) {
    std::optional<TimePoint> t;
    t.swap(pendingInput_);
    return t ? *t : fromSdl;
}

bool SdlEventSource::Poll(TimePoint now, std::vector<InputEvent>& out) {
    bool open = true;
    // SDL stamps events in milliseconds since it started, when they are
    // pumped; place them on our clock's line by their age at this moment.
    Uint32 sdlNow = SDL_GetTicks();
    // The Uint32 difference is taken before the signed cast, so tick wraparound still gives the
    // right age. For example, sdlNow 10000 and ts 9984 give age 16 and a time 16 ms before now. A
    // stamp later than sdlNow gives a negative age, which is clamped to now.
    auto at = [&](Uint32 ts) {
        auto age = std::int32_t(sdlNow - ts);
        return now - std::chrono::milliseconds(std::max(0, age));
    };
    // Read once per Poll; touch coordinates arrive normalised and are scaled by this size.
    auto [ww, wh] = WindowSize();
    using T = InputEvent::Type;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        InputEvent e;
        e.time = at(ev.common.timestamp);
        switch (ev.type) {
            case SDL_QUIT: open = false; continue;
            case SDL_SYSWMEVENT: takeWindowSystemEvent(ev, now); continue;
            case SDL_WINDOWEVENT:
                if (ev.window.event == SDL_WINDOWEVENT_CLOSE) open = false;
                continue;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                // The pending stamp is taken before the repeat and unknown-key checks, so a
                // dropped event still consumes it. Otherwise the stamp would be attached to a
                // later, unrelated event.
                TimePoint t = inputTime(e.time);
                if (ev.key.repeat) continue;
                auto k = KeyFromScancode(ev.key.keysym.scancode);
                if (!k) continue;
                e.time = t;
                e.type = ev.type == SDL_KEYDOWN ? T::KeyDown : T::KeyUp;
                e.key = *k;
                break;
            }
            case SDL_TEXTINPUT:
                e.type = T::Text;
                e.text = ev.text.text;
                break;
            case SDL_MOUSEMOTION:
                if (ev.motion.which == SDL_TOUCH_MOUSEID) continue;  // touches are reported as touches
                e.type = T::MouseMove;
                e.x = float(ev.motion.x);
                e.y = float(ev.motion.y);
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                // As with keys, the X stamp is consumed before any filtering, even for
                // touch-emulated clicks and unlisted buttons.
                TimePoint t = inputTime(e.time);
                if (ev.button.which == SDL_TOUCH_MOUSEID) continue;
                if (ev.button.button == SDL_BUTTON_LEFT) e.button = MouseButton::Left;
                else if (ev.button.button == SDL_BUTTON_MIDDLE) e.button = MouseButton::Middle;
                else if (ev.button.button == SDL_BUTTON_RIGHT) e.button = MouseButton::Right;
                else continue;
                e.time = t;
                e.type = ev.type == SDL_MOUSEBUTTONDOWN ? T::MouseDown : T::MouseUp;
                e.x = float(ev.button.x);
                e.y = float(ev.button.y);
                break;
            }
            case SDL_MOUSEWHEEL: {
                if (ev.wheel.which == SDL_TOUCH_MOUSEID) continue;
                // With flipped wheels SDL reports the reversed direction, so both axes are negated
                // back.
                float sign = ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
                e.type = T::Wheel;
                e.x = ev.wheel.preciseX * sign;
                e.y = ev.wheel.preciseY * sign;
                break;
            }
            case SDL_FINGERDOWN:
            case SDL_FINGERMOTION:
            case SDL_FINGERUP:
                // Normalised 0..1 positions become window pixels; for example x 0.5 in a 1280-wide
                // window gives 640.
                e.type = ev.type == SDL_FINGERDOWN ? T::TouchDown : ev.type == SDL_FINGERUP ? T::TouchUp : T::TouchMove;
                e.touch = std::int64_t(ev.tfinger.fingerId);
                e.x = ev.tfinger.x * float(ww);
                e.y = ev.tfinger.y * float(wh);
                break;
            case SDL_DROPFILE:
                if (!ev.drop.file) continue;
                e.type = T::Drop;
                e.text = ev.drop.file;
                // SDL hands the dropped path to the receiver to free with SDL_free, so it is
                // copied into e.text first.
                SDL_free(ev.drop.file);
                break;
            default: continue;
        }
        out.push_back(std::move(e));
    }
    // False once SDL_QUIT or a close request was seen; the other events of the batch are still
    // delivered.
    return open;
}

}  // namespace

std::unique_ptr<EventSource> NewSdlEventSource() { return std::make_unique<SdlEventSource>(); }

}  // namespace qv::platform::detail
