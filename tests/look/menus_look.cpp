// quorvel-look-menus: frames of the main menu, the settings screen and the
// online panel drawn by the real Game, to look at after changing them.
//
//   quorvel-look-menus OUTDIR
//
// writes, at 1280x720 and 1920x1080 (suffix _720 / _1080): main_menu (a song
// playing, its title shown, the clock), main_menu_idle, settings (a row
// selected), settings_rebind, settings_name (the name dialog open) and
// online_<tab> for each of the five tabs. Runs under xvfb-run or with
// SDL_VIDEODRIVER=dummy.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "assets/fonts.h"
#include "assets/images.h"
#include "game/game_parts.h"
#include "support/look_start.h"
#include "support/screen_png.h"
#include "game/screen_table.h"

namespace {

using namespace qv;
using namespace std::chrono_literals;


// A song that "opens" as three minutes of silence.
Result<game::OpenedSong> silentSong(const std::string&, int) {
    // 180 * 44100 = 7,938,000 frames at 44100 Hz, and close does nothing.
    game::OpenedSong s;
    s.rate = 44100;
    s.lengthFrames = 180 * 44100;
    s.stream = std::make_shared<audio::Silence>(s.lengthFrames);
    s.close = [] {};
    return s;
}

// Every entry is a Normal difficulty under beatmaps/<folder>/Normal.osu, with audio.mp3 as its
// song.
library::BeatmapInfo entry(std::string folder, std::string title, std::string artist) {
    library::BeatmapInfo i;
    i.Path = "beatmaps/" + folder + "/Normal.osu";
    i.Version = "Normal";
    i.AudioFilename = "audio.mp3";
    i.Title = std::move(title);
    i.Artist = std::move(artist);
    return i;
}

// clock is declared before g, and members are built in declaration order, so the clock exists
// before the Game is given it. The clock starts at 10 h.
struct Shot {
    ManualClock clock{TimePoint(std::chrono::hours(10))};
    game::Game g{std::make_shared<settings::Settings>(), clock};
    platform::Input in;
    platform::Image screen;

    // Dereferences the created image without a check, then hands the Game a silent song opener and
    // two library entries, and finally the screen size through SetInput.
    Shot(int w, int h) : screen(*platform::Image::Create(w, h)) {
        Parts(g).music.Configure(silentSong, game::MenuMusic::Mode::Inline, 5);
        g.SetBeatmapInfos({entry("1", "Starlit Overture (Extended Mix)", "Aurora Lanes"),
                           entry("2", "Paper Lanterns", "Mika & the Quiet Hours")});
        in.screenW = w;
        in.screenH = h;
        g.SetInput(in);
    }
    // Each tick updates first and then moves the clock on 1 ms.
    void tick(const platform::Input& i) {
        g.Update(i);
        clock.AdvanceMs(1);
    }
    // Sends one tick with the key both pressed and held, then one tick with the base input, so the
    // key is seen to go up again; in itself is left unchanged.
    void press(platform::Key k) {
        platform::Input i = in;
        i.pressed.set(std::size_t(k));
        i.held.set(std::size_t(k));
        tick(i);
        tick(in);
    }
    // The black fill means pixels the Game leaves undrawn come out black, not as the last frame.
    bool shoot(const std::filesystem::path& path) {
        screen.Fill({0, 0, 0, 255});
        g.Draw(screen);
        return qv::testing::SaveScreenPNG(screen, path);
    }
};

}  // namespace

