#pragma once
// The game's notion of "now". Game logic asks a Clock, never the system, so
// tests and the headless simulator can drive time by hand.
#include <atomic>
#include <chrono>

namespace qv {

using Duration = std::chrono::nanoseconds;
// A moment on a monotonic time line (nanoseconds since the clock's origin).
using TimePoint = std::chrono::time_point<std::chrono::steady_clock, Duration>;

inline double ToMs(Duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
inline double ToSeconds(Duration d) { return std::chrono::duration<double>(d).count(); }
inline Duration Ms(double ms) {
    return std::chrono::duration_cast<Duration>(std::chrono::duration<double, std::milli>(ms));
}

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint Now() const = 0;
};

class SteadyClock final : public Clock {
public:
    TimePoint Now() const override { return std::chrono::steady_clock::now(); }
};

// A clock that moves only when told to. Safe to read from other threads.
class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = TimePoint(std::chrono::hours(1))) : now_(start.time_since_epoch().count()) {}
    TimePoint Now() const override { return TimePoint(Duration(now_.load(std::memory_order_acquire))); }
    void Set(TimePoint t) { now_.store(t.time_since_epoch().count(), std::memory_order_release); }
    void Advance(Duration d) { now_.fetch_add(d.count(), std::memory_order_acq_rel); }
    void AdvanceMs(double ms) { Advance(Ms(ms)); }

private:
    std::atomic<Duration::rep> now_;
};

}  // namespace qv
