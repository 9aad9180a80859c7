// Binds the settings screen to the Game: the shared settings record, the
// window and the audio engine it changes, and config.json.
#include "assets/fonts.h"
#include "game/game_parts.h"
#include "game/screen_table.h"
#include "platform/window.h"

namespace qv::game {

namespace {

class Host final : public SettingsHost {
public:
    explicit Host(Game& g) : g_(g) {}
    void applyFullscreen(bool on) override { platform::SetFullscreen(on); }
    void applyMasterVolume(double percent) override {
        if (Parts(g_).Audio) Parts(g_).Audio->SetMasterVolume(percent);
    }
    // The settings writer's thread writes it; a failure comes back as a toast.
    Result<> save(const settings::Settings&) override {
        g_.SaveSettings();
        return {};
    }

private:
    Game& g_;
};

}  // namespace

void openSettingsScreen(Game& g) {
    Parts(g).settingsScreen.settingsUI = NewSettingsUI();
    Parts(g).settingsScreen.rebindMode = false;
    Parts(g).settingsScreen.repeat = {};
}

void bindSettingsUpdate(Game& g, TimePoint now) {
    Host host(g);
    updateSettings(Parts(g).settingsScreen, *Parts(g).Settings, host, g, Parts(g).state.returnState, g.In(), now, g.ScreenW(), g.ScreenH());
}

void bindSettingsDraw(Game& g, platform::Image& screen) {
    if (!assets::Regular18) return;  // fonts not loaded (tests without assets)
    drawSettings(screen, Parts(g).settingsScreen, *Parts(g).Settings, Parts(g).bg, g.FramePointer(), g.Now());
}

}  // namespace qv::game
