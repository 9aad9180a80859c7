// The whole way round through the real Game, on a manual clock with a
// hand-pulled audio device: main menu -> song select -> prepare (a modifier
// toggled with Space) -> play -> results -> song select, for a play under
// autoplay, one with scripted key presses and one that fails. Only the
// scripted play is written to the local leaderboard; every play's song
// chain is off the mixer once the play is over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "assets/fonts.h"
#include "assets/images.h"
#include "audio/engine.h"
#include "game/game.h"
#include "game/screens/playing/hud.h"
#include "leaderboard/leaderboard.h"
#include "play/map_builder.h"
#include "support/silent_wav.h"
#include "support/temp_dir.h"

namespace qv::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::Input;
using platform::Key;

struct GameFlow : ::testing::Test {
    static constexpr int W = 640, H = 360;

    static void SetUpTestSuite() {
        ASSERT_TRUE(assets::InitFonts());
        assets::LoadAssets();
    }
    void SetUp() override {
        cwd.emplace("qv-game-flow-");
        // Four circles in the middle of the lane and a 1.5 s song.
        testing::MapSpec m;
        m.od = 5;
        for (std::int64_t t : kNotes) m.circle(t);
        std::string text = m.text();
        text.replace(text.find("[Difficulty]"), 12, "[Metadata]\nTitle:Flow Song\nArtist:Flow Band\n\n[Difficulty]");
        testing::WriteSetWithSilentSong("beatmaps/set", text, 1500);

        auto backend = std::make_unique<audio::ManualBackend>();
        device = backend.get();
        engine = audio::NewAudioEngine(100, std::move(backend));
        auto settings = std::make_shared<settings::Settings>();
        settings->PlayerName = "Tester";
        g = std::make_unique<Game>(settings, clock, engine);
        g->music.Configure(OpenSongFile, MenuMusic::Mode::Inline, 5);
        library::BeatmapInfo info;
        info.Path = "beatmaps/set/map.osu";
        info.AudioFilename = "song.wav";
        info.Title = "Flow Song";
        info.Artist = "Flow Band";
        g->SetBeatmapInfos({info});
        screen = std::move(*platform::Image::Create(W, H));
        tick();
        g->Draw(screen);
    }
    void TearDown() override {
        g.reset();
        audio::SetCurrentEngine(nullptr);
        cwd.reset();
    }

    // One millisecond: the device pulls its share, the game ticks, and a
    // frame is drawn every 16th tick during a fade (fades switch screens in
    // the drawing), every 64th otherwise.
    void tick(Input in = {}) {
        in.mouseX = W / 2;
        in.mouseY = H / 2;
        clock.AdvanceMs(1);
        ++ms;
        std::size_t target = std::size_t((ms * 441 + 9) / 10);
        device->Pull(target - pulled);
        pulled = target;
        in.time = clock.Now();
        g->Update(in);
        if (ms % (g->state.postFadeActive ? 16 : 64) == 0) g->Draw(screen);
    }
    void press(Key k) {
        Input in;
        in.pressed.set(std::size_t(k));
        in.held.set(std::size_t(k));
        in.keyEvents.push_back({k, true, clock.Now() + 1ms});
        tick(in);
    }
    // Ticks until the game shows state s (at most ms milliseconds).
    bool runUntil(GameState s, int limit = 2000) {
        for (int i = 0; i < limit && (g->state.gameState != s || g->state.postFadeActive); ++i) tick();
        return g->state.gameState == s;
    }

    static constexpr std::int64_t kNotes[] = {400, 600, 800, 1000};
    std::optional<testsupport::TempCwd> cwd;
    ManualClock clock{TimePoint(std::chrono::hours(4))};
    audio::ManualBackend* device = nullptr;
    audio::EnginePtr engine;
    std::unique_ptr<Game> g;
    platform::Image screen;
    std::int64_t ms = 0;
    std::size_t pulled = 0;
};

