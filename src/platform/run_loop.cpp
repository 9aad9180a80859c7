#include "platform/run_loop.h"

#include <SDL.h>

#include <algorithm>
#include <csignal>
#include <atomic>
#include <limits>
#include <thread>

#include "core/atomic_file.h"
#include "core/log.h"
#include "platform/hand_in.h"
#include "platform/sdl_context.h"
#include "platform/sdl_events.h"
#include "platform/window.h"

namespace qv::platform {

namespace {
std::atomic<int> gTPS{1000};
std::atomic<int> gMaxFPS{240};
std::atomic<bool> gQuit{false};
// Set by SIGINT or SIGTERM; never cleared, so a signal that comes before the
// loop starts still ends it.
std::atomic<bool> gQuitSignal{false};
static_assert(std::atomic<bool>::is_always_lock_free);
RunLoop* gActive = nullptr;

void onQuitSignal(int) { gQuitSignal.store(true); }

// Brings the game's window to the front (a later start of the program
// handed it files, or wants to see it).
void raiseWindow() {
    auto ctx = detail::GetContext();
    if (!ctx) return;
    SDL_Window* w = (*ctx)->window;
    if (SDL_GetWindowFlags(w) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(w);
    SDL_RaiseWindow(w);
}
}  // namespace

void InstallQuitSignals() {
    // SDL would turn them into a quit event only while its events run;
    // ours hold from start-up on.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction sa{};
    sa.sa_handler = onQuitSignal;
    sigemptyset(&sa.sa_mask);
    // A second signal ends the process at once, as if none were caught.
    sa.sa_flags = SA_RESTART | SA_RESETHAND;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}
bool QuitSignalled() { return gQuitSignal.load(); }

void SetTPS(int tps) { gTPS = std::max(1, tps); }
int TPS() { return gTPS; }
double ActualFPS() { return gActive ? gActive->FPS() : 0; }
double ActualTPS() { return gActive ? gActive->TPS() : 0; }
void RequestQuit() { gQuit = true; }
void SetMaxFPS(int fps) { gMaxFPS = std::max(0, fps); }
int MaxFPS() { return gMaxFPS; }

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

std::int64_t TickScheduler::dueCount(TimePoint now) const {
    if (!started_ || now < next_) return 0;
    return (now - next_) / period_ + 1;
}

bool TickScheduler::Stalled(TimePoint now) const { return started_ && dueCount(now) > maxCatchUp_; }

TimePoint TickScheduler::slotFor(TimePoint event) const {
    // A tick takes the events that happened before its own time.
    if (event < next_) return next_;
    return next_ + ((event - next_) / period_ + 1) * period_;
}

int TickScheduler::Due(TimePoint now, std::optional<TimePoint> keep) {
    if (!started_) Reset(now);
    std::int64_t n = dueCount(now);
    if (n > maxCatchUp_) {
        TimePoint to = next_ + (n - maxCatchUp_) * period_;
        if (keep) to = std::min(to, slotFor(*keep));
        const std::int64_t drop = (to - next_) / period_;
        next_ += drop * period_;
        dropped_ += std::uint64_t(drop);
        n = dueCount(now);
    }
    return int(std::min<std::int64_t>(n, std::numeric_limits<int>::max()));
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
    if (opts_.onShown) opts_.onShown();
    gQuit = false;
    sched_.SetTicksPerSecond(platform::TPS());
    sched_.Reset(clock_.Now());
    nextFrameAt_ = clock_.Now();
    if (opts_.events) {
        events_ = opts_.events;
    } else {
        sdlEvents_ = detail::NewSdlEventSource();
        events_ = sdlEvents_.get();
    }
    gActive = this;
    return {};
}

bool RunLoop::pollEvents(TimePoint now) {
    polled_.clear();
    bool open = events_ ? events_->Poll(now, polled_) : true;
    for (auto& e : polled_) tracker_.Push(std::move(e));
    // Files handed in from outside the window arrive as drops do.
    detail::HandedIn handed = detail::TakeHandedIn();
    for (auto& path : handed.paths) {
        InputEvent e;
        e.type = InputEvent::Type::Drop;
        e.time = now;
        e.text = std::move(path);
        tracker_.Push(std::move(e));
    }
    if (handed.raise && sdlEvents_) raiseWindow();
    return open;
}

bool RunLoop::RunTicks() {
    if (quit_) return false;
    TimePoint now = clock_.Now();
    if (!pollEvents(now)) {
        quit_ = true;
        return false;
    }
    int ran = 0;
    while (sched_.Next() <= now) {
        // Events of the last tick's run (a slow tick, a slow frame before)
        // are taken before the next one starts.
        if (ran > 0 && !pollEvents(clock_.Now())) {
            quit_ = true;
            return false;
        }
        // After a stall, the ticks in between run only where an event
        // waits for one: a press keeps its own tick and its own time.
        std::optional<TimePoint> keep;
        if (sched_.Stalled(now)) keep = tracker_.NextDiscreteEventTime();
        if (sched_.Due(now, keep) == 0) break;
        const Input& in = tracker_.BeginTick(sched_.Take());
        client_.Update(in);
        ++ticks_;
        ++ran;
    }
    tps_.Count(now, ran);
    if (gQuit.exchange(false) || gQuitSignal.load()) {
        quit_ = true;
        return false;
    }
    return true;
}

bool RunLoop::FrameDue(TimePoint now) const {
    if (IsVsyncEnabled() || gMaxFPS <= 0) return true;
    return now >= nextFrameAt_;
}

TimePoint RunLoop::NextWake() const {
    TimePoint t = sched_.Next();
    if (!IsVsyncEnabled() && gMaxFPS > 0) t = std::min(t, nextFrameAt_);
    return t;
}

Result<bool> RunLoop::Frame() {
    if (!RunTicks()) return false;
    return DrawFrame();
}

Result<bool> RunLoop::DrawFrame() {
    if (quit_) return false;
    TimePoint now = clock_.Now();
    if (gMaxFPS > 0) {
        // The next frame is due one frame period on; after a late frame the
        // schedule restarts from now rather than rushing to catch up.
        Duration period = std::chrono::duration_cast<Duration>(std::chrono::seconds(1)) / gMaxFPS.load();
        nextFrameAt_ += period;
        if (nextFrameAt_ < now) nextFrameAt_ = now + period;
        if (nextFrameAt_ > now + period) nextFrameAt_ = now + period;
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
    tracker_.SetScreenSize(lw, lh);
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
    if (frames_ == 1 && opts_.onFirstFrame) opts_.onFirstFrame();

    if (opts_.maxFrames > 0 && std::int64_t(frames_) >= opts_.maxFrames) {
        quit_ = true;
        return false;
    }
    return true;
}

Result<> RunGame(LoopClient& client, const Clock& clock, const RunOptions& opts) {
    // Once the loop is over, files handed in would never reach a tick.
    struct CloseHandIn {
        ~CloseHandIn() {
            for (const auto& path : detail::CloseHandIn()) Logf("not imported (the game was closing): {}", path);
        }
    } closeHandIn;
    RunLoop loop(client, clock, opts);
    if (auto s = loop.Start(); !s) return s;
    // Ticks run at their own times; a frame is drawn when one is due; in
    // between the loop sleeps at most a millisecond at a time, taking events
    // before every tick. With vertical sync, presenting waits for the
    // display and the X server's stamps keep the key times exact.
    constexpr Duration kMaxSleep = std::chrono::milliseconds(1);
    for (;;) {
        if (!loop.RunTicks()) return {};
        TimePoint now = clock.Now();
        if (loop.FrameDue(now)) {
            auto more = loop.DrawFrame();
            if (!more) return Fail(more.error());
            if (!*more) return {};
            continue;
        }
        Duration wait = std::min(loop.NextWake() - clock.Now(), kMaxSleep);
        if (wait > Duration::zero()) std::this_thread::sleep_for(wait);
    }
}

}  // namespace qv::platform
