// Binds the online panel to the Game.
#include "assets/fonts.h"
#include "game/game_parts.h"
#include "game/screen_table.h"

namespace qv::game {

void bindOnlineUpdate(Game& g, TimePoint) { updateOnline(Parts(g).onlinePanel, g, g.In()); }
void bindOnlineDraw(Game& g, platform::Image& screen) {
    if (!assets::Regular18) return;  // fonts not loaded (tests without assets)
    drawOnline(screen, Parts(g).onlinePanel);
}

}  // namespace qv::game
