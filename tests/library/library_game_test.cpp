// The game's side of the library: reloads, the thumbnail loader and
// worker, and the row prefetches.
#include <gtest/gtest.h>
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "beatmap/beatmap.h"
#include "core/clock.h"
#include "game/game.h"
#include "library/cache.h"
#include "library/offsets.h"
#include "osu_fixture.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace qv;
using namespace qv::game;
using namespace std::chrono_literals;
using qv::testing::OsuSpec;
using qv::testing::WriteOsu;

namespace {

void writePng(const fs::path& p, int w, int h) {
    platform::Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.Set(x, y, {std::uint8_t(x), std::uint8_t(y), 40, 255});
    auto png = platform::EncodePNG(b);
    ASSERT_TRUE(png);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
}

template <class Pred>
bool waitFor(Pred pred, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return pred();
}

class LibraryGameTest : public qv::testing::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        EnterDir();
        offsets::Clear();
        fs::create_directories("beatmaps");
        game = std::make_unique<Game>(nullptr, clock);
    }
    void TearDown() override {
        game.reset();
        TempDirTest::TearDown();
    }

    bool discoveryDone() { return game->BeatmapDiscoveryDone(); }
    bool reloading() {
        std::lock_guard lk(game->mu);
        return game->discovery.reloadingBeatmaps;
    }
    std::string discoveryError() {
        std::lock_guard lk(game->mu);
        return game->discovery.beatmapDiscoveryError;
    }
    std::size_t thumbCount() {
        std::lock_guard lk(game->mu);
        return game->libtasks.thumbnails.size();
    }
    // Waits until the tasks have dealt with n more paths than before.
    void waitHandled(std::uint64_t before, std::uint64_t n) {
        ASSERT_TRUE(waitFor([&] { return game->libtasks.handled.load() >= before + n; }));
    }
    void install(std::vector<library::BeatmapInfo> infos) { game->SetBeatmapInfos(std::move(infos)); }

    ManualClock clock;
    std::unique_ptr<Game> game;
};

library::BeatmapInfo infoAt(const std::string& path, const std::string& bg) {
    library::BeatmapInfo i;
    i.Path = path;
    i.BackgroundPath = bg;
    return i;
}

// ---- reloads ----

TEST_F(LibraryGameTest, ReloadInstallsResetsAndQueuesThePreview) {
    WriteOsu("beatmaps/1 S/a.osu", {.title = "Only"});
    {
        std::lock_guard lk(game->mu);
        game->select.selectedIdx = 3;
        game->select.searchQuery = "zzz";
        game->select.searchDirty = true;
    }
    ASSERT_TRUE(game->ConsoleReloadBeatmaps());
    ASSERT_TRUE(waitFor([&] { return !reloading(); }));
    {
        std::lock_guard lk(game->mu);
        ASSERT_EQ(game->lib.beatmapInfos.size(), 1u);
        EXPECT_EQ(game->select.selectedIdx, 0);
        EXPECT_TRUE(game->select.searchQuery.empty());
        EXPECT_FALSE(game->select.searchDirty);
    }
    auto preview = game->libtasks.takePendingPreview();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->Title, "Only");
    EXPECT_FALSE(game->libtasks.takePendingPreview()) << "taken once";
}

TEST_F(LibraryGameTest, ReloadFailuresBecomeTheDiscoveryError) {
    game->ConsoleReloadBeatmaps();
    ASSERT_TRUE(waitFor([&] { return !reloading(); }));
    EXPECT_EQ(discoveryError(), "No .osu beatmaps found");
    EXPECT_FALSE(game->libtasks.takePendingPreview());

    fs::remove("beatmaps");
    game->ConsoleReloadBeatmaps();
    ASSERT_TRUE(waitFor([&] { return !reloading(); }));
    EXPECT_TRUE(discoveryError().starts_with("Extraction error: ")) << discoveryError();
}

