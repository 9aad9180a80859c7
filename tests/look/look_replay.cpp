// quorvel-look-replay OUTDIR: a short play through the Game, its results,
// and the same play watched from the results screen (V), saved as
// replay_results.png and replay_watch.png (1280 x 720).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include <fmt/format.h>

#include "assets/fonts.h"
#include "assets/images.h"
#include "audio/engine.h"
#include "game/game_parts.h"
#include "platform/image.h"
#include "support/look_start.h"
#include "support/screen_png.h"
#include "support/silent_wav.h"

namespace qv {
namespace {

namespace fs = std::filesystem;
constexpr int W = 1280, H = 720;

// Maps an x on the map's 0..512 field onto the screen, as a centred square scaled by the smaller
// axis. At 1280 x 720, s = min(2.5, 1.40625) = 1.40625 and the square starts at 0.5 * (1280 - 720)
// = 280, so x = 80 lands at 392.5.
float pointerFor(double x) {
    double s = std::min(W / 512.0, H / 512.0);
    return float(0.5 * (W - 512 * s) + x * s);
}

// Drives the Game one millisecond at a time with a hand-moved clock and a hand-pulled audio
// device; device must be set before the first tick.
struct Driver {
    ManualClock clock;
    audio::ManualBackend* device = nullptr;
    std::unique_ptr<game::Game> g;
    platform::Image screen;
    platform::Input in;
    std::int64_t ms = 0;

    void tick(const std::vector<platform::KeyEvent>& keys = {}) {
        clock.AdvanceMs(1);
        ++ms;
        // Pulls 44 frames each ms and 45 on every tenth, which makes 441 per 10 ms, or 44.1 per
        // ms.
        device->Pull(441 / 10 + (ms % 10 == 0));
        in.time = clock.Now();
        // pressed lasts a single tick, while held keeps each key's last down or up state from
        // event to event.
        in.pressed.reset();
        in.keyEvents = keys;
        for (auto& k : keys) {
            in.held.set(std::size_t(k.key), k.down);
            if (k.down) in.pressed.set(std::size_t(k.key));
        }
        g->Update(in);
        // Draws only every 16th ms, so the screen shows the last multiple of 16 reached.
        if (ms % 16 == 0) g->Draw(screen);
    }
    void key(platform::Key k) {
        // The press is stamped 0.5 ms ahead of the clock, held for 30 ticks, then released with
        // the same offset.
        tick({{k, true, clock.Now() + std::chrono::microseconds(500)}});
        for (int i = 0; i < 30; ++i) tick();
        tick({{k, false, clock.Now() + std::chrono::microseconds(500)}});
    }
};

}  // namespace
}  // namespace qv

int main(int argc, char** argv) {
    using namespace qv;
    // A failed start exits with 2, apart from the 1 of a failed run.
    const auto started = qv::testing::StartLook(argc, argv, "quorvel-look-replay OUTDIR");
    if (!started) return 2;
    const fs::path out = *started;
    const fs::path work = fs::temp_directory_path() / ("qv-look-replay-" + std::to_string(::getpid()));
    fs::create_directories(work / "beatmaps" / "set");
    // The work folder becomes the current directory, so the relative beatmap paths below resolve
    // inside it.
    fs::current_path(work);
    std::string osu = "osu file format v14\n\n[General]\nAudioFilename: song.wav\nMode: 0\n\n[Difficulty]\n"
                      "CircleSize:4\nOverallDifficulty:5\nApproachRate:5\n\n[TimingPoints]\n0,400,4,2,0,60,1,0\n\n"
                      "[HitObjects]\n";
    // Thirty notes, 200 ms apart from 800 ms. Note i sits at x = 80 + (i * 67) % 350, so note 1 is
    // at x 147 and 1000 ms.
    for (int i = 0; i < 30; ++i) osu += fmt::format("{},192,{},1,0,0:0:0:0:\n", 80 + (i * 67) % 350, 800 + i * 200);
    std::ofstream("beatmaps/set/map.osu") << osu;
    testing::WriteSilentWav("beatmaps/set/song.wav", 44100, 9000);

    Driver d;
    auto backend = std::make_unique<audio::ManualBackend>();
    d.device = backend.get();
    auto engine = audio::NewAudioEngine(100, std::move(backend));
    d.g = std::make_unique<game::Game>(std::make_shared<settings::Settings>(), d.clock, engine);
    // Dereferences the created image without a check.
    d.screen = std::move(*platform::Image::Create(W, H));
    library::BeatmapInfo info;
    info.Path = "beatmaps/set/map.osu";
    d.g->SetBeatmapInfos({info});
    d.tick();
    d.g->Draw(d.screen);
    (void)d.g->startGameplay();
    d.g->WaitForStartWork();
    // Takes the prepared play in (its picture over a few ticks) and starts it.
    for (int i = 0; i < 1000 && (i == 0 || d.g->PlayStartPending()); ++i) d.g->Update(platform::Input{});
    if (const auto& r = d.g->LastStartResult(); !r) {
        std::fprintf(stderr, "start: %s\n", r.error().what().c_str());
        return 1;
    }
    // Presses near each note, with the pointer over it.
    const std::int64_t start = d.ms;
    for (int i = 0; i < 30; ++i) {
        // Each press lands between 25 ms early and 24 ms late: (i * 37) % 50 - 25. For i = 1 that
        // is +12, so the press comes 1012 ms after start.
        const std::int64_t at = start + 800 + i * 200 + (i * 37) % 50 - 25;
        d.in.mouseX = int(pointerFor(80 + (i * 67) % 350));
        d.in.mouseY = H / 2;
        while (d.ms < at) d.tick();
        const auto k = i % 2 ? platform::Key::X : platform::Key::Z;
        d.tick({{k, true, d.clock.Now()}});
        // Each key is held for 40 ticks before its release.
        for (int j = 0; j < 40; ++j) d.tick();
        d.tick({{k, false, d.clock.Now()}});
    }
    while (Parts(*d.g).state.gameState != game::StateResults || Parts(*d.g).state.postFadeActive) d.tick();
    for (int i = 0; i < 100; ++i) d.tick();
    bool ok = testing::SaveScreenPNG(d.screen, out / "replay_results.png");
    d.in.mouseX = 10;  // the pointer away: the replay's own cursor shows
    d.key(platform::Key::V);
    const std::int64_t watchFrom = d.ms;
    while (d.ms < watchFrom + 2300) d.tick();  // into the replay, notes on screen
    // Sixteen more ticks make sure a Draw lands, since tick draws only when ms is a multiple of
    // 16.
    for (int i = 0; i < 16; ++i) d.tick();
    ok &= testing::SaveScreenPNG(d.screen, out / "replay_watch.png");
    // The Game is destroyed first, and the directory is left, before the work folder is removed.
    d.g.reset();
    fs::current_path(out);
    fs::remove_all(work);
    return ok ? 0 : 1;
}
