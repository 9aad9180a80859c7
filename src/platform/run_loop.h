#pragma once
// The run loop: Update at a fixed tick rate (1000 per second by default,
// catching up after a slow frame, with a cap), Draw once per displayed frame
// and Layout with the window size, all on the calling (main) thread.
#include <cstdint>
#include <string>
#include <utility>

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
// than maxCatchUp are due (a stall), the oldest are dropped so the game does
// not spiral trying to catch up.
class TickScheduler {
public:
    explicit TickScheduler(int ticksPerSecond = 1000, int maxCatchUp = 100);
    void SetTicksPerSecond(int tps);
    void Reset(TimePoint now);  // the first tick is due at now
    // How many ticks are due at now (at most maxCatchUp, after dropping).
    int Due(TimePoint now);
    // The next tick's scheduled time; moves the schedule on by one tick.
    TimePoint Take();
    TimePoint Next() const { return next_; }
    Duration Period() const { return period_; }
    std::uint64_t Dropped() const { return dropped_; }

private:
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

struct RunOptions {
    // Developer aid: save the screen of frame number screenshotFrame (1 = the
    // first) as a PNG at this path.
    std::string screenshotPath;
    int screenshotFrame = 1;
    // Stop after this many frames (0: run until the window closes).
    std::int64_t maxFrames = 0;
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
    // ticks, lay out, draw and present. False once the loop should end.
    Result<bool> Frame();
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
    TickScheduler sched_;
    InputTracker tracker_;
    RateMeter fps_, tps_;
    Image screen_;
    std::uint64_t ticks_ = 0, frames_ = 0;
    bool quit_ = false;
};

// Ticks per second of the next and the running loop (1000 by default).
void SetTPS(int tps);
int TPS();
// The measured rates of the running loop (0 when none runs).
double ActualFPS();
double ActualTPS();
// Ends the running loop after the current frame.
void RequestQuit();

// Runs the loop until the window is closed (ok) or a platform error occurs.
Result<> RunGame(LoopClient& client, const Clock& clock, const RunOptions& opts = {});

}  // namespace qv::platform