TEST_F(LibraryGameTest, SongSelectStartsOneReloadAtATime) {
    {
        std::lock_guard lk(game->mu);
        game->discovery.reloadingBeatmaps = true;
    }
    EXPECT_FALSE(game->libtasks.startReloadTask());
    {
        std::lock_guard lk(game->mu);
        game->discovery.reloadingBeatmaps = false;
    }
    EXPECT_TRUE(game->libtasks.startReloadTask());
    ASSERT_TRUE(waitFor([&] { return !reloading(); }));
}

// ---- the loader ----

TEST_F(LibraryGameTest, LoaderFitsBackgroundsInto400x225) {
    writePng("beatmaps/S/wide.png", 1920, 1080);
    writePng("beatmaps/S/square.png", 1000, 1000);
    std::ofstream("beatmaps/S/broken.png") << "not a picture";
    install({infoAt("beatmaps/S/a.osu", "wide.png"), infoAt("beatmaps/S/b.osu", "square.png"),
             infoAt("beatmaps/S/c.osu", "broken.png"), infoAt("beatmaps/S/d.osu", ""),
             infoAt("beatmaps/S/e.osu", "missing.png")});
    auto before = game->libtasks.handled.load();
    for (const char* p : {"beatmaps/S/a.osu", "beatmaps/S/b.osu", "beatmaps/S/c.osu", "beatmaps/S/d.osu",
                          "beatmaps/S/e.osu", "beatmaps/S/unknown.osu"}) {
        ASSERT_TRUE(game->libtasks.offerThumbnail(p));
    }
    waitHandled(before, 6);
    std::lock_guard lk(game->mu);
    auto& m = game->libtasks.thumbnails;
    EXPECT_EQ(m.size(), 2u);
    ASSERT_TRUE(m.contains("beatmaps/S/a.osu"));
    EXPECT_EQ(m["beatmaps/S/a.osu"]->pixels.width, 400);
    EXPECT_EQ(m["beatmaps/S/a.osu"]->pixels.height, 225);
    ASSERT_TRUE(m.contains("beatmaps/S/b.osu"));
    EXPECT_EQ(m["beatmaps/S/b.osu"]->pixels.width, 225);
}

TEST_F(LibraryGameTest, LoaderEvictsDownTo50After101) {
    writePng("beatmaps/S/bg.png", 16, 9);
    std::vector<library::BeatmapInfo> infos;
    for (int i = 0; i < 101; ++i) infos.push_back(infoAt(fmt::format("beatmaps/S/{:03}.osu", i), "bg.png"));
    install(infos);
    auto before = game->libtasks.handled.load();
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(game->libtasks.offerThumbnail(infos[std::size_t(i)].Path));
    waitHandled(before, 100);
    EXPECT_EQ(thumbCount(), 100u);
    game->libtasks.offerThumbnail(infos[100].Path);
    waitHandled(before, 101);
    EXPECT_EQ(thumbCount(), 50u);
}

TEST(PathQueue, HoldsAtMost128AndDropsTheRest) {
    PathQueue q(LibraryTasks::kQueueRoom);
    for (int i = 0; i < 128; ++i) ASSERT_TRUE(q.TryPush(std::to_string(i)));
    EXPECT_FALSE(q.TryPush("one too many"));
    EXPECT_EQ(q.Size(), 128u);
    std::stop_source stop;
    EXPECT_EQ(q.Pop(stop.get_token()), "0");
    EXPECT_TRUE(q.TryPush("room again"));

    PathQueue empty(4);
    std::jthread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    EXPECT_FALSE(empty.Pop(stop.get_token())) << "a stopped taker returns without a path";
}

// ---- visible rows ----

struct RowsFixture {
    std::vector<BeatmapGroup> groups;
    std::vector<rowRec> rows;
};

