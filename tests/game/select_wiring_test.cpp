// Song select wired to the game's services, through the real Game: the
// previews of the menu music service as the selection moves and the screen
// is left, and the online leaderboard of the selected file fetched from
// quorvel-server and drawn in the information panel (or the offline text).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "core/md5.h"
#include "game/game_parts.h"
#include "menu_fixture.h"
#include "net/game_server.h"
#include "support/server_process.h"

namespace qv::game::test {
namespace {

namespace fs = std::filesystem;

struct SelectPreviews : MenuFixture {};

// Main menu -> song select, then the keys that move the selection or leave.
TEST_F(SelectPreviews, FollowTheSelectedSetAndStopOnLeaving) {
    library({Entry("A", "Easy"), Entry("A", "Hard"), Entry("B", "Normal"), Entry("C", "Normal")});
    onMainMenu();
    tick();
    press(Key::Enter);  // Play: the first entry's preview starts with the fade
    for (int i = 0; i < 800; ++i) {
        tick();
        if (i % 16 == 0) frame();
    }
    ASSERT_EQ(Parts(g).state.gameState, StateSelect);
    ASSERT_TRUE(Parts(g).music.PreviewPlaying());

    struct Step {
        const char* what;
        Key key;
        int selected;
        std::optional<std::string> opened;  // a new preview, 30 s in
    };
    const Step steps[] = {
        {"another difficulty of the same set keeps its preview", Key::ArrowDown, 1, std::nullopt},
        {"the next set starts its own", Key::ArrowDown, 2, "beatmaps/B/audio.mp3"},
        {"and the next", Key::ArrowDown, 3, "beatmaps/C/audio.mp3"},
        {"wrapping round to the first set", Key::ArrowDown, 0, "beatmaps/A/audio.mp3"},
        {"back up to the last", Key::ArrowUp, 3, "beatmaps/C/audio.mp3"},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        const std::size_t before = songs.opened.size();
        press(s.key);
        tick();
        EXPECT_EQ(Parts(g).select.selectedIdx, s.selected);
        if (s.opened) {
            ASSERT_EQ(songs.opened.size(), before + 1);
            EXPECT_EQ(songs.opened.back(), (std::pair<std::string, int>{*s.opened, 30}));
        } else {
            EXPECT_EQ(songs.opened.size(), before);
        }
        EXPECT_TRUE(Parts(g).music.PreviewPlaying());
    }

    // Escape leaves for the main menu: the preview is silenced at once.
    press(Key::Escape);
    EXPECT_TRUE(Parts(g).state.postFadeActive);
    EXPECT_EQ(Parts(g).state.fadeTargetState, StateMainMenu);
    EXPECT_FALSE(Parts(g).music.PreviewPlaying());
}

// A .osu file on disk (its hash names the leaderboard) and a game that
// talks to the given server.
struct BoardFixture : MenuFixture {
    fs::path dir = fs::temp_directory_path() / ("qv-select-board-" + std::to_string(::getpid()));
    std::string map, md5;

    BoardFixture() {
        fs::remove_all(dir);
        fs::create_directories(dir / "set");
        map = (dir / "set" / "map.osu").string();
        const std::string text = "osu file format v14\n\n[Metadata]\nTitle:Board Song\n";
        std::ofstream(map) << text;
        md5 = MD5Hex(text);
    }
    ~BoardFixture() override { fs::remove_all(dir); }

    // A game whose online service uses url, on song select with the map selected.
    std::unique_ptr<Game> gameFor(const std::string& url) {
        ::setenv("QUORVEL_SERVER_URL", url.c_str(), 1);
        auto game = std::make_unique<Game>(settings, clock);
        ::unsetenv("QUORVEL_SERVER_URL");
        Parts(*game).music.Configure(songs.opener(), MenuMusic::Mode::Inline, 3);
        library::BeatmapInfo e = Entry("set", "Normal");
        e.Path = map;
        e.Title = "Board Song";
        game->SetBeatmapInfos({e});
        game->Update(Input{});
        Parts(*game).state.gameState = StateSelect;
        return game;
    }
    // Ticks (with real pauses: the hash and the fetch run on their own
    // threads) until done() holds or 10 s have passed.
    template <class F>
    bool runUntil(Game& game, F done) {
        for (int i = 0; i < 1000 && !done(); ++i) {
            game.Update(Input{});
            clock.AdvanceMs(1);
            std::this_thread::sleep_for(10ms);
        }
        return done();
    }
    // Pixels of the information panel's first score row (right-aligned
    // score, (255, 230, 140)) and of the line shown without scores (left,
    // (200, 200, 255)), at 1280 x 720.
    struct PanelInk {
        int score = 0, noScores = 0;
    };
    PanelInk panelInk(Game& game) {
        game.Draw(screen);
        auto bmp = screen.ReadPixels();
        EXPECT_TRUE(bmp);
        PanelInk ink;
        if (!bmp) return ink;
        // Panel 16,16 512 x 594: artwork 217 x 122, so the rows start at y 328.
        auto near = [](platform::Color c, int r, int g, int b) {
            return std::abs(c.r - r) < 12 && std::abs(c.g - g) < 12 && std::abs(c.b - b) < 12;
        };
        for (int y = 300; y < 334; ++y) {
            for (int x = 56; x < 488; ++x) {
                platform::Color c = bmp->At(x, y);
                if (x > 300 && near(c, 255, 230, 140)) ++ink.score;
                if (x < 300 && near(c, 200, 200, 255)) ++ink.noScores;
            }
        }
        return ink;
    }
};

TEST_F(BoardFixture, ServedScoresShowInThePanel) {
    qv::testing::ServerProcess server{{"--db", (dir / "scores.sqlite").string(), "--open-scores"}};
    ASSERT_TRUE(server.Started()) << server.Log();
    std::atomic<bool> flag{false};
    net::GameServer client(server.URL(), &flag);
    for (auto [name, score] : {std::pair{"alice", 987654}, {"bob", 12345}}) {
        auto out = client.SubmitScore({name, md5, score, 100, 2, 1, 80, 97.5});
        ASSERT_TRUE(out.Accepted()) << out.Status;
    }

    auto game = gameFor(server.URL());
    ASSERT_TRUE(runUntil(*game, [&] { return Parts(*game).online.Leaderboard(md5) != nullptr; }))
        << "song select asks for the selected file's list";
    ASSERT_EQ(Parts(*game).online.Leaderboard(md5)->size(), 2u);
    EXPECT_EQ(Parts(*game).select.lastLeaderboardMD5, md5);
    PanelInk ink = panelInk(*game);
    EXPECT_GT(ink.score, 20) << "the best score is drawn on the right of the first row";
    EXPECT_EQ(ink.noScores, 0);
}

TEST_F(BoardFixture, WithoutAServerThePanelSaysOffline) {
    // A port nothing listens on: the fetch fails and stores nothing.
    auto game = gameFor("http://127.0.0.1:9");
    ASSERT_TRUE(runUntil(*game, [&] { return !Parts(*game).select.lastLeaderboardMD5.empty(); }));
    Parts(*game).online.WaitIdle();
    game->Update(Input{});
    EXPECT_EQ(Parts(*game).online.Leaderboard(md5), nullptr);
    PanelInk ink = panelInk(*game);
    EXPECT_EQ(ink.score, 0);
    EXPECT_GT(ink.noScores, 20) << "the offline line";
}

}  // namespace
}  // namespace qv::game::test