TEST_F(GameFlow, MenuToSelectToPrepareToPlayToResultsAndBack) {
    enum class Way { Autoplay, Keys, Fail };
    struct Case {
        const char* name;
        Way way;
        int modifier;  // the one Space toggles: 0 NF, 3 AUTO
        bool recorded;
    };
    const Case cases[] = {
        {"autoplay", Way::Autoplay, 3, false},
        {"played with the keys under No Fail", Way::Keys, 0, true},
        {"a failed play", Way::Fail, 2, false},  // Training: failing is allowed
    };
    ASSERT_EQ(g->state.gameState, StateOpening);
    for (int i = 0; i < 400; ++i) tick();
    press(Key::Enter);  // skips the opening
    ASSERT_TRUE(runUntil(StateMainMenu));

    std::size_t entries = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Main menu -> song select, with the set's preview on.
        if (g->state.gameState == StateMainMenu) {
            g->menu.mainMenuSelection = 0;
            press(Key::Enter);
            ASSERT_TRUE(runUntil(StateSelect));
        }
        ASSERT_EQ(g->state.gameState, StateSelect);

        // Song select -> prepare; the modifiers are kept from play to play.
        press(Key::Enter);
        ASSERT_TRUE(runUntil(StatePrepare));
        for (auto& mod : g->prepare.prepareMods) mod.Enabled = false;
        while (g->prepare.prepareSel != c.modifier) press(Key::ArrowRight);
        press(Key::Space);
        ASSERT_TRUE(g->prepare.prepareMods[std::size_t(c.modifier)].Enabled);
        press(Key::Enter);
        ASSERT_EQ(g->state.gameState, StatePlaying) << "Enter starts the play at once";
        EXPECT_EQ(engine->mixer->Len(), 1u) << "the song chain alone: the preview was silenced";
        EXPECT_EQ(g->play.autoPlayEnabled, c.way == Way::Autoplay);

        // The play: autoplay alone, key presses on each note, or a play
        // that loses its health on the first miss.
        if (c.way == Way::Fail) g->play.hp = 0.05;
        const std::int64_t start = ms;
        while (g->state.gameState == StatePlaying && !g->state.postFadeActive && ms - start < 3000) {
            std::int64_t songMs = g->CurrentSongTimeMS();
            bool due = c.way == Way::Keys &&
                       std::find(std::begin(kNotes), std::end(kNotes), songMs + 1) != std::end(kNotes);
            if (due) press(Key::Z);
            else tick();
        }
        if (c.way == Way::Fail) {
            EXPECT_EQ(g->state.gameState, StateFailing);
            ASSERT_TRUE(runUntil(StateResults, 4000));
        } else {
            ASSERT_TRUE(runUntil(StateResults));
            EXPECT_EQ(g->play.hitPerfectCount + g->play.hitGoodCount, 4) << "every note hit";
        }

        // The song runs out on the results screen (a finished play records
        // it there); a failed play's chain is already gone.
        for (int i = 0; i < 800; ++i) tick();
        g->scoreRecorder.Wait();
        EXPECT_EQ(engine->mixer->Len(), 0u) << "no song chain left attached";

        // Results -> song select.
        press(Key::Enter);
        ASSERT_TRUE(runUntil(StateSelect));
        auto all = leaderboard::loadAll();
        ASSERT_TRUE(all.has_value());
        if (c.recorded) ++entries;
        EXPECT_EQ(all->size(), entries);
        if (c.recorded && all->size() == entries) {
            EXPECT_EQ(all->back().BeatmapID, "beatmaps/set/map.osu");
            EXPECT_EQ(all->back().PlayerName, "Tester");
            EXPECT_EQ(all->back().Score, g->play.score);
        }
    }
}

