#include "app/startup.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "app/util.h"
#include "core/clock.h"
#include "core/log.h"
#include "game/game.h"
#include "platform/run_loop.h"
#include "platform/system.h"
#include "platform/window.h"
#include "settings/settings.h"

namespace qv::app {

namespace {

[[noreturn]] void fatal(std::string_view line) {
    LogLine(line);
    std::exit(1);
}

// SDL's audio subsystem; the devices are opened by the audio engine.
Result<> initAudio(const settings::Settings&) { return platform::InitAudioSubsystem(); }

long envInt(const char* name, long fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    long n = std::strtol(v, &end, 10);
    return (end && *end == 0) ? n : fallback;
}

// Developer aids: QV_SCREENSHOT=file.png saves frame QV_SCREENSHOT_FRAME (1 by
// default) as a PNG; QV_MAX_FRAMES=n ends the run after n frames.
platform::RunOptions runOptionsFromEnv() {
    platform::RunOptions o;
    if (const char* p = std::getenv("QV_SCREENSHOT")) o.screenshotPath = p;
    o.screenshotFrame = int(envInt("QV_SCREENSHOT_FRAME", 1));
    o.maxFrames = envInt("QV_MAX_FRAMES", 0);
    return o;
}

}  // namespace

void mainInner() {
    // 1. Settings.
    auto loaded = settings::Load();
    if (!loaded) fatal(fmt::format("failed to load settings: {}", loaded.error().what()));
    auto cfg = std::make_shared<settings::Settings>(std::move(*loaded));

    // 2. Audio output.
    if (auto a = initAudio(*cfg); !a) fatal(fmt::format("failed to initialize audio: {}", a.error().what()));

    // 3. Folders.
    if (auto p = EnsurePaths("."); !p) fatal(p.error().what());

    // 4. First-run marker.
    FirstRun firstRun = CheckFirstRunOrMark(".");
    if (firstRun.error) Logf("first-run sentinel error: {}", firstRun.error->what());

    // 9. Window and loop.
    platform::SetVsyncEnabled(cfg->Vsync);
    platform::SetTPS(1000);
    platform::SetWindowSize(cfg->WindowWidth, cfg->WindowHeight);
    if (cfg->Fullscreen) platform::SetFullscreen(true);
    platform::SetWindowTitle("Quorvel!");
    platform::SetWindowResizable(true);

    // 12-13. The game object.
    static const SteadyClock clock;
    auto game = std::make_shared<game::Game>(cfg, clock);
    game->flags.IsNewInstall = firstRun.first;

    // 16. The run loop, until the window closes.
    if (auto r = platform::RunGame(*game, clock, runOptionsFromEnv()); !r)
        fatal(fmt::format("game error: {}", r.error().what()));
}

}  // namespace qv::app
