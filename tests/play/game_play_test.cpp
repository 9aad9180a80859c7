// A play inside the Game: start from the selected difficulty, a song chain
// in the engine's mixer pulled by a hand-driven device, keys, pause, and the
// end of the song recorded in the local leaderboard.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>

#include "audio/engine.h"
#include "game/game_parts.h"
#include "leaderboard/leaderboard.h"
#include "library/offsets.h"
#include "play/map_builder.h"
#include "support/silent_wav.h"
#include "support/game_harness.h"
#include "support/temp_dir.h"

namespace qv::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using qv::testing::WriteSilentWav;

struct GamePlay : ::testing::Test {
    void SetUp() override {
        h.emplace(testsupport::GameHarnessOptions{.prefix = "qv-game-play-",
                                                   .inlineMusic = false,
                                                   .settings = [](settings::Settings& s) { s.PlayerName = ""; }});
        testing::MapSpec m;
        m.circle(300).circle(700);
        testing::WriteSetWithSilentSong("beatmaps/set", m.text(), 1000, 22050);  // converted to 44100 on the way
        g = h->g.get();
        library::BeatmapInfo info;
        info.Path = "beatmaps/set/map.osu";
        h->SetLibrary({info});
    }
    void TearDown() override { h.reset(); }
    void tick(platform::Input in) { h->Tick(std::move(in)); }
    void ticks(int n) { h->Ticks(n); }
    static platform::Input press(platform::Key k) { return testsupport::GameHarness::Pressed(k); }

    std::optional<testsupport::GameHarness> h;
    Game* g = nullptr;
};

TEST_F(GamePlay, PlaysPausesAndRecordsTheSong) {
    // The prepare screen begins the start; the play starts when asked, at
    // the first tick that finds it prepared, and nothing starts before.
    g->beginGameplayStart();
    ASSERT_TRUE(g->startGameplay().has_value());
    EXPECT_TRUE(g->PlayStartPending());
    EXPECT_NE(Parts(*g).state.gameState, StatePlaying);
    g->WaitForStartWork();
    // However long the preparation took, the play's first tick (the one
    // that takes the preparation in) reads song time 0.
    h->clock.AdvanceMs(250);
    h->device->Pull(11025);
    tick({});
    ASSERT_TRUE(g->LastStartResult().has_value());
    ASSERT_EQ(Parts(*g).state.gameState, StatePlaying);
    ASSERT_NE(Parts(*g).play.streamer, nullptr);
    EXPECT_EQ(h->engine->mixer->Len(), 1u);
    EXPECT_EQ(Parts(*g).play.currentMs, 0);
    EXPECT_EQ(Parts(*g).play.audioStartTime, h->clock.Now());

    ticks(300);
    EXPECT_EQ(g->CurrentSongTimeMS(), 300);
    tick(press(platform::Key::Z));  // the K1 key of the default settings
    EXPECT_EQ(Parts(*g).play.hitPerfectCount, 1);
    EXPECT_EQ(Parts(*g).play.K1Count, 1);

    tick(press(platform::Key::Escape));
    EXPECT_TRUE(Parts(*g).play.paused);
    std::int64_t stopped = g->CurrentSongTimeMS();
    ticks(500);
    EXPECT_EQ(g->CurrentSongTimeMS(), stopped);  // the song stands still while paused
    tick(press(platform::Key::Escape));
    EXPECT_FALSE(Parts(*g).play.paused);
    EXPECT_EQ(Parts(*g).play.audioPausedTime, 501ms);

    // The second circle goes by unpressed; every note judged: the play is
    // recorded at once, and the fade to results runs.
    ticks(600);
    EXPECT_EQ(Parts(*g).play.hitMissCount, 1);
    EXPECT_TRUE(Parts(*g).state.postFadeActive);
    Parts(*g).scoreRecorder.Wait();
    auto all = leaderboard::loadAll();
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0].BeatmapID, "beatmaps/set/map.osu");
    EXPECT_EQ((*all)[0].PlayerName, "Anonymous");
    EXPECT_EQ((*all)[0].Score, Parts(*g).play.score);
    EXPECT_DOUBLE_EQ(Parts(*g).play.accuracy, 50);

    // The song runs out (the device thread's step is taken up at the next
    // tick): nothing more is recorded.
    ticks(200);
    Parts(*g).scoreRecorder.Wait();
    all = leaderboard::loadAll();
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), 1u);
}

TEST_F(GamePlay, ErrorsAndRefusals) {
    std::string text = testing::MapSpec{}.circle(100).text();
    text.replace(text.find("Mode: 0"), 7, "Mode: 3");
    std::ofstream("beatmaps/set/map.osu") << text;
    ASSERT_TRUE(h->StartPlay().has_value());  // refused: a toast, no error
    EXPECT_NE(Parts(*g).state.gameState, StatePlaying);
    EXPECT_TRUE(Parts(*g).beatmaps.empty());

    Parts(*g).prepare.SkipModeCheck = true;
    fs::remove("beatmaps/set/song.wav");
    auto r = h->StartPlay();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().what().starts_with("[BeatmapLoader] failed to load audio: ")) << r.error().what();
    EXPECT_EQ(Parts(*g).beatmaps.size(), 1u);  // parsed once, kept

    // A difficulty never read whose file is gone. (The cache is never
    // emptied while the game runs: the last play's state points into it.)
    library::BeatmapInfo gone;
    gone.Path = "beatmaps/set/gone.osu";
    library::BeatmapInfo kept;
    kept.Path = "beatmaps/set/map.osu";
    h->SetLibrary({kept, gone});
    Parts(*g).select.selectedIdx = 1;
    r = h->StartPlay();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().what().starts_with("[BeatmapLoader] failed to parse beatmap: ")) << r.error().what();
}

// The set's offset is read when the play starts and holds for the whole
// play: an edit in the middle of it counts from the next play.
TEST_F(GamePlay, SetOffsetHoldsForTheWholePlay) {
    offsets::Clear();
    offsets::Set("beatmaps/set/map.osu", 40);
    // The song starts at the first play tick (the one that starts the
    // play): it and 99 more play 99 ms of it.
    ASSERT_TRUE(h->StartPlay().has_value());
    ticks(99);
    EXPECT_EQ(g->CurrentSongTimeMS(), 139);
    offsets::Set("beatmaps/set/map.osu", -25);
    ticks(100);
    EXPECT_EQ(g->CurrentSongTimeMS(), 239);
    EXPECT_EQ(Parts(*g).play.currentMs, 239) << "the judgement clock too";

    ASSERT_TRUE(h->StartPlay().has_value());
    ticks(99);
    EXPECT_EQ(g->CurrentSongTimeMS(), 74);
    offsets::Clear();
}

}  // namespace
}  // namespace qv::game
