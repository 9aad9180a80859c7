// The whole way round through the real Game, on a manual clock with a
// hand-pulled audio device: main menu -> song select -> prepare (a modifier
// toggled with Space) -> play -> results -> song select, for a play under
// autoplay, one with scripted key presses and one that fails. Only the
// scripted play is written to the local leaderboard; every play's song
// chain is off the mixer once the play is over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "assets/fonts.h"
#include "assets/images.h"
#include "audio/engine.h"
#include "game/game_parts.h"
#include "game/play/judge.h"
#include "game/screens/playing/hud.h"
#include "leaderboard/leaderboard.h"
#include "library/cache.h"
#include "play/map_builder.h"
#include "support/silent_wav.h"
#include "support/game_harness.h"
#include "support/temp_dir.h"
#include "support/toast_watch.h"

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
        h.emplace(testsupport::GameHarnessOptions{.prefix = "qv-game-flow-",
                                                   .screenW = W,
                                                   .screenH = H,
                                                   .drawAsTheLoopDoes = true,
                                                   .settings = [](settings::Settings& s) { s.PlayerName = "Tester"; }});
        g = h->g.get();
        // Four circles in the middle of the lane and a 1.5 s song.
        testing::MapSpec m;
        m.od = 5;
        for (std::int64_t t : kNotes) m.circle(t);
        std::string text = m.text();
        text.replace(text.find("[Difficulty]"), 12, "[Metadata]\nTitle:Flow Song\nArtist:Flow Band\n\n[Difficulty]");
        testing::WriteSetWithSilentSong("beatmaps/set", text, 1500);

        library::BeatmapInfo info;
        info.Path = "beatmaps/set/map.osu";
        info.AudioFilename = "song.wav";
        info.Title = "Flow Song";
        info.Artist = "Flow Band";
        h->SetLibrary({info});
        h->Draw();
    }
    void TearDown() override { h.reset(); }

    // One millisecond (see GameHarness::Tick); a frame is drawn every 16th
    // tick during a fade, every 64th otherwise.
    void tick(Input in = {}) { h->Tick(std::move(in)); }
    // A key press; a play it asks for starts on the next tick, once the
    // start service has prepared it.
    void press(Key k) {
        h->Press(k);
        if (g->PlayStartPending()) (void)h->FinishStart();
    }
    // Ticks until the game shows state s (at most limit milliseconds).
    bool runUntil(GameState s, int limit = 2000) { return h->RunUntilState(s, limit); }

    // From song select (or prepare) into a play without modifiers, pressing
    // Z on every note until all are judged.
    void playWithKeysUntilAllJudged() {
        Parts(*g).state.gameState = StatePrepare;
        for (auto& mod : Parts(*g).prepare.prepareMods) mod.Enabled = false;
        press(Key::P);
        ASSERT_EQ(Parts(*g).state.gameState, StatePlaying);
        const std::int64_t start = h->ms;
        while (!play::allJudged(Parts(*g).play) && h->ms - start < 3000) {
            const std::int64_t songMs = g->CurrentSongTimeMS();
            if (std::find(std::begin(kNotes), std::end(kNotes), songMs + 1) != std::end(kNotes)) press(Key::Z);
            else tick();
        }
        ASSERT_TRUE(play::allJudged(Parts(*g).play));
    }
    std::size_t scoresOnDisk() {
        Parts(*g).scoreRecorder.Wait();
        auto all = leaderboard::loadAll();
        return all ? all->size() : 0;
    }

    static constexpr std::int64_t kNotes[] = {400, 600, 800, 1000};
    std::optional<testsupport::GameHarness> h;
    Game* g = nullptr;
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
    ASSERT_EQ(Parts(*g).state.gameState, StateOpening);
    for (int i = 0; i < 400; ++i) tick();
    press(Key::Enter);  // skips the opening
    ASSERT_TRUE(runUntil(StateMainMenu));

    std::size_t entries = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Main menu -> song select, with the set's preview on.
        if (Parts(*g).state.gameState == StateMainMenu) {
            Parts(*g).menu.mainMenuSelection = 0;
            press(Key::Enter);
            ASSERT_TRUE(runUntil(StateSelect));
        }
        ASSERT_EQ(Parts(*g).state.gameState, StateSelect);

        // Song select -> prepare; the modifiers are kept from play to play.
        press(Key::Enter);
        ASSERT_TRUE(runUntil(StatePrepare));
        for (auto& mod : Parts(*g).prepare.prepareMods) mod.Enabled = false;
        while (Parts(*g).prepare.prepareSel != c.modifier) press(Key::ArrowRight);
        press(Key::Space);
        ASSERT_TRUE(Parts(*g).prepare.prepareMods[std::size_t(c.modifier)].Enabled);
        press(Key::Enter);
        ASSERT_EQ(Parts(*g).state.gameState, StatePlaying) << "Enter starts the play at once";
        EXPECT_EQ(h->engine->mixer->Len(), 1u) << "the song chain alone: the preview was silenced";
        EXPECT_EQ(Parts(*g).play.autoPlayEnabled, c.way == Way::Autoplay);

        // The play: autoplay alone, key presses on each note, or a play
        // that loses its health on the first miss.
        if (c.way == Way::Fail) Parts(*g).play.hp = 0.05;
        const std::int64_t start = h->ms;
        while (Parts(*g).state.gameState == StatePlaying && !Parts(*g).state.postFadeActive && h->ms - start < 3000) {
            std::int64_t songMs = g->CurrentSongTimeMS();
            bool due = c.way == Way::Keys &&
                       std::find(std::begin(kNotes), std::end(kNotes), songMs + 1) != std::end(kNotes);
            if (due) press(Key::Z);
            else tick();
        }
        if (c.way == Way::Fail) {
            EXPECT_EQ(Parts(*g).state.gameState, StateFailing);
            ASSERT_TRUE(runUntil(StateResults, 4000));
        } else {
            ASSERT_TRUE(runUntil(StateResults));
            EXPECT_EQ(Parts(*g).play.hitPerfectCount + Parts(*g).play.hitGoodCount, 4) << "every note hit";
        }

        // The song runs out on the results screen (a finished play records
        // it there); a failed play's chain is already gone.
        for (int i = 0; i < 800; ++i) tick();
        Parts(*g).scoreRecorder.Wait();
        EXPECT_EQ(h->engine->mixer->Len(), 0u) << "no song chain left attached";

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
            EXPECT_EQ(all->back().Score, Parts(*g).play.score);
        }
    }
}

