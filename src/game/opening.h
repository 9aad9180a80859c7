#pragma once
// The opening screen, shown while the library is first discovered: the menu
// wallpaper fading in from black, the program's icon pulsing gently as it
// appears, and "Initializing..." below.
#include "game/screens/common/backgrounds.h"
#include "platform/image.h"

namespace qv::game {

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
