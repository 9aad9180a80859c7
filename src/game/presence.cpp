/*
 * Builds a presence activity from the shown screen, the pause flag and the song-select entry, then
 * publishes it. updatePresence looks the entry up in the filtered list and uses the running state
 * when no screen is passed.
 */
#include "game/presence.h"

#include <optional>

namespace qv::game {

presence::Activity PresenceActivity(GameState s, bool paused, const library::BeatmapInfo* selected) {
    presence::Activity a;
    switch (s) {
        case StateMainMenu: a.details = "In Main Menu"; break;
        case StateSelect: a.details = "Finding a Song"; break;
        case StateSettings: a.details = "Tweaking Some Settings"; break;
        case StatePlaying:
        case StateFailing:
            // Playing and failing share one text. Paused takes the state line before the artist,
            // so a paused play never names the artist.
            a.details = selected ? "Playing: " + selected->Title : "Hitting Notes";
            if (paused) a.state = "Paused";
            else if (selected) a.state = "By " + selected->Artist;
            break;
        default: a.details = "Idle"; break;
    }
    return a;
}

void Game::updatePresence(std::optional<GameState> shown) {
    const int i = select.selectedIdx;
    const library::BeatmapInfo* selected =
        i >= 0 && std::size_t(i) < lib.filteredInfos.size() ? &lib.filteredInfos[std::size_t(i)] : nullptr;
    presence::Publish(PresenceActivity(shown.value_or(state.gameState), play.paused, selected));
}

}  // namespace qv::game
