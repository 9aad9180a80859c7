// Binds the main menu to the Game: its view of the library and flags, the
// host calls that reach song select and the settings screen, the wall clock.
#include <chrono>
#include <ctime>

#include "assets/fonts.h"
#include "game/game_parts.h"
#include "game/screen_table.h"

namespace qv::game {

namespace {

class MenuHost final : public MainMenuHost {
public:
    explicit MenuHost(Game& g) : g_(g) {}

    std::optional<library::BeatmapInfo> selectLibraryEntry(int idx) override { return g_.ChooseLibraryEntry(idx); }
    // A choice that fades to another screen publishes that screen, not the
    // menu still shown while the fade runs.
    void updatePresence() override {
        const auto& st = Parts(g_).state;
        g_.updatePresence(st.postFadeActive && st.postFadeDir > 0 ? st.fadeTargetState : st.gameState);
    }
    void exitGame() override { (void)g_.stopGame(); }  // the loop ends; the shutdown saves and closes

private:
    Game& g_;
};

}  // namespace

void bindMainMenuUpdate(Game& g, TimePoint now) {
    MainMenuView view;
    view.libraryCount = Parts(g).lib.beatmapInfos.size();
    view.noBeatmapsFound = Parts(g).flags.NoBeatmapsFound;
    view.isNewInstall = &Parts(g).flags.IsNewInstall;
    MenuHost host(g);
    updateMainMenu(Parts(g).menu, view, Parts(g).music, host, g, g.In(), now, g.ScreenW(), g.ScreenH());
}

void bindMainMenuDraw(Game& g, platform::Image& screen) {
    if (!assets::Regular18) return;  // fonts not loaded (tests without assets)
    MainMenuDrawView view;
    const auto& infos = Parts(g).lib.beatmapInfos;
    if (Parts(g).music.bgmIdx >= 0 && std::size_t(Parts(g).music.bgmIdx) < infos.size()) view.song = &infos[std::size_t(Parts(g).music.bgmIdx)];
    view.songPaused = Parts(g).music.bgmPaused;
    const std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    localtime_r(&t, &view.local);
    view.unixSeconds = ToSeconds(g.Now().time_since_epoch());
    view.pointerX = g.FramePointer().x;
    view.pointerY = g.FramePointer().y;
    drawStateMainMenu(screen, Parts(g).menu, view, Parts(g).bg);
}

}  // namespace qv::game