// R on the results screen leads back to prepare with the choices kept.
TEST_F(GameFlow, RetryKeepsTheModifiers) {
    Parts(*g).state.gameState = StateSelect;
    press(Key::Enter);
    ASSERT_TRUE(runUntil(StatePrepare));
    press(Key::ArrowLeft);  // from NF round to AUTO
    press(Key::Space);
    press(Key::P);
    ASSERT_EQ(Parts(*g).state.gameState, StatePlaying);
    ASSERT_TRUE(runUntil(StateResults));
    press(Key::R);
    ASSERT_TRUE(runUntil(StatePrepare));
    EXPECT_TRUE(Parts(*g).prepare.prepareMods[3].Enabled);
    press(Key::Enter);
    ASSERT_EQ(Parts(*g).state.gameState, StatePlaying);
    EXPECT_TRUE(Parts(*g).play.autoPlayEnabled);
    EXPECT_EQ(h->engine->mixer->Len(), 1u) << "the new play's chain only";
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
        Parts(*g).state.gameState = StatePrepare;
        for (auto& mod : Parts(*g).prepare.prepareMods) mod.Enabled = false;
        press(Key::P);
        ASSERT_EQ(Parts(*g).state.gameState, StatePlaying);
        for (int i = 0; i < 200; ++i) tick();
        press(Key::Escape);
        ASSERT_TRUE(Parts(*g).play.paused);
        const std::int64_t pausedAt = Parts(*g).play.currentMs;
        const std::uint64_t generation = Parts(*g).play.generation;
        platform::Rect r = pauseItemRect(W, H, c.k);
        Input click;
        click.mousePressed[0] = click.mouseHeld[0] = true;
        click.mouseX = (r.minX + r.maxX) / 2;
        click.mouseY = (r.minY + r.maxY) / 2;
        h->clock.AdvanceMs(1);
        click.time = h->clock.Now();
        g->Update(click);
        // A restart is prepared by the start service while the pause menu stays.
        if (g->PlayStartPending()) g->WaitForStartWork();
        // More ticks of the same frame, the button up, before it is drawn.
        for (int i = 0; i < 5; ++i) tick();
        h->Draw();
        EXPECT_EQ(Parts(*g).state.gameState, c.after);
        EXPECT_EQ(Parts(*g).play.paused, c.paused);
        h->device->Pull(441);
        EXPECT_EQ(h->engine->mixer->Len(), c.chains);
        if (c.k == 0) {
            EXPECT_EQ(Parts(*g).play.generation, generation);
            for (int i = 0; i < 50; ++i) tick();
            EXPECT_GT(Parts(*g).play.currentMs, pausedAt) << "the song runs on from where it stopped";
        }
        if (c.k == 1) {
            EXPECT_NE(Parts(*g).play.generation, generation) << "a new play";
        }
        if (c.after == StatePlaying) continue;  // the play may finish and record
        for (int i = 0; i < 2000; ++i) tick();
        Parts(*g).scoreRecorder.Wait();
        auto all = leaderboard::loadAll();
        ASSERT_TRUE(all.has_value());
        EXPECT_TRUE(all->empty()) << "an abandoned play records nothing";
    }
}

