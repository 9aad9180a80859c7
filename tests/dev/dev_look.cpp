// quorvel-dev-look OUTDIR: saves what the developer tools look like, drawn by
// the game itself over the main menu (1280 x 720):
//   console.png  the console open with some history
//   fps.png      the frame-rate box
//   metrics.png  the metrics block (with the frame-rate box under it)
// Runs under xvfb-run or with SDL_VIDEODRIVER=dummy.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "assets/fonts.h"
#include "assets/images.h"
#include "game/game_parts.h"
#include "support/look_start.h"
#include "support/screen_png.h"

namespace {

using namespace qv;


}  // namespace

int main(int argc, char** argv) {
    const auto started = qv::testing::StartLook(argc, argv, "quorvel-dev-look OUTDIR");
    if (!started) return 2;
    const std::filesystem::path out = *started;

    ManualClock clock;
    auto cfg = std::make_shared<settings::Settings>();
    game::Game g(cfg, clock);
    g.SetDiscoveryError("none");
    Parts(g).state.gameState = game::StateMainMenu;
    auto screen = platform::Image::Create(1280, 720);
    if (!screen) return 1;
    // A few frames of about 7 ms, so the ring has samples.
    auto frames = [&](int n) {
        for (int i = 0; i < n; ++i) {
            clock.AdvanceMs(i % 10 == 9 ? 12 : 6.9);
            screen->Fill({0, 0, 0, 255});
            g.Draw(*screen);
        }
    };
    bool ok = true;

    cfg->ShowFPS = true;
    frames(120);
    ok &= qv::testing::SaveScreenPNG(*screen, out / "fps.png");

    Parts(g).dev.advancedMetrics = true;
    frames(2);
    ok &= qv::testing::SaveScreenPNG(*screen, out / "metrics.png");

    Parts(g).dev.advancedMetrics = false;
    cfg->ShowFPS = false;
    Parts(g).console.Visible = true;
    for (const char* line : {"help", "echo \"hello  there\" world", "kiai on", "callm Layout 1280 720",
                             "callm PlayMenuSongAt x", "callm Layout 5", "nocursor", "bogus"})
        Parts(g).console.Exec(line);
    Parts(g).console.Input = "callm SetDiscoveryError \"it's fine\"";
    frames(1);
    ok &= qv::testing::SaveScreenPNG(*screen, out / "console.png");
    return ok ? 0 : 1;
}