int main(int argc, char** argv) {
    const auto started = qv::testing::StartLook(argc, argv, "quorvel-look-menus OUTDIR");
    if (!started) return 2;
    const std::filesystem::path out = *started;
    bool ok = true;

    for (auto [w, h] : {std::pair{1280, 720}, {1920, 1080}}) {
        // The suffix comes from the height alone: 720 gives _720.png, anything else _1080.png.
        const std::string sfx = h == 720 ? "_720.png" : "_1080.png";
        {
            Shot s(w, h);
            Parts(s.g).state.gameState = game::StateMainMenu;
            s.in.mouseX = 89;  // over play/pause
            s.in.mouseY = 19;
            s.tick(s.in);
            s.g.Draw(s.screen);  // the controls exist from the first frame on
            Parts(s.g).menu.mainMenuSelection = 0;
            ok &= s.shoot(out / ("main_menu" + sfx));
            // Jumping the clock by kIdleAfter and then ticking once gives the idle frame.
            s.clock.Advance(game::kIdleAfter);
            s.tick(s.in);
            ok &= s.shoot(out / ("main_menu_idle" + sfx));
        }
        {
            Shot s(w, h);
            game::openSettingsScreen(s.g);
            Parts(s.g).state.gameState = game::StateSettings;
            s.in.mouseX = w - 5;
            s.in.mouseY = h - 5;
            s.tick(s.in);
            // Two ArrowDown presses move the selection before the settings frame is taken.
            s.press(platform::Key::ArrowDown);
            s.press(platform::Key::ArrowDown);
            ok &= s.shoot(out / ("settings" + sfx));
            Parts(s.g).settingsScreen.settingsUI.Selection = game::RowRebindLeft;
            s.press(platform::Key::Enter);
            ok &= s.shoot(out / ("settings_rebind" + sfx));
            s.press(platform::Key::Escape);  // binds Escape
            Parts(s.g).settingsScreen.settingsUI.Selection = game::RowPlayerName;
            s.press(platform::Key::Enter);
            ok &= s.shoot(out / ("settings_name" + sfx));
        }
        {
            Shot s(w, h);
            Parts(s.g).state.gameState = game::StateOnline;
            const char* names[] = {"login", "register", "downloads", "leaderboards", "account"};
            for (int t = 0; t < 5; ++t) {
                // Digit1 + t presses keys 1 to 5, one per tab, in the order of names.
                s.press(platform::Key(int(platform::Key::Digit1) + t));
                ok &= s.shoot(out / ("online_" + std::string(names[t]) + sfx));
            }
            // The lists filled as the server's answers fill them.
            platform::Bitmap bmp(160, 90);
            // A gradient with every channel inside 0..255: (0, 0) is (60, 40, 200) and (159, 89)
            // is (219, 129, 121).
            for (int y = 0; y < 90; ++y)
                for (int x = 0; x < 160; ++x)
                    bmp.Set(x, y, {std::uint8_t(60 + x), std::uint8_t(40 + y), std::uint8_t(200 - x / 2), 255});
            auto pic = platform::Image::FromBitmap(bmp);
            ui::OnlineView& v = Parts(s.g).onlinePanel.Online;
            v.Tab = ui::TabDownloads;
            v.SetsSearch = "camellia";
            v.SetsPage = 2, v.SetsPages = 3, v.SetsTotal = 47;
            using St = ui::SetRowState;
            const St states[] = {St::Available, St::Downloading, St::Queued, St::Importing, St::Installed, St::Failed,
                                 St::Available, St::Available};
            for (int i = 0; i < 8; ++i) {
                ui::SetRow r;
                r.ID = 100 + i;
                r.Title = "Quorvel Tests - A rather long title for a set number " + std::to_string(i + 1);
                r.Sub = "by mapper" + std::to_string(i) + " \u00b7 " + std::to_string(i + 1) +
                        (i == 0 ? " difficulty" : " difficulties") + " \u00b7 12.3 MB";
                r.State = states[i];
                r.Progress = 0.42f;
                r.Error = "HTTP 404: no such set";
                // Rows where i % 3 == 2 (rows 2 and 5) get no preview, and none do if the image
                // could not be made.
                if (pic && i % 3 != 2) r.Preview = &*pic;
                v.Sets.push_back(r);
            }
            ok &= s.shoot(out / ("online_downloads_list" + sfx));
            v.Tab = ui::TabLeaderboards;
            v.RanksPage = 1, v.RanksPages = 2;
            for (int i = 0; i < 30; ++i)
                v.Ranks.push_back({i + 1, "player" + std::to_string(i), std::to_string(60 - 2 * i) + ",000,000", 40 - i});
            for (int i = 0; i < 12; ++i) {
                ui::PlayRow p;
                p.Line = "player" + std::to_string(i) + " \u00b7 Quorvel Tests - Click Track [Clicks]";
                p.Sub = "912,345 \u00b7 98.52% \u00b7 412x \u00b7 2026-12-17";
                // Rows take turns: in the library, downloadable, then neither.
                p.InLibrary = i % 3 == 0;
                p.CanDownload = i % 3 == 1;
                v.Recent.push_back(p);
            }
            ok &= s.shoot(out / ("online_leaderboards_list" + sfx));
            v.Tab = ui::TabAccount;
            v.SignedIn = true;
            v.AccountName = "alice";
            v.AccountJoined = "2026-12-17T10:00:00Z";
            v.AccountPlays = 12;
            // The account's best list copies the recent rows filled above.
            v.AccountBest = v.Recent;
            ok &= s.shoot(out / ("online_account_best" + sfx));
        }
    }
    return ok ? 0 : 1;
}
