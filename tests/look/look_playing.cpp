// Frames of the playing screen for quorvel-look: a play in progress with a
// held slider, the training guide and flashes, the pause menu, the fail
// overlay and low health, at 1280 x 720 and 1920 x 1080.
#include <filesystem>
#include <string>

#include "assets/images.h"
#include "game/screens/playing/playing_screen.h"
#include "game/screens/results/results.h"
#include "platform/draw.h"

namespace qv::look {

// Each frame's result is folded into ok, so one failed write makes the whole call return false
// without stopping the other frames.
bool save(const platform::Image& img, const std::filesystem::path& path);

namespace {

using namespace std::chrono_literals;

// Forty notes, from 9000 ms in 180 ms steps. X = 40 + (i * 97) % 440 stays within 40..479, and the
// combo index changes every four notes. Notes with i % 7 == 3 (3, 10, 17, 24, 31, 38) are sliders;
// for example note 3 sits at 9540 ms with X 331.
beatmap::Beatmap demoMap() {
    beatmap::Beatmap bm;
    bm.Colors = {{255, 102, 170, 255}, {102, 204, 255, 255}, {255, 221, 85, 255}, {140, 255, 140, 255}};
    std::int64_t t = 9000;
    for (int i = 0; i < 40; ++i, t += 180) {
        beatmap::Note n;
        n.Time = t;
        n.X = 40 + (i * 97) % 440;
        n.ComboIndex = i / 4;
        if (i % 7 == 3) {
            n.IsSlider = true;
            n.Length = 140;
            n.Repeat = 1;
        }
        bm.Notes.push_back(n);
    }
    return bm;
}

// One frame to draw: the flags pick the pause, fail and training variants, hp sets the health
// shown, and kiai goes to borderPulse.
struct Scene {
    std::string name;
    bool paused = false, failing = false, training = false;
    double hp = 0.85;
    double kiai = 0;
};

}  // namespace

bool savePlayingFrames(const std::filesystem::path& out) {
    bool ok = true;
    const Scene scenes[] = {
        {"playing", false, false, true, 0.85, 0.9},
        {"playing_pause", true, false, false, 0.7, 0},
        {"playing_fail", false, true, false, 0.0, 0},
        {"playing_lowhp", false, false, false, 0.12, 0},
    };
    // Every scene is drawn at both sizes, so this loop writes eight files.
    for (auto [W, H] : {std::pair{1280, 720}, {1920, 1080}}) {
        for (const Scene& sc : scenes) {
            // A fresh map for each frame, because the Hit and IsActive marks set below change its
            // notes.
            beatmap::Beatmap bm = demoMap();
            play::PlayState p;
            p.beatmap = &bm;
            p.generation = 1;
            p.scrollSpeed = 750;
            p.noteSize = 54;
            p.hitPerfect = 34;
            p.hitGood = 79;
            p.index.endTime.resize(bm.Notes.size());
            for (std::size_t i = 0; i < bm.Notes.size(); ++i)
                p.index.endTime[i] = bm.Notes[i].IsSlider ? bm.Notes[i].Time + 300 : bm.Notes[i].Time;
            TimePoint now(std::chrono::hours(1));
            // Ten seconds into the song: the first notes are judged.
            p.audioStartTime = now - 10s;
            p.lastTweenUpdate = now - 16ms;
            for (std::size_t i = 0; i < 5; ++i) bm.Notes[i].Hit = true;
            // Note 3 is a slider (3 % 7 == 3), so it can be the one held in index.held.
            bm.Notes[3].Hit = false;
            bm.Notes[3].IsActive = true;  // a slider being held
            p.index.held = {3};
            p.score = 123456;
            p.displayScore = 123456;
            p.comboCount = 57;
            p.hitPerfectCount = 52;
            p.hitGoodCount = 4;
            p.hitMissCount = 1;
            p.hp = sc.hp;
            // A zero hp still gets a tiny non-zero tween; every other hp is copied as it is.
            p.hpTween = sc.hp == 0 ? 0.0001 : sc.hp;
            p.K1Down = true;
            p.K1Anim = 0.8;
            p.K1Count = 31;
            p.K2Count = 26;
            p.feedbackText = "Perfect!";
            p.feedbackTime = now - 150ms;
            p.feedbackScale = 1.1;
            // Twelve offsets, each 100 ms older than the last. k * 7 % 50 - 22 gives -22, -15, -8
            // and so on, wrapping at k = 8 to 56 % 50 - 22 = -16, so every value lies within
            // -22..27.
            for (int k = 0; k < 12; ++k) p.TimingOffsets.push_back({std::int64_t(k * 7 % 50 - 22), now - 100ms * k});
            // A hit flash at note 4's X, 80 ms into its 300 ms.
            p.HitEffects.push_back({double(bm.Notes[4].X), now - 80ms, 300ms, bm.Colors[1]});
            p.SliderHoldEffects.push_back({200, now - 150ms, 300ms, bm.Colors[2]});
            p.borderPulse = sc.kiai;
            p.paused = sc.paused;
            p.pauseMenuSelection = 1;
            p.failStartTime = now - 1500ms;
            p.breakDimCurr = 0.75;

            auto screen = platform::Image::Create(W, H);
            // A failed image ends the whole call at once; the frames not yet saved are never
            // written.
            if (!screen) return false;
            screen->Fill({0, 0, 0, 255});
            game::Backgrounds bg;
            // With no wallpapers loaded the background is null rather than an out-of-range read.
            bg.SetBackground(assets::Wallpapers().empty() ? nullptr : assets::Wallpapers()[0]);
            bg.ensureScreenBuffers(W, H);
            game::PlayingScreenState st;
            game::Cursor cursor;
            // The cursor is free on the pause and fail overlays and tied to the lane while
            // playing.
            cursor.Mode = sc.paused || sc.failing ? game::CursorFree : game::CursorLane;
            std::vector<play::ModOption> mods = play::DefaultMods();
            // Only the mod with ID TR is enabled, and only in the training scene; every other mod
            // is switched off.
            for (auto& m : mods) m.Enabled = sc.training && m.ID == "TR";
            platform::Input in;
            in.mouseX = W / 2 - 60;
            in.mouseY = sc.paused ? H / 2 - 10 : H / 2;
            game::PlayingFrame f{st, p, p, bg, cursor, mods, in.PointerState(), now, sc.failing, 0, 0, nullptr};
            game::drawStatePlaying(f, *screen);
            cursor.Update(in);
            cursor.Draw(*screen, false);
            // The file name joins the scene name and the width, for example
            // playing_pause_1920.png.
            ok &= save(*screen, out / (sc.name + "_" + std::to_string(W) + ".png"));
        }
    }
    // The results screen is drawn from a fixed ResultsView with the menu wallpaper, not from the
    // play state above.
    for (auto [W, H] : {std::pair{1280, 720}, {1920, 1080}}) {
        auto screen = platform::Image::Create(W, H);
        if (!screen) return false;
        game::Backgrounds bg;
        bg.menuWallpaper = assets::MenuWallpaper;
        bg.ensureScreenBuffers(W, H);
        platform::Input in;
        in.mouseX = 200;  // over Retry
        in.mouseY = H - 40;
        game::ResultsView v{97.31, 1234567, 842, 1203, 61, 7};
        game::drawStateResults(*screen, v, bg, in.PointerState());
        ok &= save(*screen, out / ("results_" + std::to_string(W) + ".png"));
    }
    return ok;
}

}  // namespace qv::look
