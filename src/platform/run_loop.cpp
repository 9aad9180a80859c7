#include "platform/run_loop.h"

#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/atomic_file.h"
#include "core/log.h"
#include "platform/sdl_context.h"
#include "platform/window.h"

namespace qv::platform {

namespace {
std::atomic<int> gTPS{1000};
std::atomic<bool> gQuit{false};
RunLoop* gActive = nullptr;
}  // namespace

void SetTPS(int tps) { gTPS = std::max(1, tps); }
int TPS() { return gTPS; }
double ActualFPS() { return gActive ? gActive->FPS() : 0; }
double ActualTPS() { return gActive ? gActive->TPS() : 0; }
void RequestQuit() { gQuit = true; }

// ---- TickScheduler ----

TickScheduler::TickScheduler(int tps, int maxCatchUp) : maxCatchUp_(std::max(1, maxCatchUp)) {
    SetTicksPerSecond(tps);
}

void TickScheduler::SetTicksPerSecond(int tps) {
    period_ = std::chrono::duration_cast<Duration>(std::chrono::seconds(1)) / std::max(1, tps);
}

void TickScheduler::Reset(TimePoint now) {
    next_ = now;
    started_ = true;
}

int TickScheduler::Due(TimePoint now) {
    if (!started_) Reset(now);
    if (now < next_) return 0;
    auto n = (now - next_) / period_ + 1;
    if (n > maxCatchUp_) {
        auto drop = n - maxCatchUp_;
        next_ += drop * period_;
        dropped_ += std::uint64_t(drop);
        n = maxCatchUp_;
    }
    return int(n);
}

TimePoint TickScheduler::Take() {
    TimePoint t = next_;
    next_ += period_;
    return t;
}

// ---- RateMeter ----

void RateMeter::Count(TimePoint now, int n) {
    if (!started_) {
        started_ = true;
        windowStart_ = now;
    }
    count_ += n;
    Duration elapsed = now - windowStart_;
    if (elapsed >= std::chrono::seconds(1)) {
        rate_ = double(count_) / ToSeconds(elapsed);
        count_ = 0;
        windowStart_ = now;
    }
}

// ---- RunLoop ----

RunLoop::RunLoop(LoopClient& client, const Clock& clock, RunOptions opts)
    : client_(client), clock_(clock), opts_(std::move(opts)), sched_(platform::TPS()) {}

RunLoop::~RunLoop() {
    if (gActive == this) gActive = nullptr;
}

Result<> RunLoop::Start() {
    auto ctx = detail::GetContext();
    if (!ctx) return Fail(ctx.error());
    SDL_ShowWindow((*ctx)->window);
    gQuit = false;
    sched_.SetTicksPerSecond(platform::TPS());
    sched_.Reset(clock_.Now());
    gActive = this;
    return {};
}

bool RunLoop::pollEvents(TimePoint now) {
    bool open = true;
    // SDL stamps events in milliseconds since it started; place them on our
    // clock's line by their age at this moment.
    Uint32 sdlNow = SDL_GetTicks();
    auto at = [&](Uint32 ts) {
        auto age = std::int32_t(sdlNow - ts);
        return now - std::chrono::milliseconds(std::max(0, age));
    };
    auto [ww, wh] = WindowSize();
    using T = InputEvent::Type;
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        InputEvent e;
        e.time = at(ev.common.timestamp);
        switch (ev.type) {
            case SDL_QUIT: open = false; continue;
            case SDL_WINDOWEVENT:
                if (ev.window.event == SDL_WINDOWEVENT_CLOSE) open = false;
                continue;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                if (ev.key.repeat) continue;
                auto k = KeyFromScancode(ev.key.keysym.scancode);
                if (!k) continue;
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
            case SDL_MOUSEBUTTONUP:
                if (ev.button.which == SDL_TOUCH_MOUSEID) continue;
                if (ev.button.button == SDL_BUTTON_LEFT) e.button = MouseButton::Left;
                else if (ev.button.button == SDL_BUTTON_MIDDLE) e.button = MouseButton::Middle;
                else if (ev.button.button == SDL_BUTTON_RIGHT) e.button = MouseButton::Right;
                else continue;
                e.type = ev.type == SDL_MOUSEBUTTONDOWN ? T::MouseDown : T::MouseUp;
                e.x = float(ev.button.x);
                e.y = float(ev.button.y);
                break;
            case SDL_MOUSEWHEEL: {
                if (ev.wheel.which == SDL_TOUCH_MOUSEID) continue;
                float sign = ev.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
                e.type = T::Wheel;
                e.x = ev.wheel.preciseX * sign;
                e.y = ev.wheel.preciseY * sign;
                break;
            }
            case SDL_FINGERDOWN:
            case SDL_FINGERMOTION:
            case SDL_FINGERUP:
                e.type = ev.type == SDL_FINGERDOWN ? T::TouchDown : ev.type == SDL_FINGERUP ? T::TouchUp : T::TouchMove;
                e.touch = std::int64_t(ev.tfinger.fingerId);
                e.x = ev.tfinger.x * float(ww);
                e.y = ev.tfinger.y * float(wh);
                break;
            default: continue;
        }
        tracker_.Push(std::move(e));
    }
    return open;
}

