#pragma once
// A real Game on a manual clock for the menu screens: ticks with input
// snapshots, frames on the software renderer, songs opened by a fake that
// records what was asked, and the toasts pushed meanwhile.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>

#include "assets/fonts.h"
#include "assets/images.h"
#include "game/game_parts.h"
#include "game/screen_table.h"
#include "support/const_stream.h"
#include "ui/notifications.h"

namespace qv::game::test {

using namespace std::chrono_literals;
using platform::Input;
using platform::Key;
using platform::MouseButton;

using testsupport::ConstStream;

// Every song "opens" as 100 s of a constant; opens are recorded.
struct FakeSongs {
    std::vector<std::pair<std::string, int>> opened;  // path, seek seconds
    SongOpener opener() {
        return [this](const std::string& path, int seek) -> Result<OpenedSong> {
            opened.push_back({path, seek});
            OpenedSong s;
            s.rate = 44100;
            s.lengthFrames = 100 * 44100;
            s.stream = std::make_shared<ConstStream>(0.5, s.lengthFrames);
            s.close = [] {};
            return s;
        };
    }
};

inline library::BeatmapInfo Entry(std::string folder, std::string version) {
    library::BeatmapInfo i;
    i.Path = "beatmaps/" + folder + "/" + version + ".osu";
    i.Version = std::move(version);
    i.AudioFilename = "audio.mp3";
    i.Title = folder + " Title";
    i.Artist = folder + " Artist";
    return i;
}

// The toasts pushed since the fixture started, newest last.
inline std::vector<ui::Notification> AllToasts() {
    auto a = ui::DefaultNotifier().Active();
    auto q = ui::DefaultNotifier().Queued();
    a.insert(a.end(), q.begin(), q.end());
    return a;
}

struct MenuFixture : ::testing::Test {
    static constexpr int W = 1280, H = 720;

    static void SetUpTestSuite() {
        ASSERT_TRUE(assets::InitFonts());
        assets::LoadAssets();
    }

    ManualClock clock{TimePoint(std::chrono::hours(3))};
    std::shared_ptr<settings::Settings> settings = std::make_shared<settings::Settings>();
    Game g{settings, clock};
    FakeSongs songs;
    Input in;
    platform::Image screen = *platform::Image::Create(W, H);
    std::map<std::string, int> toastsBefore = toastCounts();

    MenuFixture() {
        in.screenW = W;
        in.screenH = H;
        g.SetInput(in);
        Parts(g).music.Configure(songs.opener(), MenuMusic::Mode::Inline, 11);
    }

    // One tick at the clock's time; the clock then moves on 1 ms.
    void tick(const Input& i) {
        g.Update(i);
        clock.AdvanceMs(1);
    }
    void tick() { tick(mouseAt(lastX, lastY)); }
    void press(Key k) {
        Input i = mouseAt(lastX, lastY);
        i.pressed.set(std::size_t(k));
        i.held.set(std::size_t(k));
        tick(i);
    }
    Input mouseAt(int x, int y) {
        Input i;
        i.mouseX = lastX = x;
        i.mouseY = lastY = y;
        i.screenW = W;
        i.screenH = H;
        return i;
    }
    void moveTo(int x, int y) { tick(mouseAt(x, y)); }
    void click(int x, int y) {
        Input i = mouseAt(x, y);
        i.mousePressed[0] = i.mouseHeld[0] = true;
        tick(i);
    }
    platform::Bitmap frame() {
        g.Draw(screen);
        auto bmp = screen.ReadPixels();
        EXPECT_TRUE(bmp);
        return bmp ? *bmp : platform::Bitmap{};
    }
    void library(std::vector<library::BeatmapInfo> v) { g.SetBeatmapInfos(std::move(v)); }
    static std::map<std::string, int> toastCounts() {
        std::map<std::string, int> m;
        for (const auto& n : AllToasts()) ++m[n.Text];
        return m;
    }
    // How many toasts with this text were pushed since the fixture started.
    int toasted(const std::string& text) const {
        auto now = toastCounts();
        auto it = toastsBefore.find(text);
        return now[text] - (it == toastsBefore.end() ? 0 : it->second);
    }
    // The newest toast with this text.
    std::optional<ui::Notification> toast(const std::string& text) const {
        std::optional<ui::Notification> found;
        for (const auto& n : AllToasts())
            if (n.Text == text) found = n;
        return found;
    }
    void onMainMenu() { Parts(g).state.gameState = StateMainMenu; }

    int lastX = 0, lastY = 0;
};

}  // namespace qv::game::test
