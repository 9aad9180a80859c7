#pragma once
// The screen table: one row per GameState binding the screen's update (run
// every tick) and draw (run every frame) to the Game. A state without a row
// updates and draws nothing.
//
// Adding a screen: write it in its own folder under screens/ (see
// src/game/README.md), add a binder file here in src/game/ (bind_<screen>.cpp)
// that gathers the screen's context from the Game, declare its two
// functions below and add its row in screen_table.cpp.
#include "core/clock.h"
#include "game/screens/screen.h"
#include "platform/image.h"

namespace qv::game {

class Game;

struct ScreenRow {
    GameState state;
    void (*update)(Game&, TimePoint now) = nullptr;
    void (*draw)(Game&, platform::Image& screen) = nullptr;
    // The opening screen is the whole frame: no overlays, labels or fade after it.
    bool wholeFrame = false;
    // The screen's opening step, run on every way in (a switch, the end of a
    // fade into it), or null.
    void (*open)(Game&) = nullptr;
};

// The row of state s, or null.
const ScreenRow* FindScreen(GameState s);

// ---- binders (one pair per screen) ----
void bindOpeningUpdate(Game& g, TimePoint now);
void bindOpeningDraw(Game& g, platform::Image& screen);
void bindPlayingUpdate(Game& g, TimePoint now);
void bindFailingUpdate(Game& g, TimePoint now);
void bindPlayingDraw(Game& g, platform::Image& screen);
void bindSelectUpdate(Game& g, TimePoint now);
void bindSelectDraw(Game& g, platform::Image& screen);
void bindResultsUpdate(Game& g, TimePoint now);
void bindResultsDraw(Game& g, platform::Image& screen);
void bindMainMenuUpdate(Game& g, TimePoint now);
void bindMainMenuDraw(Game& g, platform::Image& screen);
void bindSettingsUpdate(Game& g, TimePoint now);
void bindSettingsDraw(Game& g, platform::Image& screen);
void bindOnlineUpdate(Game& g, TimePoint now);
void bindOnlineDraw(Game& g, platform::Image& screen);
void bindPrepareUpdate(Game& g, TimePoint now);
void bindPrepareDraw(Game& g, platform::Image& screen);
// A fresh settings screen: its row's opening step.
void openSettingsScreen(Game& g);
void openOnlineScreen(Game& g);

}  // namespace qv::game
