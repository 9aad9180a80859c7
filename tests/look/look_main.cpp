// quorvel-look: saves the frames to look at when the art or the drawing of
// the opening screen, the toasts or the boxes changes.
//
//   quorvel-look OUTDIR [WALLPAPER]
//
// writes opening_p1.png and opening_p3.png (the opening screen 1 s and 3 s
// in), toasts.png (three kinds of toast over the wallpaper), buttons.png
// (main-menu boxes and labels), wallpaper1..3.png (each scaled down to
// 640 x 360), bitmap_face.png (the notifier's built-in face, enlarged) and
// playing*_1280.png / playing*_1920.png (the playing screen).
// select_<state>_<W>x<H>.png show song select (select_look.cpp).
// WALLPAPER (1 to 3, default 1) picks the menu wallpaper. Runs under
// xvfb-run or with SDL_VIDEODRIVER=dummy; without a display it picks the
// dummy driver itself. play_video.png is a play over a test video that
// ffmpeg makes (see look_play_video.cpp).
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "assets/fonts.h"
#include "assets/images.h"
#include "core/clock.h"
#include "game/screens/common/backgrounds.h"
#include "game/screens/opening/opening.h"
#include "look_play_video.h"
#include "platform/draw.h"
#include "select_look.h"
#include "support/look_start.h"
#include "support/screen_png.h"
#include "ui/notifications.h"
#include "ui/widgets.h"

namespace qv::look {
bool savePlayingFrames(const std::filesystem::path& out);

bool save(const platform::Image& img, const std::filesystem::path& path) { return testing::SaveScreenPNG(img, path); }
}  // namespace qv::look

