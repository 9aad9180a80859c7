// Binds the opening screen to the Game: the menu wallpaper behind it, and
// whether the library is known yet (start-up discovery's answer, either way).
#include "game/game_parts.h"
#include "game/screen_table.h"
#include "game/screens/opening/opening.h"

namespace qv::game {

void bindOpeningUpdate(Game& g, TimePoint now) {
    updateOpening(Parts(g).opening, g.In(), now, g.BeatmapDiscoveryDone(), g);
}

void bindOpeningDraw(Game& g, platform::Image& screen) { drawOpeningScreen(Parts(g).bg, screen, Parts(g).opening.phase); }

}  // namespace qv::game
