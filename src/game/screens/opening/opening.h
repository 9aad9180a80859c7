#pragma once
// The opening screen, shown while the library is first discovered: the menu
// wallpaper fading in from black, the program's icon pulsing gently as it
// appears, and "Initializing..." below.
#include "core/clock.h"
#include "game/screens/common/backgrounds.h"
#include "game/screens/screen.h"
#include "platform/image.h"
#include "platform/input.h"

namespace qv::game {

struct OpeningState {
    double phase = 0;      // seconds spent on the opening screen
    bool skipped = false;  // the player asked to go on
    TimePoint lastUpdate{};
};

// One tick: the phase moves on with the clock; Enter, Space, Escape or a
// click after the first 0.3 s skips the rest. Once the library is known
// (however long that takes) and 3 s passed or the player skipped, the
// main menu takes over.
void updateOpening(OpeningState& st, const platform::Input& in, TimePoint now, bool libraryKnown, Navigator& nav);

// The icon's opacity at phase p (seconds): a smoothstep from 0.6 s to 1.8 s,
// quantised to whole 1/255 steps.
double OpeningIconOpacity(double p);
// The text's opacity: linear from 2.2 s to 3.0 s, in whole 1/255 steps.
double OpeningTextOpacity(double p);
// The icon's scale: 0.3 with a slow pulse of +-2 percent.
double OpeningIconScale(double p);

// Draws the whole opening frame for phase p onto the screen.
void drawOpeningScreen(Backgrounds& bg, platform::Image& screen, double p);

}  // namespace qv::game
