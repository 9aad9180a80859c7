// Binds the prepare screen to the Game: the selected difficulty's panel (the
// one song select draws), the modifier list the play reads, the way back to
// song select and the start of the play.
#include <algorithm>

#include "game/game_parts.h"
#include "game/screen_table.h"
#include "game/screens/prepare/prepare.h"
#include "game/select_panel.h"

namespace qv::game {

namespace {

// The entry the screen shows and would play.
const library::BeatmapInfo* shownEntry(Game& g) { return g.SelectedEntry(); }

void play(Game& g) {
    Parts(g).prepare.startBegunFor.clear();
    (void)g.startGameplay();  // starts once prepared; a failure is printed then
}

}  // namespace

void bindPrepareUpdate(Game& g, TimePoint) {
    Parts(g).cursor.Mode = CursorFree;
    // The parse and the song's decoding start as soon as the screen shows,
    // so that Play starts at once.
    if (const library::BeatmapInfo* e = shownEntry(g); e && e->Path != Parts(g).prepare.startBegunFor) {
        Parts(g).prepare.startBegunFor = e->Path;
        g.beginGameplayStart();
    }
    // Nothing more while the screen fades out: the choice is made.
    if (g.FadeActive() && Parts(g).state.postFadeDir > 0) return;
    switch (updatePrepare(Parts(g).prepare, g.In(), g.ScreenW(), g.ScreenH())) {
        case PrepareAction::None: break;
        case PrepareAction::Back:
            g.cancelPendingStart();
            g.fadeToStateWithDwell(StateSelect, kScreenFade);
            break;
        case PrepareAction::Play: play(g); break;
    }
}

void bindPrepareDraw(Game& g, platform::Image& screen) {
    const library::BeatmapInfo* e = shownEntry(g);
    InfoPanelData panel;
    if (e) panel = SelectedPanelData(g, *e);
    drawStatePrepare(screen, Parts(g).prepare, Parts(g).bg, g.FramePointer(), e != nullptr, [&](platform::Image& s, int x, int y, int w, int h) {
        drawLeftInfoPanel(s, x, y, w, h, panel);
    });
}

}  // namespace qv::game