namespace {

using namespace qv;
using look::save;
using platform::Color;

constexpr int W = 1280, H = 720;

platform::Image screen(int w = W, int h = H) {
    auto img = platform::Image::Create(w, h);
    if (!img) {
        std::fprintf(stderr, "quorvel-look: %s\n", img.error().what().c_str());
        std::exit(1);
    }
    img->Fill({0, 0, 0, 255});
    return std::move(*img);
}

// A panel of rows in the manner of the settings screen.
void drawPanel(platform::Image& s) {
    ui::DrawNineSliceBox(s, W / 2.f - 320, 50, 640, H - 100, 32, {28, 10, 46, 220}, assets::ButtonSlices);
    ui::DrawTextWithOutline(s, "Settings", *assets::Gameplay32, W / 2.f - assets::Gameplay32->Measure("Settings").Width() / 2.f,
                            110, {255, 255, 255, 255}, {0, 0, 0, 160}, 2);
    const char* rows[] = {"Music volume: 70%", "Effects volume: 85%", "Background dim: 40%", "Show FPS: On",
                          "Key K1: Z", "Key K2: X", "Player name: guest"};
    for (int i = 0; i < 7; ++i) {
        Color tint = i == 2 ? Color{129, 41, 214, 255} : Color{92, 25, 142, 255};
        ui::DrawNineSliceBox(s, W / 2.f - 280, 150 + 68.f * i, 560, 60, 24, tint, assets::ButtonSlices);
        auto b = assets::Regular18->Measure(rows[i]);
        assets::Regular18->Draw(s, rows[i], W / 2.f - b.Width() / 2.f, 146 + 68.f * i + (60 + b.Height()) / 2.f,
                                {255, 255, 255, 255});
    }
}

// The main menu's four buttons as that screen lays them out.
void drawButtons(platform::Image& s) {
    const char* labels[] = {"Play", "Online", "Settings", "Exit"};
    for (int i = 0; i < 4; ++i) {
        Color tint = i == 0 ? Color{129, 41, 214, 255} : Color{92, 25, 142, 255};
        float cy = H / 2.f + 100 * i;
        ui::DrawNineSliceBox(s, W / 2.f - 180, cy - 62, 360, 125, 32, tint, assets::ButtonSlices);
        auto b = assets::Gameplay32->Measure(labels[i]);
        float x = W / 2.f - b.Width() / 2.f;
        float base = cy - b.Height() / 2.f - b.minY;
        const float o = 5;
        const float offs[8][2] = {{-o, 0}, {o, 0}, {0, -o}, {0, o}, {-o, -o}, {o, -o}, {-o, o}, {o, o}};
        for (auto& d : offs) assets::Gameplay32->Draw(s, labels[i], x + d[0], base + d[1], {0, 0, 56, 255});
        assets::Gameplay32->Draw(s, labels[i], x, base, {255, 147, 9, 255});
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto started = qv::testing::StartLook(argc, argv, "quorvel-look OUTDIR [WALLPAPER]");
    if (!started) return 2;
    const std::filesystem::path out = *started;
    const int pick = argc > 2 ? std::atoi(argv[2]) : 1;

    if (pick < 1 || pick > int(assets::Wallpapers().size())) {
        std::fprintf(stderr, "quorvel-look: no wallpaper %d\n", pick);
        return 2;
    }

    game::Backgrounds bg;
    bg.menuWallpaper = assets::Wallpapers()[size_t(pick - 1)];
    bool ok = true;

    for (auto [p, name] : {std::pair{1.0, "opening_p1.png"}, {3.0, "opening_p3.png"}}) {
        auto s = screen();
        bg.ensureScreenBuffers(W, H);
        game::drawOpeningScreen(bg, s, p);
        ok &= save(s, out / name);
    }

    {
        ManualClock clock;
        ui::Notifier n(clock);
        ui::Options o;
        o.HoldMS = 2600;
        o.MaxWidth = 480;
        o.Font = assets::Regular18;
        n.Push("Welcome to Quorvel!\nDefault folders have been created.", ui::Kind::Info, o);
        n.Push("Score submitted: 982,340 (S rank)", ui::Kind::Success, o);
        n.Push("Could not reach the game server: connection refused", ui::Kind::Error, o);
        // A toast pushed without a font shows the built-in face.
        n.Push("Beatmap skipped: mode 3 is not supported", ui::Kind::Warn);
        clock.AdvanceMs(400);
        n.Update();
        auto s = screen();
        bg.useMenuWallpaper(W, H);
        bg.DrawBackground(s, 0);
        n.Draw(s);
        ok &= save(s, out / "toasts.png");
    }

    {
        auto s = screen();
        bg.useMenuWallpaper(W, H);
        bg.DrawBackground(s, 0);
        drawButtons(s);
        ok &= save(s, out / "menu_buttons.png");
    }

    {
        auto s = screen();
        bg.useMenuWallpaper(W, H);
        bg.DrawBackground(s, 0);
        drawPanel(s);
        ok &= save(s, out / "panel.png");
    }

    for (size_t i = 0; i < assets::Wallpapers().size(); ++i) {
        game::Backgrounds one;
        auto s = screen(640, 360);
        one.SetBackground(assets::Wallpapers()[i]);
        one.DrawBackground(s, 0);
        ok &= save(s, out / ("wallpaper" + std::to_string(i + 1) + ".png"));
    }

    {
        // The built-in face at 1:1 and enlarged four times, on the toast colour.
        auto small = screen(7 * 48, 13 * 3 + 8);
        small.Fill({28, 10, 46, 255});
        ui::BitmapFace face;
        face.Draw(small, "ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 !?.,:;'\"", 2, 13, {245, 240, 255, 255});
        face.Draw(small, "abcdefghijklmnopqrstuvwxyz (){}[]<>/\\|@#$%^&*", 2, 26, {245, 240, 255, 255});
        face.Draw(small, "Quick brown fox jumps: gypsy jq -_=+~` \xE2\x98\x85", 2, 39, {245, 240, 255, 255});
        auto big = screen(small.Width() * 4, small.Height() * 4);
        platform::DrawImageOptions op;
        op.geo.Scale(4, 4);
        big.DrawImage(small, op);
        ok &= save(big, out / "bitmap_face.png");
    }
    ok &= look::savePlayingFrames(out);
    ok &= look::savePlayVideo(out, save);
    ok &= look::SaveSelectLooks(out, [](const platform::Image& img, const std::filesystem::path& p) { return save(img, p); });
    return ok ? 0 : 1;
}
