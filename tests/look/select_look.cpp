// Song select frames for quorvel-look: a generated library with painted
// thumbnails, drawn at 1280 x 720 and 1920 x 1080 in the states worth
// looking at (a set expanded, a hover, a search with and without results,
// the reload overlay, the panel with a leaderboard and offline).
#include "select_look.h"

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "assets/images.h"
#include "game/screens/common/backgrounds.h"
#include "game/screens/select/select_screen.h"

namespace qv::look {

namespace {

using namespace qv::game;

// Select services with fixed answers. Thumbnails are looked up by path, the same scores are
// returned for any map, the offset is always -15, and the reloading and online flags are set by
// each scene.
struct LookServices final : SelectServices {
    std::map<std::string, platform::Image> thumbs;
    std::vector<PanelScore> scores;
    bool online = true;
    bool reloading = false;
    std::string md5 = "d41d8cd98f00b204e9800998ecf8427e";

    bool Reloading() const override { return reloading; }
    void StartReload() override {}
    bool TakeReloadPreviewDue() override { return false; }
    void PlayPreview(const BeatmapInfo&) override {}
    void PausePreview() override {}
    // Returns a pointer into the map. std::map nodes do not move, so it stays valid while that
    // entry exists.
    const platform::Image* Thumbnail(const std::string& p) override {
        auto it = thumbs.find(p);
        return it == thumbs.end() ? nullptr : &it->second;
    }
    bool OfferThumbnail(const BeatmapInfo&) override { return true; }
    // Prefetching, reloading, previews and uploads do nothing here, so a frame depends only on the
    // fields above.
    void PrefetchRows(std::span<const BeatmapGroup>, std::span<const rowRec>, int, int) override {}
    std::string_view FileMD5(const std::string&) override { return md5; }
    void RequestLeaderboard(const std::string&) override {}
    std::span<const PanelScore> Leaderboard(std::string_view) override { return scores; }
    bool Online() const override { return online; }
    void WatchReplay(const std::string&, const PanelScore&) override {}
    int Offset(const std::string&) override { return -15; }
    void SetOffset(const std::string&, int) override {}
    const beatmap::Difficulty* ParsedDifficulty(const std::string&) override { return nullptr; }
    void OpenSettings() override {}
    void UploadSet(const library::BeatmapInfo&) override {}
};

// Always reports the select state and never a fade; switch requests are dropped.
struct LookNav final : Navigator {
    GameState CurrentState() const override { return StateSelect; }
    void SwitchTo(GameState) override {}
    void fadeToStateWithDwell(GameState, Duration) override {}
    bool FadeActive() const override { return false; }
};

// A 400 x 225 picture: a sky gradient, a sun and hills, tinted per set.
platform::Bitmap paint(int seed) {
    platform::Bitmap b(400, 225);
    // Each seed moves the hue on by about 0.618 of a turn, so neighbouring sets get different
    // tints.
    const double hue = seed * 0.61803398875;
    auto ch = [&](double phase) { return 0.5 + 0.5 * std::sin(6.2831853 * (hue + phase)); };
    // The sun's centre stays within x 80..319 and y 60..109. Seed 1, for example, gives (133, 77).
    const double sunX = 80 + (seed * 53) % 240, sunY = 60 + (seed * 17) % 50;
    for (int y = 0; y < 225; ++y) {
        for (int x = 0; x < 400; ++x) {
            double t = y / 225.0;
            double r = 40 + 180 * ch(0.0) * (1 - t), g = 30 + 140 * ch(0.33) * (1 - t), bl = 70 + 160 * ch(0.66);
            double d = std::hypot(x - sunX, y - sunY);
            if (d < 28) r = 255, g = 220, bl = 150;
            double hill = 160 + 25 * std::sin(x / 37.0 + seed) + 10 * std::sin(x / 11.0);
            // Pixels below the wavy hill line, about y 125..195, are darkened.
            if (y > hill) r *= 0.35, g *= 0.45, bl *= 0.4;
            // The gradient tops out at r 220, g 170 and bl 230, and the sun is set directly, so
            // every channel already fits in a byte; the min clamps keep that true.
            b.Set(x, y, {std::uint8_t(std::min(255.0, r)), std::uint8_t(std::min(255.0, g)),
                         std::uint8_t(std::min(255.0, bl)), 255});
        }
    }
    return b;
}

// Fourteen sets with 2, 3, 4, 5, 2, ... difficulties (2 + i % 4), which makes 47 entries. Sets
// with fewer than four difficulties start at Normal; the rest start at Easy. Set 0 is
// beatmaps/1000/Normal.osu and beatmaps/1000/Hard.osu, with stars 1.2 and 2.65.
std::vector<BeatmapInfo> library() {
    static const char* kTitles[] = {"Aurora Lanes", "Paper Moon", "Neon Tide", "Glass Orbit", "Velvet Storm",
                                    "Cinder Drift", "Hollow Echo", "Quartz Pulse", "Lumen", "River of Static",
                                    "Midnight Cartography", "Sugar Engine", "Tidal Lock", "Polaroid Summer"};
    static const char* kArtists[] = {"Kite Season", "The Lanterns", "Mira Okoye", "Sundial", "Haruka & The Wires",
                                     "Low Orbit Choir", "Fen"};
    static const char* kVersions[] = {"Easy", "Normal", "Hard", "Insane", "Expert"};
    std::vector<BeatmapInfo> out;
    for (int i = 0; i < 14; ++i) {
        const int diffs = 2 + i % 4;
        for (int j = 0; j < diffs; ++j) {
            BeatmapInfo b;
            b.Title = kTitles[i];
            b.Artist = kArtists[i % 7];
            b.Creator = i % 3 == 0 ? "lumi" : i % 3 == 1 ? "Oaken" : "pixelfox";
            b.Version = kVersions[j + (diffs < 4 ? 1 : 0)];
            b.Path = "beatmaps/" + std::to_string(1000 + i) + "/" + b.Version + ".osu";
            b.BeatmapSetID = 1000 + i;
            b.StarRating = 1.2 + j * 1.45 + i * 0.11;
            b.CircleSize = 4, b.ApproachRate = 7 + j * 0.5, b.OverallDifficulty = 6 + j, b.HPDrainRate = 5;
            out.push_back(std::move(b));
        }
    }
    return out;
}

struct Look {
    // filtered is declared after all, so it starts as a full copy of the library.
    InfoList all{library()}, filtered = all;
    SelectState st;
    LookServices svc;
    LookNav nav;
    platform::Input in;
    Backgrounds bg;

