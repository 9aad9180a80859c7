// Song select on generated libraries of 100 and 12,500 sets (four
// difficulties each): a tick with nothing changing, a search after a typed
// character and the tick it runs in, an arrow key, and one drawn frame on the
// software renderer with the number of rows rasterised.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "assets/fonts.h"
#include "assets/images.h"
#include "game/screens/common/backgrounds.h"
#include "game/screens/select/select_screen.h"

namespace {

using namespace qv;
using namespace qv::game;

constexpr int kDiffsPerSet = 4;

// Services that answer at once and keep nothing, so the figures are the screen's own.
struct QuietServices final : SelectServices {
    std::string md5 = "0123456789abcdef0123456789abcdef";
    std::vector<PanelScore> scores;
    bool Reloading() const override { return false; }
    void StartReload() override {}
    bool TakeReloadPreviewDue() override { return false; }
    void PlayPreview(const BeatmapInfo&) override {}
    void PausePreview() override {}
    const platform::Image* Thumbnail(const std::string&) override { return nullptr; }
    bool OfferThumbnail(const BeatmapInfo&) override { return true; }
    void PrefetchRows(std::span<const BeatmapGroup>, std::span<const rowRec>, int, int) override {}
    std::string_view FileMD5(const std::string&) override { return md5; }
    void RequestLeaderboard(const std::string&) override {}
    std::span<const PanelScore> Leaderboard(std::string_view) override { return scores; }
    bool Online() const override { return true; }
    void WatchReplay(const std::string&, const game::PanelScore&) override {}
    int Offset(const std::string&) override { return 0; }
    void SetOffset(const std::string&, int) override {}
    const beatmap::Difficulty* ParsedDifficulty(const std::string&) override { return nullptr; }
    void OpenSettings() override {}
    void UploadSet(const library::BeatmapInfo&) override {}
};

struct QuietNav final : Navigator {
    GameState CurrentState() const override { return StateSelect; }
    void SwitchTo(GameState) override {}
    void fadeToStateWithDwell(GameState, Duration) override {}
    bool FadeActive() const override { return false; }
};

// Titles, artists and versions of realistic lengths from 16 words; a
// one-letter query matches a part of the library or nearly all of it.
std::vector<BeatmapInfo> generatedLibrary(int sets) {
    static const char* kWords[] = {"Moon", "River", "Neon", "Glass", "Echo", "Storm", "Velvet", "Paper",
                                   "Cinder", "Hollow", "Orbit", "Tide", "Quartz", "Lumen", "Drift", "Pulse"};
    static const char* kVersions[] = {"Easy", "Normal", "Hard", "Insane"};
    std::vector<BeatmapInfo> out;
    out.reserve(std::size_t(sets) * kDiffsPerSet);
    for (int i = 0; i < sets; ++i) {
        std::string title = std::string(kWords[i % 16]) + " " + kWords[(i / 16) % 16] + " " + std::to_string(i);
        std::string artist = std::string(kWords[(i / 7) % 16]) + " & " + kWords[(i / 3) % 16];
        for (int j = 0; j < kDiffsPerSet; ++j) {
            BeatmapInfo b;
            b.Title = title;
            b.Artist = artist;
            b.Creator = "mapper" + std::to_string(i % 97);
            b.Version = kVersions[j];
            b.Path = "beatmaps/" + std::to_string(i) + " " + title + "/" + artist + " - " + title + " [" + b.Version + "].osu";
            b.AudioFilename = "audio.mp3";
            b.BackgroundPath = "bg.jpg";
            b.BeatmapSetID = 100000 + i;
            b.StarRating = 1.5 + j * 1.4;
            b.CircleSize = 4, b.ApproachRate = 8, b.OverallDifficulty = 7, b.HPDrainRate = 5;
            out.push_back(std::move(b));
        }
    }
    return out;
}

struct Screen {
    InfoList all, filtered;
    SelectState st;
    QuietServices svc;
    QuietNav nav;
    platform::Input in;
    TimePoint now = TimePoint(std::chrono::hours(1));