// Group g has one difficulty "g/d.osu"; the first group is expanded with its
// difficulty rows "0/d0.osu", "0/d1.osu".
RowsFixture rowsFixture(int groupCount) {
    RowsFixture f;
    for (int g = 0; g < groupCount; ++g) {
        BeatmapGroup grp;
        grp.ThumbPath = fmt::format("{}/thumb.osu", g);
        if (g == 0) {
            grp.Items = {infoAt("0/d0.osu", ""), infoAt("0/d1.osu", "")};
        } else {
            grp.Items = {infoAt(fmt::format("{}/d.osu", g), "")};
        }
        f.groups.push_back(grp);
        f.rows.push_back({"group", g, -1});
        if (g == 0) {
            f.rows.push_back({"diff", 0, 0});
            f.rows.push_back({"diff", 0, 1});
        }
    }
    return f;
}

TEST(VisibleRows, GeometryAndMargins) {
    // Row tops: group0 0, diff 92, diff 154, group1 216, group2 308, group3 400, ...
    auto f = rowsFixture(20);
    struct Case {
        int scroll, view;
        std::vector<std::string> want;
    } cases[] = {
        {0, 1, {"0/thumb.osu", "0/d0.osu"}},  // 1 px view + 100 px margin reaches y 101
        {0, 116, {"0/thumb.osu", "0/d0.osu", "0/d1.osu", "1/thumb.osu"}},
        // Scrolled to 400: rows ending at or after 300 and starting at or before 400+50+100.
        {400, 50, {"1/thumb.osu", "2/thumb.osu", "3/thumb.osu", "4/thumb.osu"}},
        {5000, 100, {}},
    };
    for (auto& c : cases) {
        EXPECT_EQ(visibleRowPaths(f.groups, f.rows, c.scroll, c.view, RowPathRule::ThumbKey), c.want)
            << c.scroll << " " << c.view;
    }
    // Group rows stand for their first difficulty when reading values.
    EXPECT_EQ(visibleRowPaths(f.groups, f.rows, 0, 1, RowPathRule::FirstDifficulty),
              (std::vector<std::string>{"0/d0.osu", "0/d0.osu"}));
    // Rows pointing outside the lists are passed over.
    std::vector<rowRec> bad = {{"diff", 0, 9}, {"group", 42, -1}, {"diff", 1, 0}};
    EXPECT_EQ(visibleRowPaths(f.groups, bad, 0, 1000, RowPathRule::ThumbKey),
              (std::vector<std::string>{"1/d.osu"}));
}

TEST_F(LibraryGameTest, PrefetchVisibleThumbsLoadsWhatIsOnScreen) {
    writePng("beatmaps/S/bg.png", 32, 18);
    auto f = rowsFixture(30);
    std::vector<library::BeatmapInfo> infos;
    for (auto& g : f.groups) infos.push_back(infoAt("beatmaps/S/" + g.ThumbPath.substr(0, g.ThumbPath.find('/')) + ".osu", "bg.png"));
    for (std::size_t i = 0; i < f.groups.size(); ++i) f.groups[i].ThumbPath = infos[i].Path;
    install(infos);
    {
        std::lock_guard lk(game->mu);
        game->select.scrollingPos = 400.7;  // truncated to 400
    }
    auto before = game->libtasks.handled.load();
    game->libtasks.prefetchVisibleThumbs(f.groups, f.rows, 50);
    waitHandled(before, 4);
    std::lock_guard lk(game->mu);
    std::vector<std::string> have;
    for (auto& [k, v] : game->libtasks.thumbnails) have.push_back(k);
    std::sort(have.begin(), have.end());
    EXPECT_EQ(have, (std::vector<std::string>{"beatmaps/S/1.osu", "beatmaps/S/2.osu", "beatmaps/S/3.osu",
                                              "beatmaps/S/4.osu"}));
}

// ---- the persistent worker ----

