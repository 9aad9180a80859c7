#include "platform/event_time.h"

#include <algorithm>

namespace qv::platform {

namespace {
// The two clocks may run at slightly different rates (a remote server); the
// learned offset is let up by this much per second so a slow drift cannot
// pin every event early.
constexpr double kRelaxPerSecond = 0.00001;  // 10 ppm
}  // namespace

std::optional<TimePoint> WindowTimeMapper::Map(std::uint32_t serverMs, TimePoint pumpedAt) {
    if (!started_) {
        started_ = true;
        lastStamp_ = serverMs;
        unwrapped_ = serverMs;
        offset_ = pumpedAt.time_since_epoch() - std::chrono::milliseconds(unwrapped_);
        offsetAt_ = pumpedAt;
        // Our own clock's milliseconds, as a 32-bit counter, a little ahead
        // of the stamp: the same clock, read by the server on this machine.
        const auto ours = std::chrono::duration_cast<std::chrono::milliseconds>(pumpedAt.time_since_epoch()).count();
        const auto lag = std::int32_t(std::uint32_t(ours) - serverMs);
        ourClock_ = lag >= 0 && std::chrono::milliseconds(lag) <= maxAge;
        if (ourClock_) offset_ = std::chrono::milliseconds(ours - lag - unwrapped_);
    } else {
        // Signed difference handles the wrap at 2^32 ms and events that
        // arrive a little out of order.
        auto delta = std::int32_t(serverMs - lastStamp_);
        unwrapped_ += delta;
        if (delta > 0) lastStamp_ = serverMs;
    }
    const Duration stamp = std::chrono::milliseconds(unwrapped_);
    const Duration sample = pumpedAt.time_since_epoch() - stamp;

    // The smallest offset seen, let up slowly since it was seen; a smaller
    // sample replaces it.
    Duration offset = ourClock_ ? offset_ : offset_ + Ms(ToMs(pumpedAt - offsetAt_) * kRelaxPerSecond);
    if (ourClock_ && sample < offset) ourClock_ = false;  // it runs ahead of ours after all: learn it
    if (sample <= offset) {
        offset = offset_ = sample;
        offsetAt_ = pumpedAt;
    } else if (sample - offset > maxAge) {
        // The server's clock jumped or this is another clock: start over.
        started_ = false;
        ourClock_ = false;
        return std::nullopt;
    }
    // The stamp is the millisecond the event fell in; its middle is the
    // best guess of when within it.
    TimePoint t = TimePoint(stamp + offset + std::chrono::microseconds(500));
    if (t > pumpedAt) t = pumpedAt;
    if (pumpedAt - t > maxAge) return std::nullopt;
    return t;
}

}  // namespace qv::platform
