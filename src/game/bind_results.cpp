// Binds the results screen to the Game: the last play's values, leaving for
// song select (which lets a finished song's end step record the play),
// retrying through the prepare screen and watching the last play's recording.
#include "assets/fonts.h"
#include "core/log.h"
#include "game/game_parts.h"
#include "game/play/clock.h"
#include "game/screen_table.h"
#include "game/screens/results/results.h"
#include "ui/notifications.h"

namespace qv::game {

namespace {

ResultsView viewOf(const play::PlayState& p) {
    return {p.accuracy, p.score, p.maxCombo, p.hitPerfectCount, p.hitGoodCount, p.hitMissCount};
}

}  // namespace

void bindResultsUpdate(Game& g, TimePoint) {
    Parts(g).cursor.Mode = CursorFree;
    switch (updateResults(g.In(), g.ScreenW(), g.ScreenH())) {
        case ResultsAction::None: break;
        case ResultsAction::Replay:
            // The last play again, from its recording.
            if (auto r = g.watchLastReplay(); !r) ShowReplayFailure(r.error().what());
            break;
        case ResultsAction::Back:
            g.cancelPendingStart();
            g.fadeToStateWithDwell(StateSelect, kScreenFade);
            // A song still playing ends here; its end step records the play.
            play::closeSong(Parts(g).play);
            break;
        case ResultsAction::Retry:
            // The music plays on into the prepare screen.
            g.fadeToStateWithDwell(StatePrepare, kScreenFade);
            break;
    }
}

void bindResultsDraw(Game& g, platform::Image& screen) { drawStateResults(screen, viewOf(Parts(g).play), Parts(g).bg, g.FramePointer()); }

}  // namespace qv::game
