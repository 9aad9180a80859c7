#pragma once
// Placing window-system event times on the game clock's time line.
//
// SDL stamps an event when it is pumped, so a key pressed while a frame was
// being drawn would read as pressed at the end of that frame. The window
// system knows better: X11 stamps every input event with the server's own
// millisecond clock. The mapper learns the offset between that clock and
// ours from the events themselves (an event is never pumped before it
// happened, so the smallest "pumped at minus stamped at" seen is the offset)
// and places each stamp on our line. A server on this machine counts our
// own monotonic clock's milliseconds; when the first stamp reads as that
// clock (a little in the past), the offset is known at once, and events
// taken up late after a long frame are placed right from the first one.
#include <cstdint>
#include <optional>

#include "core/clock.h"

namespace qv::platform {

class WindowTimeMapper {
public:
    // serverMs: the event's stamp (a 32-bit millisecond counter that wraps);
    // pumpedAt: when we took it from the queue. The result never lies after
    // pumpedAt. Stamps that cannot be placed (a clock that jumped by more
    // than maxAge) give nullopt, and the caller falls back to its own time.
    std::optional<TimePoint> Map(std::uint32_t serverMs, TimePoint pumpedAt);

    // How far back a mapped time may lie before it is not believed.
    Duration maxAge = std::chrono::seconds(2);

private:
    bool started_ = false;
    std::uint32_t lastStamp_ = 0;
    std::int64_t unwrapped_ = 0;  // lastStamp_ with its wraps counted
    Duration offset_{};            // our time minus server time, smallest seen
    TimePoint offsetAt_{};         // when offset_ was last lowered
    bool ourClock_ = false;        // the server counts our clock's milliseconds
};

}  // namespace qv::platform