TEST_F(GameFlow, PrepareEscapeGoesBackAndBackDuringTheFadeStartsNothing) {
    Parts(*g).state.gameState = StateSelect;
    press(Key::Enter);
    ASSERT_TRUE(runUntil(StatePrepare));
    press(Key::Escape);
    EXPECT_TRUE(Parts(*g).state.postFadeActive);
    press(Key::P);  // while the screen fades out towards song select
    EXPECT_NE(Parts(*g).state.gameState, StatePlaying);
    ASSERT_TRUE(runUntil(StateSelect));
    EXPECT_EQ(Parts(*g).play.streamer, nullptr) << "no play was started";
}


// Once every note is judged the play is over: its score and its replay are
// taken at once, whatever comes next, and its song end adds nothing.
TEST_F(GameFlow, TheRecordIsTakenAtTheLastJudgementWhateverComesNext) {
    enum class Next { EscapeInTheFade, LeaveResultsAtOnce, Close };
    struct Case {
        const char* name;
        Next next;
    };
    const Case cases[] = {
        {"Escape pressed during the fade to results", Next::EscapeInTheFade},
        {"results left at once", Next::LeaveResultsAtOnce},
        {"the game closed in the fade", Next::Close},  // last: the game is shut down
    };
    std::size_t plays = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        playWithKeysUntilAllJudged();
        ++plays;
        switch (c.next) {
            case Next::EscapeInTheFade:
                for (int i = 0; i < 400 && Parts(*g).state.gameState == StatePlaying; ++i) {
                    if (i % 20 == 0) press(Key::Escape);
                    else tick();
                    ASSERT_FALSE(Parts(*g).play.paused) << "a play that is over does not pause";
                }
                ASSERT_TRUE(runUntil(StateResults));
                press(Key::Enter);
                break;
            case Next::LeaveResultsAtOnce:
                ASSERT_TRUE(runUntil(StateResults));
                press(Key::Enter);
                break;
            case Next::Close: {
                auto done = g->Shutdown();
                EXPECT_TRUE(done.writersDone);
                break;
            }
        }
        Parts(*g).replays.writer.Flush();
        EXPECT_EQ(scoresOnDisk(), plays);
        EXPECT_EQ(Parts(*g).replays.writer.Written().size(), plays);
        if (c.next == Next::Close) break;
        // The song runs out behind song select: nothing is recorded twice.
        for (int i = 0; i < 1500; ++i) tick();
        EXPECT_EQ(scoresOnDisk(), plays);
        EXPECT_EQ(Parts(*g).replays.writer.Written().size(), plays);
        ASSERT_TRUE(runUntil(StateSelect));
    }
    auto all = leaderboard::loadAll();
    ASSERT_TRUE(all && !all->empty());
    EXPECT_EQ(all->back().PlayerName, "Tester");
}

// The pointer hangs from the hit line while the play runs, and is free on
// the pause menu and after the play.
TEST_F(GameFlow, TheCursorHangsFromTheHitLineWhileThePlayRuns) {
    Parts(*g).state.gameState = StatePrepare;
    for (auto& mod : Parts(*g).prepare.prepareMods) mod.Enabled = false;
    press(Key::P);
    ASSERT_EQ(Parts(*g).state.gameState, StatePlaying);
    for (int i = 0; i < 100; ++i) tick();  // a frame draws in between and sets the hit line's height
    EXPECT_EQ(Parts(*g).cursor.Mode, CursorLane);
    EXPECT_EQ(Parts(*g).cursor.Y, Parts(*g).cursor.laneY) << "on the hit line, not at the pointer";
    EXPECT_NE(Parts(*g).cursor.laneY, H / 2.0);
    EXPECT_EQ(Parts(*g).cursor.X, W / 2.0) << "across with the pointer";
    press(Key::Escape);
    tick();
    EXPECT_EQ(Parts(*g).cursor.Mode, CursorFree) << "the pause menu takes the free pointer";
    EXPECT_EQ(Parts(*g).cursor.Y, H / 2.0);
    press(Key::Escape);
    tick();
    EXPECT_EQ(Parts(*g).cursor.Mode, CursorLane);
    ASSERT_TRUE(runUntil(StateResults, 4000));
    EXPECT_EQ(Parts(*g).cursor.Mode, CursorFree);
}