    explicit Screen(int sets) : all(generatedLibrary(sets)), filtered(all) {}
    SelectContext ctx() { return SelectContext{st, SongLists{all, filtered}, svc, nav, in, now, 1280, 720}; }
    void tick() {
        auto c = ctx();
        updateSelect(c);
        now += std::chrono::milliseconds(1);
    }
};

void BM_SelectTickIdle(benchmark::State& state) {
    Screen s(int(state.range(0)));
    s.st.selectedIdx = int(s.all.size() / 2);
    for (int i = 0; i < 10; ++i) s.tick();  // caches built, requests made
    for (auto _ : state) s.tick();
    state.counters["difficulties"] = double(s.all.size());
}
BENCHMARK(BM_SelectTickIdle)->Arg(100)->Arg(12500)->Unit(benchmark::kNanosecond);

// The queries searched: a rare letter (about a fifth of the library), a
// letter in nearly every entry, and a longer query matching a few sets.
const char* const kQueries[] = {"q", "e", "neon glass"};

void searchArgs(benchmark::internal::Benchmark* b) {
    for (int sets : {100, 12500}) {
        for (int q = 0; q < int(std::size(kQueries)); ++q) b->Args({sets, q});
    }
}

// The filter run by the tick after a typed character, alone.
void BM_SearchOneCharacter(benchmark::State& state) {
    Screen s(int(state.range(0)));
    const char* query = kQueries[state.range(1)];
    state.SetLabel(query);
    for (auto _ : state) {
        s.st.searchQuery = query;
        runSearch(s.st, SongLists{s.all, s.filtered});
        benchmark::DoNotOptimize(s.filtered.size());
    }
    state.counters["matches"] = double(s.filtered.size());
}
BENCHMARK(BM_SearchOneCharacter)->Apply(searchArgs)->Unit(benchmark::kMillisecond);

// The whole tick in which a query typed over the full list is searched,
// with the groups and rows of the new list built. The tick that lists the
// whole library again before each one is not timed.
void BM_SearchTick(benchmark::State& state) {
    Screen s(int(state.range(0)));
    const char* query = kQueries[state.range(1)];
    state.SetLabel(query);
    s.tick();
    for (auto _ : state) {
        state.PauseTiming();
        s.st.searchQuery.clear();
        s.st.searchDirty = true;
        s.tick();
        state.ResumeTiming();
        s.st.searchQuery = query;
        s.st.searchDirty = true;
        s.tick();
    }
    state.counters["matches"] = double(s.filtered.size());
}
BENCHMARK(BM_SearchTick)->Apply(searchArgs)->Unit(benchmark::kMillisecond);

// Arrow Down: a new selection, the rows rebuilt from the cached groups.
void BM_ArrowKeyTick(benchmark::State& state) {
    Screen s(int(state.range(0)));
    s.tick();
    for (auto _ : state) {
        s.in.pressed.set(std::size_t(platform::Key::ArrowDown));
        s.tick();
        s.in.pressed.reset();
    }
}
BENCHMARK(BM_ArrowKeyTick)->Arg(100)->Arg(12500)->Unit(benchmark::kMicrosecond);

void BM_DrawFrame(benchmark::State& state) {
    static bool ready = [] {
        if (!assets::InitFonts()) return false;
        assets::LoadAssets();
        return true;
    }();
    if (!ready) {
        state.SkipWithError("no fonts");
        return;
    }
    Screen s(int(state.range(0)));
    s.st.selectedIdx = int(s.all.size() / 2);
    s.svc.scores = {{"player_one", 1234567, 98.76}, {"second", 998877, 95.5}, {"third", 12345, 80}};
    Backgrounds bg;
    bg.menuWallpaper = assets::MenuWallpaper;
    auto screen = platform::Image::Create(1280, 720);
    if (!screen) {
        state.SkipWithError("no screen image");
        return;
    }
    s.tick();
    // Scroll the selection into the middle of the view, as after the arrow keys.
    ensureSelectCache(s.st, s.filtered.items());
    s.st.scrollTarget = s.st.scrollingPos = std::max(0, s.st.cachedRowTops[std::size_t(s.st.cachedSelectedRow)] - 250);
    SelectFrame f{s.st, SongLists{s.all, s.filtered}, s.svc, s.in.PointerState()};
    for (int i = 0; i < 3; ++i) drawStateSelect(f, bg, *screen);  // glyphs and images made
    for (auto _ : state) {
        drawStateSelect(f, bg, *screen);
        // Wait for the renderer, as presenting the frame would.
        benchmark::DoNotOptimize(screen->At(0, 0));
    }
    state.counters["rows_drawn"] = s.st.rowsDrawn;
}
BENCHMARK(BM_DrawFrame)->Arg(100)->Arg(12500)->Unit(benchmark::kMillisecond);

}  // namespace