// R on the results screen leads back to prepare with the choices kept.
TEST_F(GameFlow, RetryKeepsTheModifiers) {
    g->state.gameState = StateSelect;
    press(Key::Enter);
    ASSERT_TRUE(runUntil(StatePrepare));
    press(Key::ArrowLeft);  // from NF round to AUTO
    press(Key::Space);
    press(Key::P);
    ASSERT_EQ(g->state.gameState, StatePlaying);
    ASSERT_TRUE(runUntil(StateResults));
    press(Key::R);
    ASSERT_TRUE(runUntil(StatePrepare));
    EXPECT_TRUE(g->prepare.prepareMods[3].Enabled);
    press(Key::Enter);
    ASSERT_EQ(g->state.gameState, StatePlaying);
    EXPECT_TRUE(g->play.autoPlayEnabled);
    EXPECT_EQ(engine->mixer->Len(), 1u) << "the new play's chain only";
}

// A play paused and left through the pause menu (Restart, Back to Menu)
// takes its paused song chain off the mixer and records nothing.
// The pause menu acts in the tick that holds its click, though later ticks
// of the same frame hold none; plays left from it take their song chain off
// the mixer and record nothing.
TEST_F(GameFlow, PauseMenuClicksActInTheirTick) {
    struct Case {
        const char* item;
        int k;  // its row in the pause menu
        GameState after;
        bool paused;
        std::size_t chains;
    };
    // (A play still running is recorded when the next one starts: Back to
    // Menu comes first, on an empty leaderboard.)
    const Case cases[] = {
        {"Back to Menu", 2, StateSelect, true, 0},
        {"Resume", 0, StatePlaying, false, 1},
        {"Restart", 1, StatePlaying, false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        g->state.gameState = StatePrepare;
        for (auto& mod : g->prepare.prepareMods) mod.Enabled = false;
        press(Key::P);
        ASSERT_EQ(g->state.gameState, StatePlaying);
        for (int i = 0; i < 200; ++i) tick();
        press(Key::Escape);
        ASSERT_TRUE(g->play.paused);
        const std::int64_t pausedAt = g->play.currentMs;
        const std::uint64_t generation = g->play.generation;
        platform::Rect r = pauseItemRect(W, H, c.k);
        Input click;
        click.mousePressed[0] = click.mouseHeld[0] = true;
        click.mouseX = (r.minX + r.maxX) / 2;
        click.mouseY = (r.minY + r.maxY) / 2;
        clock.AdvanceMs(1);
        click.time = clock.Now();
        g->Update(click);
        // More ticks of the same frame, the button up, before it is drawn.
        for (int i = 0; i < 5; ++i) tick();
        g->Draw(screen);
        EXPECT_EQ(g->state.gameState, c.after);
        EXPECT_EQ(g->play.paused, c.paused);
        device->Pull(441);
        EXPECT_EQ(engine->mixer->Len(), c.chains);
        if (c.k == 0) {
            EXPECT_EQ(g->play.generation, generation);
            for (int i = 0; i < 50; ++i) tick();
            EXPECT_GT(g->play.currentMs, pausedAt) << "the song runs on from where it stopped";
        }
        if (c.k == 1) {
            EXPECT_NE(g->play.generation, generation) << "a new play";
        }
        if (c.after == StatePlaying) continue;  // the play may finish and record
        for (int i = 0; i < 2000; ++i) tick();
        g->scoreRecorder.Wait();
        auto all = leaderboard::loadAll();
        ASSERT_TRUE(all.has_value());
        EXPECT_TRUE(all->empty()) << "an abandoned play records nothing";
    }
}

TEST_F(GameFlow, PrepareEscapeGoesBackAndBackDuringTheFadeStartsNothing) {
    g->state.gameState = StateSelect;
    press(Key::Enter);
    ASSERT_TRUE(runUntil(StatePrepare));
    press(Key::Escape);
    EXPECT_TRUE(g->state.postFadeActive);
    press(Key::P);  // while the screen fades out towards song select
    EXPECT_NE(g->state.gameState, StatePlaying);
    ASSERT_TRUE(runUntil(StateSelect));
    EXPECT_EQ(g->play.streamer, nullptr) << "no play was started";
}

}  // namespace
}  // namespace qv::game
