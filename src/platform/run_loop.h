#pragma once
// The run loop: Update at a fixed tick rate (1000 per second by default,
// catching up after a slow frame, with a cap), Draw once per displayed frame
// and Layout with the window size, all on the calling (main) thread.
//
// Window events are taken before every tick, and each tick's input holds the
// events that happened before that tick's own scheduled time, each with the
// best time the window system gives (X11 server stamps where SDL passes them
// on). A tick's Input::time is its scheduled time, not the time a batch of
// ticks happens to run after a slow frame. Without vertical sync frames are
// capped at SetMaxFPS; the loop waits in short sleeps that keep taking events.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.h"
#include "core/error.h"
#include "platform/image.h"
#include "platform/input.h"

namespace qv::platform {

class LoopClient {
public:
    virtual ~LoopClient() = default;
    virtual void Update(const Input& in) = 0;
    virtual void Draw(Image& screen) = 0;
    // Given the window's outside size, the size of the screen image.
    virtual std::pair<int, int> Layout(int outsideWidth, int outsideHeight) = 0;
};

// Decides which ticks run in a frame. Tick k is scheduled at start + k·period;
// a frame at time now runs every tick scheduled at or before now. When more
// than maxCatchUp are due (a stall), the oldest are skipped so the game does
// not spiral trying to catch up - but never the tick that takes the next
// event that must be seen on its own (a key or a button), so a stall of any
// length loses no input and moves no press to another tick's time.
class TickScheduler {
public:
    explicit TickScheduler(int ticksPerSecond = 1000, int maxCatchUp = 100);
    void SetTicksPerSecond(int tps);
    void Reset(TimePoint now);  // the first tick is due at now
    // How many ticks are due at now, after skipping the oldest of a stall
    // (at most maxCatchUp when no event is kept). keep: the time of the
    // first waiting event that needs its own tick; the skip stops at the
    // tick that takes it (the first one scheduled after it).
    int Due(TimePoint now, std::optional<TimePoint> keep = std::nullopt);
    // More than maxCatchUp ticks are due at now.
    bool Stalled(TimePoint now) const;
    // The next tick's scheduled time; moves the schedule on by one tick.
    TimePoint Take();
    TimePoint Next() const { return next_; }
    Duration Period() const { return period_; }
    std::uint64_t Dropped() const { return dropped_; }

private:
    std::int64_t dueCount(TimePoint now) const;
    TimePoint slotFor(TimePoint event) const;

    Duration period_;
    int maxCatchUp_;
    TimePoint next_{};
    bool started_ = false;
    std::uint64_t dropped_ = 0;
};

// Measures a rate over windows of about one second.
class RateMeter {
public:
    void Count(TimePoint now, int n = 1);
    double Rate() const { return rate_; }

private:
    TimePoint windowStart_{};
    bool started_ = false;
    std::int64_t count_ = 0;
    double rate_ = 0;
};

// Where the loop takes window events from. The default reads SDL's queue;
// a test harness can stand in for the window system.
class EventSource {
public:
    virtual ~EventSource() = default;
    // Appends every event that has arrived by now, in order, each stamped on
    // the clock's time line. False once the window was asked to close.
    virtual bool Poll(TimePoint now, std::vector<InputEvent>& out) = 0;
};

struct RunOptions {
    // Developer aid: save the screen of frame number screenshotFrame (1 = the
    // first) as a PNG at this path.
    std::string screenshotPath;
    int screenshotFrame = 1;
    // Stop after this many frames (0: run until the window closes).
    std::int64_t maxFrames = 0;
    // Events from here instead of SDL's queue (not owned; null: SDL).
    EventSource* events = nullptr;
    // Called once the first frame is on the window (start-up timing).
    std::function<void()> onFirstFrame;
    // Called once the window is shown, before the first tick.
    std::function<void()> onShown;
};

// One loop over the shared window. Tests drive it frame by frame with a
// manual clock and injected events; RunGame drives it with the steady clock.
class RunLoop {
public:
    RunLoop(LoopClient& client, const Clock& clock, RunOptions opts = {});
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // Shows the window. Fails when graphics cannot start.
    Result<> Start();
    // One frame at the clock's current time: take window events, run due
    // ticks (taking events again before each), lay out, draw and present.
    // False once the loop should end.
    Result<bool> Frame();
    // The parts of a frame, for a loop that paces itself (RunGame):
    // RunTicks takes events and runs every tick due by now, each after
    // taking events again; false once the loop should end.
    bool RunTicks();
    // Whether a frame is due at now: always with vertical sync (presenting
    // waits for the display) or without a cap, else once per 1/max_fps.
    bool FrameDue(TimePoint now) const;
    // Lays out, draws and presents one frame; false once the loop should end.
    Result<bool> DrawFrame();
    // The time of the next thing to do: the next tick, or the next frame.
    TimePoint NextWake() const;
    // Events for the next ticks (tests, or a replay); time on the clock's line.
    void Inject(InputEvent e) { tracker_.Push(std::move(e)); }
    TickScheduler& Scheduler() { return sched_; }
    const Image& Screen() const { return screen_; }
    std::uint64_t Ticks() const { return ticks_; }
    std::uint64_t Frames() const { return frames_; }
    double FPS() const { return fps_.Rate(); }
    double TPS() const { return tps_.Rate(); }

private:
    bool pollEvents(TimePoint now);

    LoopClient& client_;
    const Clock& clock_;
    RunOptions opts_;
    std::unique_ptr<EventSource> sdlEvents_;
    EventSource* events_ = nullptr;
    std::vector<InputEvent> polled_;
    TickScheduler sched_;
    InputTracker tracker_;
    RateMeter fps_, tps_;
    Image screen_;
    std::uint64_t ticks_ = 0, frames_ = 0;
    TimePoint nextFrameAt_{};
    bool quit_ = false;
};

// Ticks per second of the next and the running loop (1000 by default).
void SetTPS(int tps);
int TPS();
// Frames per second at most when vertical sync is off (0: no cap; 240 by
// default). Takes effect at the next frame.
void SetMaxFPS(int fps);
int MaxFPS();
// The measured rates of the running loop (0 when none runs).
double ActualFPS();
double ActualTPS();
// Ends the running loop after the current frame.
void RequestQuit();
// SIGINT and SIGTERM end the loop (the running one, or the next at its
// first tick) as closing the window does; a second one ends the process at
// once. Call before SDL is initialised.
void InstallQuitSignals();
bool QuitSignalled();

// Runs the loop until the window is closed (ok) or a platform error occurs.
Result<> RunGame(LoopClient& client, const Clock& clock, const RunOptions& opts = {});

}  // namespace qv::platform