    Look() {
        bg.menuWallpaper = assets::MenuWallpaper;
        int k = 0;
        for (const auto& b : all) {
            // Seeds follow library order. An image that fails to convert leaves that path without
            // a thumbnail, so Thumbnail returns null for it.
            if (auto img = platform::Image::FromBitmap(paint(k++))) svc.thumbs.emplace(b.Path, std::move(*img));
        }
        // Verified rows (with their replays) beside rows kept from an open server.
        svc.scores = {{"mika", 1843210, 99.12, 1, true},     {"kestrel_7", 1710094, 98.40, 2, true},
                      {"noor", 1688201, 97.95},              {"a_very_long_player_name_x", 1201337, 95.01, 4, true},
                      {"lin", 998120, 93.5},                 {"oskar", 87650, 71.25}};
    }
    // Every context carries the same TimePoint of one hour, so each tick sees the same time.
    SelectContext ctx(int w, int h) {
        return SelectContext{st, SongLists{all, filtered}, svc, nav, in, TimePoint(std::chrono::hours(1)), w, h};
    }
    SelectFrame frame() { return SelectFrame{st, SongLists{all, filtered}, svc, in.PointerState()}; }
    void tick(int w, int h) {
        auto c = ctx(w, h);
        updateSelect(c);
    }
    // Lets the eased scroll settle.
    void settle(int w, int h) {
        // 120 ticks, all at the same time.
        for (int i = 0; i < 120; ++i) tick(w, h);
    }
};

}  // namespace

bool SaveSelectLooks(const std::filesystem::path& out,
                     const std::function<bool(const platform::Image&, const std::filesystem::path&)>& save) {
    bool ok = true;
    for (auto [w, h] : {std::pair{1280, 720}, {1920, 1080}}) {
        const std::string size = std::to_string(w) + "x" + std::to_string(h);
        // Each shot draws into a fresh black image. The file is select_<name>_<w>x<h>.png, and a
        // failed image counts as a failed save.
        auto shot = [&](Look& look, const std::string& name) {
            auto img = platform::Image::Create(w, h);
            if (!img) return false;
            img->Fill({0, 0, 0, 255});
            auto f = look.frame();
            drawStateSelect(f, look.bg, *img);
            return save(*img, out / ("select_" + name + "_" + size + ".png"));
        };
        {
            // A set expanded with its difficulties, scrolled into the list, and the leaderboard.
            Look look;
            look.st.selectedIdx = 14;
            look.settle(w, h);
            // The key is pressed for one tick only; in is cleared before settling, so it is not
            // seen again.
            look.in.pressed.set(std::size_t(platform::Key::ArrowDown));
            look.tick(w, h);
            look.in = {};
            look.settle(w, h);
            ok &= shot(look, "expanded");
            // The pointer over the second set's row, and over the Play button.
            const int listX = int(0.4 * w) + 200;
            look.in.mouseX = listX;
            // The pointer is placed 30 px into the second row's cached top, moved by the scroll
            // position and the 28 px offset, using the row positions from the last settle.
            look.in.mouseY = 28 + look.st.cachedRowTops[1] - int(look.st.scrollingPos) + 30;
            ok &= shot(look, "hover");
            look.in = {};
            look.in.mouseX = w - 100, look.in.mouseY = h - 40;
            ok &= shot(look, "hover_play");
            // The leaderboard's second row given the focus with Tab.
            look.in = {};
            look.st.boardFocus = 1;
            ok &= shot(look, "board_focus");
        }
        {
            Look look;
            // The search text is typed for a single tick and then cleared.
            look.in.text = "moon";
            look.tick(w, h);
            look.in = {};
            look.settle(w, h);
            ok &= shot(look, "search");
        }
        {
            Look look;
            look.in.text = "zzz";
            look.tick(w, h);
            look.in = {};
            look.tick(w, h);  // the tick of the search: nothing matches
            ok &= shot(look, "search_none_first_frame");
            // From the next tick the frame loop lists the whole library again.
            look.filtered = look.all;
            look.settle(w, h);
            ok &= shot(look, "search_none");
        }
        {
            Look look;
            // The same fresh Look, with the services reporting a reload under way.
            look.svc.reloading = true;
            look.settle(w, h);
            ok &= shot(look, "reload");
        }
        {
            Look look;
            // No scores and offline, so the panel is drawn without a leaderboard.
            look.svc.scores.clear();
            look.svc.online = false;
            look.settle(w, h);
            ok &= shot(look, "offline");
        }
    }
    // True only if every shot at both sizes was saved.
    return ok;
}

}  // namespace qv::look