// Backspace on the pause menu leaves the play for song select, with the
// selection's preview playing there.
TEST_F(GameFlow, LeavingWithBackspaceStartsThePreview) {
    Parts(*g).state.gameState = StatePrepare;
    press(Key::P);
    ASSERT_EQ(Parts(*g).state.gameState, StatePlaying);
    EXPECT_FALSE(Parts(*g).music.PreviewPlaying());
    for (int i = 0; i < 100; ++i) tick();
    press(Key::Escape);
    press(Key::Backspace);
    ASSERT_TRUE(runUntil(StateSelect));
    EXPECT_TRUE(Parts(*g).music.PreviewPlaying());
}

// A replay whose song cannot be opened is a toast; the results stay as the
// play left them.
TEST_F(GameFlow, AReplayThatCannotStartLeavesTheResults) {
    playWithKeysUntilAllJudged();
    ASSERT_TRUE(runUntil(StateResults));
    const auto before = std::tuple(Parts(*g).play.hitPerfectCount, Parts(*g).play.hitGoodCount, Parts(*g).play.hitMissCount, Parts(*g).play.score);
    ASSERT_EQ(std::get<0>(before) + std::get<1>(before), 4);
    fs::remove("beatmaps/set/song.wav");
    testsupport::ToastWatch toasts;
    press(Key::V);
    EXPECT_EQ(Parts(*g).state.gameState, StateResults);
    EXPECT_EQ(std::tuple(Parts(*g).play.hitPerfectCount, Parts(*g).play.hitGoodCount, Parts(*g).play.hitMissCount, Parts(*g).play.score), before);
    auto seen = toasts.since();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Kind, ui::Kind::Error);
    EXPECT_TRUE(seen[0].Text.starts_with("Could not play the replay: ")) << seen[0].Text;
}

// Closing writes what the writers hold, within its budget: a save handed
// over just before is on disk, a disk that does not answer is named and
// left, and the cache is closed (its in-use marker gone).
TEST_F(GameFlow, ShutdownWritesWhatIsHeldWithinItsBudget) {
    const std::string cacheHome = (h->cwd->path / "cache").string();
    const char* oldCache = std::getenv("XDG_CACHE_HOME");
    const std::string savedCache = oldCache ? oldCache : "";
    ::setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1);
    g->Init();  // the thumbnail worker opens the cache
    const fs::path marker = fs::path(cacheHome) / "Quorvel" / library::kCacheInUseName;
    for (int i = 0; i < 5000 && !fs::exists(marker); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(fs::exists(marker));

    Parts(*g).Settings->PlayerName = "Closer";
    g->SaveSettings();
    auto done = g->Shutdown();
    EXPECT_TRUE(done.writersDone);
    EXPECT_TRUE(done.unwritten.empty());
    std::ifstream cfg("config.json");
    std::string text((std::istreambuf_iterator<char>(cfg)), {});
    EXPECT_NE(text.find("\"player_name\": \"Closer\""), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(marker)) << "the cache is closed";
    if (oldCache) ::setenv("XDG_CACHE_HOME", savedCache.c_str(), 1);
    else ::unsetenv("XDG_CACHE_HOME");
}

TEST_F(GameFlow, ShutdownLeavesAWriterThatDoesNotAnswer) {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    Parts(*g).offsetsWriter.SetWriteFn([&](const services::OffsetsTable&) -> Result<> {
        std::unique_lock lk(mu);
        cv.wait(lk, [&] { return open; });
        return {};
    });
    g->SaveOffsets();
    Parts(*g).Settings->PlayerName = "Closer";
    g->SaveSettings();
    auto done = g->Shutdown(300ms);
    EXPECT_FALSE(done.writersDone);
    EXPECT_EQ(done.unwritten, std::vector<std::string>{"offsets.json"});
    EXPECT_TRUE(fs::exists("config.json")) << "the other writers finish";
    {
        std::lock_guard lk(mu);
        open = true;
    }
    cv.notify_all();
    Parts(*g).offsetsWriter.Flush();  // done with this test's gate before it goes
}

}  // namespace
}  // namespace qv::game
