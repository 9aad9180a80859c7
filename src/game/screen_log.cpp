/*
 * Names the screen each drawn frame shows and sends a line to the sink only when that name differs
 * from the last one sent. Frames with a fade running are skipped. Without a sink the log is off.
 */
#include "game/screen_log.h"

#include <cstdlib>

#include "core/log.h"

namespace qv::game {

ScreenLog::ScreenLog() {
    // Only whether the variable is set is checked; its value is not read.
    if (std::getenv("QV_LOG_SCREENS")) sink_ = [](std::string_view line) { LogLine(line); };
}

ScreenLog::ScreenLog(Sink sink) : sink_(std::move(sink)) {}

std::string_view ScreenLog::Name(GameState s, bool paused) {
    switch (s) {
        case StateOpening: return "opening";
        case StateMainMenu: return "main menu";
        case StateSelect: return "select";
        case StatePrepare: return "prepare";
        case StateSettings: return "settings";
        case StatePlaying: return paused ? "paused" : "playing";
        case StateFailing: return "failing";
        case StateResults: return "results";
        case StateOnline: return "online";
    }
    // Reached for a value outside the listed states.
    return "unknown";
}

void ScreenLog::Drawn(GameState s, bool paused, bool fading) {
    if (!sink_ || fading) return;
    std::string_view name = Name(s, paused);
    // The first drawn screen is logged. Toggling pause during play switches between "playing" and
    // "paused", so each toggle logs a line.
    if (name == last_) return;
    last_ = name;
    sink_("screen: " + last_);
}

}  // namespace qv::game