TEST_F(LibraryGameTest, WorkerStoresPicturesAndRecordsInTheCache) {
    writePng("beatmaps/S/bg.png", 1920, 1080);
    const std::string p = "beatmaps/S/x.osu";
    WriteOsu(p, {.title = "T", .background = "bg.png", .setId = 9, .hp = 4, .cs = 3, .od = 2, .ar = 1});
    install({infoAt(p, "bg.png")});
    // The loader must not take this path first: stop it, as only the worker is under test.
    game->libtasks.stopLoader();

    game->Init();
    ASSERT_TRUE(game->libtasks.thumbDB);
    game->Init();  // a second Init keeps the handle it has
    auto before = game->libtasks.handled.load();
    ASSERT_TRUE(game->libtasks.offerThumbnail(p));
    waitHandled(before, 1);
    {
        std::lock_guard lk(game->mu);
        ASSERT_TRUE(game->libtasks.thumbnails.contains(p));
        EXPECT_EQ(game->libtasks.thumbnails[p]->pixels.width, 512);
        EXPECT_EQ(game->libtasks.thumbnails[p]->pixels.height, 288);
    }
    std::string h = beatmap::MD5FromPath(p);
    auto& db = *game->libtasks.thumbDB;
    auto thumb = db.GetThumb(h);
    ASSERT_TRUE(thumb && *thumb);
    EXPECT_EQ((*thumb)->width, 512);
    auto rec = db.GetMap(h);
    ASSERT_TRUE(rec && *rec);
    EXPECT_EQ((*rec)->ThumbW, 512);
    EXPECT_EQ((*rec)->ThumbH, 288);
    EXPECT_EQ((*rec)->CS, 3);
    EXPECT_EQ((*rec)->BeatmapSetID, 9);
    EXPECT_EQ((*rec)->OSUModTime, library::fileMTimeUnix(p));

    // A record from another modification time goes, picture and all, and is made again.
    auto stale = **rec;
    stale.OSUModTime -= 100;
    stale.Title = "stale";
    ASSERT_TRUE(db.PutMap(stale));
    {
        std::lock_guard lk(game->mu);
        game->libtasks.thumbnails.clear();
    }
    before = game->libtasks.handled.load();
    game->libtasks.offerThumbnail(p);
    waitHandled(before, 1);
    rec = db.GetMap(h);
    ASSERT_TRUE(rec && *rec);
    EXPECT_EQ((*rec)->Title, "T");
    EXPECT_EQ((*rec)->OSUModTime, library::fileMTimeUnix(p));

    // While the worker holds the cache, discovery waits a second and runs without it.
    auto t0 = std::chrono::steady_clock::now();
    auto list = library::DiscoverBeatmaps("beatmaps");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1s);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 1u);
}

TEST_F(LibraryGameTest, PrefetchVisibleStatsCopiesCachedValues) {
    const std::string p = "beatmaps/S/x.osu";
    WriteOsu(p, {.title = "T"});
    auto f = rowsFixture(1);
    f.groups[0].Items = {infoAt(p, "")};
    f.rows = {{"group", 0, -1}};
    install({infoAt(p, "")});

    game->libtasks.prefetchVisibleStats(f.groups, f.rows, 500);  // no cache handle: nothing to do
    {
        auto db = library::DB::Open();
        ASSERT_TRUE(db);
        library::MapMeta m;
        m.MD5 = beatmap::MD5FromPath(p);
        m.CS = 4.5;
        m.AR = 9;
        m.OD = 8;
        m.HP = 6;
        ASSERT_TRUE((*db)->PutMap(m));
    }
    game->libtasks.stopLoader();
    game->Init();
    game->libtasks.prefetchVisibleStats(f.groups, f.rows, 500);
    std::lock_guard lk(game->mu);
    for (auto* list : {&game->lib.beatmapInfos, &game->lib.filteredInfos}) {
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ((*list)[0].CircleSize, 4.5);
        EXPECT_EQ((*list)[0].ApproachRate, 9);
        EXPECT_EQ((*list)[0].OverallDifficulty, 8);
        EXPECT_EQ((*list)[0].HPDrainRate, 6);
    }
}

TEST_F(LibraryGameTest, InitWithoutACacheReportsIt) {
    fs::create_directories(cacheHome);
    std::ofstream(cacheDir()) << "a file where the folder should be";
    game->Init();
    EXPECT_FALSE(game->libtasks.thumbDB);
    EXPECT_TRUE(discoveryError().starts_with("cache open: ")) << discoveryError();
}

}  // namespace
