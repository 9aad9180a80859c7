#include "app/startup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>

#include "app/startup_trace.h"
#include "app/util.h"
#include "assets/embedded.h"
#include "assets/fonts.h"
#include "assets/images.h"
#include "audio/engine.h"
#include "audio/outputs.h"
#include "audio/sfx.h"
#include "beatmap/osz.h"
#include "core/atomic_file.h"
#include "core/clock.h"
#include "core/log.h"
#include "game/game.h"
#include "game/services/presence/ipc_client.h"
#include "leaderboard/leaderboard.h"
#include "library/offsets.h"
#include "platform/run_loop.h"
#include "platform/system.h"
#include "platform/window.h"
#include "settings/settings.h"
#include "ui/notifications.h"

namespace qv::app {

namespace {

// The demo set being written on a first start (see step 4).
std::future<void> gDemoSet;

// Ends the process without global teardown: the audio device thread may be running.
[[noreturn]] void fatal(std::string_view line) {
    // A demo set cut off halfway would never be written again.
    if (gDemoSet.valid()) gDemoSet.wait();
    LogLine(line);
    std::fflush(nullptr);
    std::_Exit(1);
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
    o.onShown = [] { StartupMark("window shown"); };
    o.onFirstFrame = [] { StartupMark("first frame presented"); };
    return o;
}

// Plays the four toast sounds from memory. The map is filled before any
// push and only read after, so any thread may play from it.
std::function<void(std::string_view)> toastSoundPlayer() {
    auto sounds = std::make_shared<std::map<std::string, audio::BufferPtr, std::less<>>>();
    for (ui::Kind k : {ui::Kind::Info, ui::Kind::Success, ui::Kind::Warn, ui::Kind::Error}) {
        std::string name(ui::SoundFor(k));
        auto bytes = assets::ReadUIAudio(name);
        if (!bytes) {
            Logf("[audio] read {} failed: {}", name, bytes.error().what());
            continue;
        }
        auto buf = audio::DecodeToBuffer(std::move(*bytes), audio::Codec::Mp3, name);
        if (!buf) {
            Logf("[audio] decode {} failed: {}", name, buf.error().what());
            continue;
        }
        sounds->emplace(std::move(name), std::move(*buf));
    }
    return [sounds](std::string_view name) {
        if (auto it = sounds->find(name); it != sounds->end()) audio::PlayBuffer(it->second);
    };
}

}  // namespace

void mainInner(const Places& places, const std::function<void()>& assetsReady) {
    StartupMark("main");
    Logf("data folder: {}", places.dataDir);
    // 1. Settings.
    auto loaded = settings::Load();
    if (!loaded) fatal(fmt::format("failed to load settings: {}", loaded.error().what()));
    auto cfg = std::make_shared<settings::Settings>(std::move(*loaded));

    StartupMark("settings");

    // 2. Audio output.
    if (auto a = initAudio(*cfg); !a) fatal(fmt::format("failed to initialize audio: {}", a.error().what()));

    StartupMark("audio subsystem");

    // 3. Folders.
    if (auto p = EnsurePaths("."); !p) fatal(p.error().what());
    // Temporary files of saves a kill interrupted (a copy of the settings
    // among them) are not left lying about.
    std::size_t gone = RemoveStaleTempFiles(".").size();
    const std::string settingsDir = std::filesystem::path(places.configFile).parent_path().string();
    if (settingsDir != places.dataDir) gone += RemoveStaleTempFiles(settingsDir).size();
    if (gone > 0) Logf("removed {} temporary files of interrupted saves", gone);

    StartupMark("folders");

    // 4. First-run marker.
    FirstRun firstRun = CheckFirstRunOrMark(".");
    if (firstRun.error) Logf("first-run sentinel error: {}", firstRun.error->what());
    // A new player's empty library starts with the built-in demo set. The
    // files are written on a helper thread while the window comes up; the
    // set is complete before archives are unpacked and discovery starts.
    gDemoSet = std::async(std::launch::async, [firstRun] { WriteDemoSetOnFirstStart("beatmaps", firstRun); });

    StartupMark("first-run marker");

    // 5-6. Fonts and interface images (each ends the program on failure).
    assets::Init();
    StartupMark("fonts");
    assets::LoadAssets();
    if (assetsReady) assetsReady();

    StartupMark("fonts and interface images");

    // 7. The audio engine and its device.
    audio::EnginePtr engine = audio::NewAudioEngine(cfg->MasterVolume);
    // Interface sounds are read from the embedded files. The four toast
    // sounds are decoded here, once, so no push ever decodes.
    audio::SetEffectReader(assets::ReadUIAudio);
    ui::SetToastSoundPlayer(toastSoundPlayer());

    StartupMark("audio engine and toast sounds");

    // 8. Per-set timing offsets.
    auto loadedOffsets = offsets::Load();
    if (!loadedOffsets) fatal(fmt::format("failed to load offsets: {}", loadedOffsets.error().what()));

    StartupMark("offsets");

    // 9. Window and loop.
    platform::SetVsyncEnabled(cfg->Vsync);
    platform::SetMaxFPS(cfg->MaxFPS);
    platform::SetTPS(1000);
    platform::SetWindowSize(cfg->WindowWidth, cfg->WindowHeight);
    if (cfg->Fullscreen) platform::SetFullscreen(true);
    platform::SetWindowTitle("Quorvel!");
    platform::SetWindowResizable(true);

    StartupMark("window");

    // 10. Rich presence: a background task connects to the chat client.
    presence::Login(presence::ApplicationID());

    // 11. The local leaderboard file; trouble shows when a score is stored.
    (void)leaderboard::EnsureFile();

    StartupMark("presence and leaderboard");

    // 12-13. The game object.
    static const SteadyClock clock;
    auto game = std::make_shared<game::Game>(cfg, clock, engine);
    game->SetNewInstall(firstRun.first);
    if (!loadedOffsets->SetAsideAs.empty()) {
        ui::Toast(fmt::format("{} could not be read; kept it as {} and started with no offsets", offsets::kFileName,
                          loadedOffsets->SetAsideAs),
              ui::Kind::Warn, 6000);
    }

    StartupMark("game object");

    gDemoSet.get();
    StartupMark("demo set written");

    // 14. Archives dropped into the library are unpacked (uploading is off);
    // one that fails is kept aside and named in a toast.
    auto warnFailed = [](const beatmap::ArchiveOutcome& o) {
        if (!o.Error.empty()) ui::Toast(beatmap::FailedArchiveText(o), ui::Kind::Warn, 6000);
    };
    if (auto x = beatmap::ExtractAndUploadOSZInDir("beatmaps", "", "", warnFailed); !x)
        Logf("OSZ extract error: {}", x.error().what());

    StartupMark("archives");

    // 15. Discovery in the background; its result reaches the game through
    // the library store's inbox.
    game->StartDiscovery();
    game->StartOnline();

    StartupMark("discovery started");

    // 16. The run loop, until the window closes (or Exit, or a signal).
    if (auto r = platform::RunGame(*game, clock, runOptionsFromEnv()); !r)
        fatal(fmt::format("game error: {}", r.error().what()));

    // 17. The orderly shutdown: the saves written, the workers stopped, the
    // cache closed, the game's threads joined.
    const auto closedAt = std::chrono::steady_clock::now();
    game::Game::ShutdownReport done = game->Shutdown();
    if (!done.writersDone) {
        // A writer stuck on a disk that does not answer cannot be joined;
        // what it held is named in the log. The process ends without it.
        if (auto e = audio::CurrentEngine()) (void)e->Close();
        Logf("[shutdown] closed in {} ms with unwritten work", done.took.count());
        std::fflush(nullptr);
        std::_Exit(0);
    }
    game.reset();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closedAt);
    Logf("[shutdown] closed in {} ms (saves written and workers stopped in {} ms)", ms.count(), done.took.count());
}

}  // namespace qv::app