Result<bool> RunLoop::Frame() {
    if (quit_) return false;
    TimePoint now = clock_.Now();
    if (!pollEvents(now)) {
        quit_ = true;
        return false;
    }
    int n = sched_.Due(now);
    for (int i = 0; i < n; ++i) {
        const Input& in = tracker_.BeginTick(sched_.Take());
        client_.Update(in);
        ++ticks_;
    }
    tps_.Count(now, n);
    if (gQuit.exchange(false)) {
        quit_ = true;
        return false;
    }

    auto [ww, wh] = WindowSize();
    auto [lw, lh] = client_.Layout(std::max(1, ww), std::max(1, wh));
    lw = std::max(1, lw);
    lh = std::max(1, lh);
    if (!screen_.Valid() || screen_.Width() != lw || screen_.Height() != lh) {
        auto img = Image::Create(lw, lh);
        if (!img) return Fail(img.error().Wrap("screen image"));
        screen_ = std::move(*img);
    }
    screen_.Clear();
    client_.Draw(screen_);
    ++frames_;
    fps_.Count(now);

    if (!opts_.screenshotPath.empty() && std::int64_t(frames_) == opts_.screenshotFrame) {
        auto px = screen_.ReadPixels();
        // The window shows the screen without its alpha; so does the picture.
        if (px)
            for (std::size_t i = 3; i < px->rgba.size(); i += 4) px->rgba[i] = 255;
        auto png = px ? EncodePNG(*px) : Result<std::vector<std::uint8_t>>(std::unexpected(px.error()));
        if (png) {
            auto w = WriteFileAtomic(opts_.screenshotPath,
                                     std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
            if (!w) Logf("screenshot: {}", w.error().what());
        } else {
            Logf("screenshot: {}", png.error().what());
        }
    }

    SDL_Renderer* r = detail::Renderer();
    SDL_SetRenderTarget(r, nullptr);
    SDL_SetRenderDrawColor(r, 0, 0, 0, 255);
    SDL_RenderClear(r);
    SDL_Texture* tex = screen_.Texture();
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_NONE);
    SDL_SetTextureColorMod(tex, 255, 255, 255);
    SDL_SetTextureAlphaMod(tex, 255);
    SDL_RenderCopy(r, tex, nullptr, nullptr);
    SDL_SetTextureBlendMode(tex, SDL_BLENDMODE_BLEND);
    SDL_RenderPresent(r);

    if (opts_.maxFrames > 0 && std::int64_t(frames_) >= opts_.maxFrames) {
        quit_ = true;
        return false;
    }
    return true;
}

Result<> RunGame(LoopClient& client, const Clock& clock, const RunOptions& opts) {
    RunLoop loop(client, clock, opts);
    if (auto s = loop.Start(); !s) return s;
    for (;;) {
        auto more = loop.Frame();
        if (!more) return Fail(more.error());
        if (!*more) return {};
        // Without vertical sync nothing paces the loop: wait for the next tick
        // so a frame is never drawn twice with nothing new in between.
        if (!IsVsyncEnabled()) {
            Duration wait = loop.Scheduler().Next() - clock.Now();
            if (wait > Duration::zero()) std::this_thread::sleep_for(wait);
        }
    }
}

}  // namespace qv::platform
