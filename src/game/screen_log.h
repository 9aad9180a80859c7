#pragma once
// With QV_LOG_SCREENS set, one log line "screen: <name>" each time a drawn
// frame first shows another screen with no fade running, so a driver from
// outside (the end-to-end tests) can wait for a screen instead of guessing
// how long it takes. The play's pause menu counts as a screen of its own.
#include <functional>
#include <string>
#include <string_view>

#include "game/screens/screen.h"

namespace qv::game {

class ScreenLog {
public:
    using Sink = std::function<void(std::string_view line)>;
    // On when QV_LOG_SCREENS is set; lines go to the log.
    ScreenLog();
    // On, lines to sink (tests).
    explicit ScreenLog(Sink sink);

    // After each drawn frame: the screen it showed and whether a fade ran.
    void Drawn(GameState s, bool paused, bool fading);

    // "main menu", "select", "paused" ...
    static std::string_view Name(GameState s, bool paused);

private:
    Sink sink_;
    std::string last_;
};

}  // namespace qv::game
