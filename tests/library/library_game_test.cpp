// The game's side of the library: hand-ins through the inbox, reloads, the
// thumbnail loader and worker, and the row prefetches.
#include <gtest/gtest.h>
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <latch>
#include <thread>

#include "beatmap/beatmap.h"
#include "core/clock.h"
#include "game/game_parts.h"
#include "library/cache.h"
#include "library/offsets.h"
#include "osu_fixture.h"
#include "support/sanitizers.h"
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

// Calls step until pred holds (at most Patience(limit) of wall time).
template <class Step, class Pred>
bool stepUntil(Step step, Pred pred, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + qv::testing::Patience(limit);
    while (std::chrono::steady_clock::now() < end) {
        step();
        if (pred()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return pred();
}

library::BeatmapInfo infoAt(const std::string& path, const std::string& bg) {
    library::BeatmapInfo i;
    i.Path = path;
    i.BackgroundPath = bg;
    return i;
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

    void tick() {
        clock.AdvanceMs(1);
        game->Update(platform::Input{});
    }
    // Ticks until the requested reloads are over.
    void waitReloads() {
        ASSERT_TRUE(stepUntil([&] { tick(); }, [&] { return !Parts(*game).discovery.reloadingBeatmaps; }));
    }

    ManualClock clock;
    std::unique_ptr<Game> game;
};

// ---- hand-ins ----

TEST_F(LibraryGameTest, HandInsWaitForTheNextTick) {
    Parts(*game).select.selectedIdx = 5;
    Parts(*game).select.searchQuery = "abc";
    std::vector<library::BeatmapInfo> infos = {infoAt("beatmaps/A/1.osu", ""), infoAt("beatmaps/A/2.osu", ""),
                                               infoAt("beatmaps/A/1.osu", "dup.png")};
    std::thread([&] { game->SetBeatmapInfos(infos); }).join();
    EXPECT_TRUE(Parts(*game).lib.beatmapInfos.empty()) << "nothing changes between ticks";
    EXPECT_FALSE(game->BeatmapDiscoveryDone());

    tick();
    EXPECT_TRUE(game->BeatmapDiscoveryDone());
    EXPECT_EQ(Parts(*game).select.selectedIdx, 0);
    EXPECT_TRUE(Parts(*game).select.searchQuery.empty());
    ASSERT_EQ(Parts(*game).lib.beatmapInfos.size(), 3u);
    ASSERT_EQ(Parts(*game).lib.filteredInfos.size(), 3u);
    EXPECT_EQ(Parts(*game).lib.filteredInfos.indexOf("beatmaps/A/2.osu"), 1);
    EXPECT_EQ(Parts(*game).lib.filteredInfos.indexOf("beatmaps/A/1.osu"), 0) << "the first of equal paths";
    EXPECT_EQ(Parts(*game).lib.filteredInfos.indexOf("beatmaps/A/3.osu"), -1);

    // A search that matched nothing: the next tick lists the whole library again.
    Parts(*game).lib.filteredInfos.clear();
    tick();
    EXPECT_EQ(Parts(*game).lib.filteredInfos.size(), 3u);
    EXPECT_EQ(Parts(*game).lib.filteredInfos.indexOf("beatmaps/A/2.osu"), 1);

    std::thread([&] { game->SetDiscoveryError("Discovery error: gone"); }).join();
    tick();
    EXPECT_EQ(Parts(*game).discovery.beatmapDiscoveryError, "Discovery error: gone");
    EXPECT_EQ(Parts(*game).lib.beatmapInfos.size(), 3u) << "an error keeps the library";
}

// A new library replaces thousands of entries; the old ones are freed on the
// store's thread, never on the game thread and never kept.
TEST_F(LibraryGameTest, ANewLibraryFreesTheOldOffTheGameThread) {
    game->SetBeatmapInfos({infoAt("beatmaps/A/1.osu", ""), infoAt("beatmaps/A/2.osu", "")});
    tick();
    std::weak_ptr<const library::BeatmapInfo> oldEntry = Parts(*game).lib.beatmapInfos.items().share(1);
    // Song select's groups of the old list, with an entry that tells where it is freed.
    std::promise<std::thread::id> freedOn;
    auto freedOnFuture = freedOn.get_future();
    BeatmapGroup g;
    g.Items.push_back(std::shared_ptr<const library::BeatmapInfo>(
        new library::BeatmapInfo(infoAt("beatmaps/A/1.osu", "")), [&freedOn](const library::BeatmapInfo* p) {
            freedOn.set_value(std::this_thread::get_id());
            delete p;
        }));
    Parts(*game).select.cachedGroups = {g};
    g = {};

    game->SetBeatmapInfos({infoAt("beatmaps/B/1.osu", "")});
    tick();
    ASSERT_EQ(Parts(*game).lib.beatmapInfos.size(), 1u);
    ASSERT_EQ(freedOnFuture.wait_for(5s), std::future_status::ready) << "the old groups were kept";
    EXPECT_NE(freedOnFuture.get(), std::this_thread::get_id());
    ASSERT_TRUE(stepUntil([] {}, [&] { return oldEntry.expired(); })) << "the old entries were kept";
}

TEST(InfoList, CopiesShareUntilOneChanges) {
    InfoList a({infoAt("x.osu", ""), infoAt("y.osu", "")});
    InfoList b = a;
    library::BeatmapInfo* y = b.find("y.osu");
    ASSERT_NE(y, nullptr);
    y->CircleSize = 9;
    EXPECT_EQ(b[1].CircleSize, 9);
    EXPECT_EQ(a[1].CircleSize, 0) << "the copy changed alone";
    EXPECT_EQ(b.find("z.osu"), nullptr);
    EXPECT_EQ(InfoList().indexOf("x.osu"), -1);
}

// ---- reloads ----

TEST_F(LibraryGameTest, ReloadInstallsResetsAndQueuesThePreview) {
    WriteOsu("beatmaps/1 S/a.osu", {.title = "Only"});
    Parts(*game).select.selectedIdx = 3;
    Parts(*game).select.searchQuery = "zzz";
    Parts(*game).select.searchDirty = true;
    ASSERT_TRUE(game->ConsoleReloadBeatmaps());
    EXPECT_TRUE(Parts(*game).discovery.reloadingBeatmaps);
    waitReloads();
    ASSERT_EQ(Parts(*game).lib.beatmapInfos.size(), 1u);
    EXPECT_EQ(Parts(*game).lib.beatmapInfos[0].MD5, beatmap::MD5FromPath("beatmaps/1 S/a.osu")) << "kept from discovery";
    EXPECT_EQ(Parts(*game).select.selectedIdx, 0);
    EXPECT_TRUE(Parts(*game).select.searchQuery.empty());
    EXPECT_FALSE(Parts(*game).select.searchDirty);
    auto preview = game->takePendingPreview();
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->Title, "Only");
    EXPECT_FALSE(game->takePendingPreview()) << "taken once";
}

TEST_F(LibraryGameTest, ReloadFailuresBecomeTheDiscoveryError) {
    game->ConsoleReloadBeatmaps();
    waitReloads();
    EXPECT_EQ(Parts(*game).discovery.beatmapDiscoveryError, "No .osu beatmaps found");
    EXPECT_FALSE(game->takePendingPreview());

    fs::remove("beatmaps");
    game->ConsoleReloadBeatmaps();
    waitReloads();
    EXPECT_TRUE(Parts(*game).discovery.beatmapDiscoveryError.starts_with("Extraction error: "))
        << Parts(*game).discovery.beatmapDiscoveryError;
}

TEST_F(LibraryGameTest, SongSelectStartsAReloadOnlyWhenNoneRuns) {
    Parts(*game).discovery.reloadingBeatmaps = true;
    EXPECT_FALSE(game->startReloadTask());
    Parts(*game).discovery.reloadingBeatmaps = false;
    EXPECT_TRUE(game->startReloadTask());
    EXPECT_TRUE(Parts(*game).discovery.reloadingBeatmaps);
    waitReloads();
}

// A reload body that can be held at its start, counting the runs.
struct HeldReload {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
    int entered = 0;

    services::LibraryStore::ReloadBody body() {
        return [this](services::LibraryStore&) {
            std::unique_lock lk(mu);
            ++entered;
            cv.notify_all();
            cv.wait(lk, [&] { return open; });
        };
    }
    void waitEntered(int n) {
        std::unique_lock lk(mu);
        ASSERT_TRUE(cv.wait_for(lk, 10s, [&] { return entered >= n; }));
    }
    void release() {
        std::lock_guard lk(mu);
        open = true;
        cv.notify_all();
    }
};

std::vector<services::ReloadFinished> finishes(services::LibraryStore& store) {
    std::vector<services::ReloadFinished> out;
    for (auto& m : store.TakeHandIns()) {
        if (auto* f = std::get_if<services::ReloadFinished>(&m)) out.push_back(*f);
    }
    return out;
}

TEST(LibraryStore, RequestsDuringAReloadRunItOnceMore) {
    HeldReload held;
    services::LibraryStore store("beatmaps", held.body());
    store.RequestReload();
    held.waitEntered(1);
    for (int i = 0; i < 3; ++i) store.RequestReload();
    EXPECT_EQ(store.LastReloadRequest(), 4u);
    held.release();

    std::vector<services::ReloadFinished> done;
    ASSERT_TRUE(stepUntil([&] { for (auto f : finishes(store)) done.push_back(f); }, [&] { return !done.empty(); }));
    EXPECT_EQ(store.ReloadRuns(), 2u) << "three requests while running make one more run, not three";
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].seq, 4u) << "the end serves the last request";

    // A request after the end starts a fresh run (the old thread is joined).
    store.RequestReload();
    ASSERT_TRUE(stepUntil([&] { for (auto f : finishes(store)) done.push_back(f); }, [&] { return done.size() == 2; }));
    EXPECT_EQ(store.ReloadRuns(), 3u);
    EXPECT_EQ(done[1].seq, 5u);
}

TEST(LibraryStore, GoingAwayWaitsForTheRunningReload) {
    HeldReload held;
    auto store = std::make_unique<services::LibraryStore>("beatmaps", held.body());
    store->RequestReload();
    held.waitEntered(1);
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        held.release();
    });
    store.reset();  // joins: returns only after the body ran to its end
    EXPECT_EQ(held.entered, 1);
    releaser.join();
}

// Closing: the running reload is not run again for requests it had taken,
// none starts after, and the store's threads are joined by Stop.
TEST(LibraryStore, StopEndsTheRunningReloadAndStartsNoMore) {
    HeldReload held;
    services::LibraryStore store("beatmaps", held.body());
    store.RequestReload();
    held.waitEntered(1);
    store.RequestReload();  // would make the running one go again
    std::thread releaser([&] {
        std::this_thread::sleep_for(20ms);
        held.release();
    });
    store.Stop();
    releaser.join();
    EXPECT_TRUE(store.Stopping());
    EXPECT_EQ(store.ReloadRuns(), 1u) << "the request taken before the stop is not served";
    store.RequestReload();
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(held.entered, 1) << "no reload starts after the stop";
}

// ---- thumbnails: the loader ----

class ThumbsTest : public qv::testing::TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        EnterDir();
    }
    // Adopts until n answers in all have come.
    void waitAnswers(std::uint64_t n) {
        ASSERT_TRUE(stepUntil([&] { thumbs.Adopt(lib, discovery); }, [&] { return thumbs.Answered() >= n; }));
    }

    LibraryState lib;
    DiscoveryState discovery;
    services::ThumbnailService thumbs;
};

TEST_F(ThumbsTest, LoaderFitsBackgroundsInto400x225) {
    writePng("beatmaps/S/wide.png", 1920, 1080);
    writePng("beatmaps/S/square.png", 1000, 1000);
    writePng("beatmaps/S/small.png", 200, 100);
    std::ofstream("beatmaps/S/broken.png") << "not a picture";
    const library::BeatmapInfo infos[] = {infoAt("beatmaps/S/a.osu", "wide.png"),
                                          infoAt("beatmaps/S/b.osu", "square.png"),
                                          infoAt("beatmaps/S/c.osu", "small.png"),
                                          infoAt("beatmaps/S/d.osu", "broken.png"),
                                          infoAt("beatmaps/S/e.osu", ""),
                                          infoAt("beatmaps/S/f.osu", "missing.png")};
    for (const auto& i : infos) ASSERT_TRUE(thumbs.Offer(i));
    waitAnswers(6);
    EXPECT_EQ(thumbs.Held(), 3u);
    struct Want {
        const char* path;
        int w, h;
    };
    for (auto [path, w, h] : {Want{"beatmaps/S/a.osu", 400, 225}, Want{"beatmaps/S/b.osu", 225, 225},
                              Want{"beatmaps/S/c.osu", 400, 200}}) {
        auto t = thumbs.ThumbnailFor(path);
        ASSERT_TRUE(t) << path;
        EXPECT_EQ(t->pixels.width, w) << path;
        EXPECT_EQ(t->pixels.height, h) << path;
        EXPECT_TRUE(t->image.Valid()) << "made drawable when asked for";
    }
    EXPECT_FALSE(thumbs.ThumbnailFor("beatmaps/S/e.osu"));
}

TEST_F(ThumbsTest, EachPathIsAskedForOnceUntilAnswered) {
    thumbs.StopLoader();  // nothing takes the jobs
    auto a = infoAt("beatmaps/S/a.osu", "bg.png");
    for (int frame = 0; frame < 5; ++frame) ASSERT_TRUE(thumbs.Offer(a));
    EXPECT_EQ(thumbs.Queued(), 1u);
    // A full queue drops the offer; it is made again on a later frame.
    for (int i = 0; i < 200; ++i) thumbs.Offer(infoAt(fmt::format("beatmaps/S/{}.osu", i), "bg.png"));
    EXPECT_EQ(thumbs.Queued(), services::ThumbnailService::kQueueRoom);
    EXPECT_FALSE(thumbs.Offer(infoAt("beatmaps/S/late.osu", "bg.png")));
}

// A path answered with nothing is not asked for on every frame; it is
// asked for again after a library change, or once its retry time passed
// (a picture that failed to load, or came later, while its row stays).
TEST_F(ThumbsTest, APathWithoutAPictureIsAskedAgainAfterALibraryChangeOrItsRetryTime) {
    enum class Way { LibraryChange, RetryTime };
    for (Way way : {Way::LibraryChange, Way::RetryTime}) {
        SCOPED_TRACE(way == Way::LibraryChange ? "library change" : "retry time");
        std::filesystem::remove("beatmaps/S/missing.png");
        services::ThumbnailService t;
        auto adoptUntil = [&](std::uint64_t n) {
            return stepUntil([&] { t.Adopt(lib, discovery); }, [&] { return t.Answered() >= n; });
        };
        auto none = infoAt("beatmaps/S/a.osu", "missing.png");
        ASSERT_TRUE(t.Offer(none));
        ASSERT_TRUE(adoptUntil(1));
        ASSERT_TRUE(t.Offer(none));
        EXPECT_EQ(t.Queued(), 0u);
        std::this_thread::sleep_for(20ms);
        t.Adopt(lib, discovery);
        EXPECT_EQ(t.Answered(), 1u) << "not decoded again every frame";

        writePng("beatmaps/S/missing.png", 16, 9);
        if (way == Way::LibraryChange) t.LibraryChanged();
        else t.SetNoneRetry(0ms);
        ASSERT_TRUE(t.Offer(none));
        ASSERT_TRUE(adoptUntil(2));
        EXPECT_TRUE(t.Holds(none.Path));
    }
}

// Groups of one difficulty each, all collapsed: row k's top is 92 k.
struct Rows {
    std::vector<BeatmapGroup> groups;
    std::vector<rowRec> rows;
};
Rows groupRows(const std::vector<library::BeatmapInfo>& infos) {
    Rows r;
    for (const auto& i : infos) {
        BeatmapGroup g;
        g.ThumbPath = i.Path;
        g.Items = {i};
        r.rows.push_back({"group", int(r.groups.size()), -1});
        r.groups.push_back(std::move(g));
    }
    return r;
}

TEST_F(ThumbsTest, EvictionDropsTheLeastRecentlyUsedAndNeverWhatIsOnScreen) {
    writePng("beatmaps/S/bg.png", 16, 9);
    std::vector<library::BeatmapInfo> infos;
    for (int i = 0; i < 130; ++i) infos.push_back(infoAt(fmt::format("beatmaps/S/{:03}.osu", i), "bg.png"));
    // Fill the map to its room with the first 100, one at a time so their use order is known.
    for (int i = 0; i < 100; ++i) {
        ASSERT_TRUE(thumbs.Offer(infos[std::size_t(i)]));
        waitAnswers(std::uint64_t(i) + 1);
    }
    ASSERT_EQ(thumbs.Held(), 100u);

    // On screen: the three oldest pictures (a 150 px view with its 100 px
    // margin reaches y 250: rows 0, 92 and 184).
    std::vector<library::BeatmapInfo> shown(infos.begin(), infos.begin() + 3);
    Rows rows = groupRows(shown);
    thumbs.PrefetchVisibleThumbs(rows.groups, rows.rows, 0, 150);
    // Picture 3 is asked for again, so 4 is now the oldest one off screen.
    ASSERT_TRUE(thumbs.Offer(infos[3]));

    for (int i = 100; i < 103; ++i) {
        ASSERT_TRUE(thumbs.Offer(infos[std::size_t(i)]));
        waitAnswers(std::uint64_t(i) + 1);
    }
    EXPECT_EQ(thumbs.Held(), 100u);
    for (int i : {0, 1, 2, 3, 7, 100, 101, 102}) EXPECT_TRUE(thumbs.Holds(infos[std::size_t(i)].Path)) << i;
    for (int i : {4, 5, 6}) EXPECT_FALSE(thumbs.Holds(infos[std::size_t(i)].Path)) << i;
}

TEST_F(ThumbsTest, WithEverythingOnScreenNothingIsDropped) {
    writePng("beatmaps/S/bg.png", 16, 9);
    std::vector<library::BeatmapInfo> infos;
    for (int i = 0; i < 105; ++i) infos.push_back(infoAt(fmt::format("beatmaps/S/{:03}.osu", i), "bg.png"));
    Rows rows = groupRows(infos);
    // A view tall enough for every row: the prefetch offers them all (the queue takes 128).
    thumbs.PrefetchVisibleThumbs(rows.groups, rows.rows, 0, 105 * 92);
    waitAnswers(105);
    EXPECT_EQ(thumbs.Held(), 105u) << "a picture on screen is never dropped";
    // Scrolled away: the next picture over the room drops the old ones down to it.
    thumbs.PrefetchVisibleThumbs(rows.groups, rows.rows, 100000, 100);
    ASSERT_TRUE(thumbs.Offer(infoAt("beatmaps/S/new.osu", "bg.png")));
    waitAnswers(106);
    EXPECT_EQ(thumbs.Held(), services::ThumbnailService::kMaxHeld);
    EXPECT_TRUE(thumbs.Holds("beatmaps/S/new.osu"));
}

TEST(JobQueue, HoldsAtMost128OfEachKindAndDropsTheRest) {
    services::JobQueue q(services::ThumbnailService::kQueueRoom);
    for (int i = 0; i < 128; ++i) ASSERT_TRUE(q.TryPush({std::to_string(i), "bg"}));
    EXPECT_FALSE(q.TryPush({"one too many", "bg"}));
    EXPECT_TRUE(q.TryPush({"values", "", true})) << "value reads have room of their own";
    EXPECT_EQ(q.Size(), 129u);
    std::stop_source stop;
    EXPECT_EQ(q.PopPicture(stop.get_token())->path, "0") << "the loader takes pictures only";
    EXPECT_EQ(q.PopAny(stop.get_token())->path, "values") << "the worker reads values first";
    EXPECT_TRUE(q.TryPush({"room again", "bg"}));

    services::JobQueue empty(4);
    ASSERT_TRUE(empty.TryPush({"values", "", true}));
    std::jthread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.request_stop();
    });
    EXPECT_FALSE(empty.PopPicture(stop.get_token())) << "a stopped taker returns without a job";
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

TEST_F(ThumbsTest, PrefetchVisibleThumbsLoadsWhatIsOnScreen) {
    writePng("beatmaps/S/bg.png", 32, 18);
    auto f = rowsFixture(30);
    // Every difficulty gets a real picture; each set's thumbnail is its first one.
    for (std::size_t i = 0; i < f.groups.size(); ++i) {
        auto& g = f.groups[i];
        GroupItems items;
        for (std::size_t j = 0; j < g.Items.size(); ++j)
            items.push_back(infoAt(fmt::format("beatmaps/S/{}-{}.osu", i, j), "bg.png"));
        g.Items = std::move(items);
        g.ThumbPath = g.Items.front().Path;
    }
    thumbs.PrefetchVisibleThumbs(f.groups, f.rows, 400, 50);
    waitAnswers(4);
    EXPECT_EQ(thumbs.Held(), 4u);
    for (const char* p : {"beatmaps/S/1-0.osu", "beatmaps/S/2-0.osu", "beatmaps/S/3-0.osu", "beatmaps/S/4-0.osu"})
        EXPECT_TRUE(thumbs.Holds(p)) << p;
}

// ---- the persistent worker ----

TEST_F(ThumbsTest, WorkerStoresPicturesAndRecordsInTheCache) {
    writePng("beatmaps/S/bg.png", 1920, 1080);
    const std::string p = "beatmaps/S/x.osu";
    WriteOsu(p, {.title = "T", .background = "bg.png", .setId = 9, .hp = 4, .cs = 3, .od = 2, .ar = 1});
    // Only the worker is under test.
    thumbs.StopLoader();
    thumbs.StartWorker();
    ASSERT_TRUE(thumbs.WorkerRunning());
    thumbs.StartWorker();  // a second start keeps the one that runs
    ASSERT_TRUE(thumbs.Offer(infoAt(p, "bg.png")));
    waitAnswers(1);
    auto t = thumbs.ThumbnailFor(p);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pixels.width, 512);
    EXPECT_EQ(t->pixels.height, 288);

    // While the worker holds the cache, discovery waits a second and runs without it.
    auto t0 = std::chrono::steady_clock::now();
    auto list = library::DiscoverBeatmaps("beatmaps");
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1s);
    ASSERT_TRUE(list);
    EXPECT_EQ(list->size(), 1u);

    thumbs.CloseCache();  // the file is free again
    EXPECT_FALSE(thumbs.WorkerRunning());
    std::string h = beatmap::MD5FromPath(p);
    {
        auto db = library::DB::Open();
        ASSERT_TRUE(db);
        auto thumb = (*db)->GetThumb(h);
        ASSERT_TRUE(thumb && *thumb);
        EXPECT_EQ((*thumb)->width, 512);
        auto rec = (*db)->GetMap(h);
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
        ASSERT_TRUE((*db)->PutMap(stale));
    }
    LibraryState fresh;
    services::ThumbnailService again;  // an empty map asks once more
    again.StopLoader();
    again.StartWorker();
    ASSERT_TRUE(again.Offer(infoAt(p, "bg.png")));
    ASSERT_TRUE(stepUntil([&] { again.Adopt(fresh, discovery); }, [&] { return again.Answered() >= 1; }));
    again.CloseCache();
    auto db = library::DB::Open();
    ASSERT_TRUE(db);
    auto rec = (*db)->GetMap(h);
    ASSERT_TRUE(rec && *rec);
    EXPECT_EQ((*rec)->Title, "T");
    EXPECT_EQ((*rec)->OSUModTime, library::fileMTimeUnix(p));
}

TEST_F(ThumbsTest, PrefetchVisibleStatsCopiesCachedValuesIntoBothLists) {
    const std::string p = "beatmaps/S/x.osu";
    WriteOsu(p, {.title = "T"});
    auto f = rowsFixture(1);
    f.groups[0].Items = {infoAt(p, "")};
    f.rows = {{"group", 0, -1}};
    lib.beatmapInfos.assign({infoAt(p, "")});
    lib.filteredInfos = lib.beatmapInfos;

    thumbs.PrefetchVisibleStats(f.groups, f.rows, 0, 500);  // no worker: nothing to do
    EXPECT_EQ(thumbs.Queued(), 0u);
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
    thumbs.StopLoader();
    thumbs.StartWorker();
    thumbs.PrefetchVisibleStats(f.groups, f.rows, 0, 500);
    waitAnswers(1);
    for (const InfoList* list : {&lib.beatmapInfos, &lib.filteredInfos}) {
        ASSERT_EQ(list->size(), 1u);
        EXPECT_EQ((*list)[0].CircleSize, 4.5);
        EXPECT_EQ((*list)[0].ApproachRate, 9);
        EXPECT_EQ((*list)[0].OverallDifficulty, 8);
        EXPECT_EQ((*list)[0].HPDrainRate, 6);
    }
    // Read once: the next frames ask nothing more.
    thumbs.PrefetchVisibleStats(f.groups, f.rows, 0, 500);
    EXPECT_EQ(thumbs.Queued(), 0u);
}

TEST_F(ThumbsTest, AWorkerWithoutACacheReportsIt) {
    fs::create_directories(cacheHome);
    std::ofstream(cacheDir()) << "a file where the folder should be";
    thumbs.StartWorker();
    ASSERT_TRUE(stepUntil([&] { thumbs.Adopt(lib, discovery); }, [&] { return !thumbs.WorkerRunning(); }));
    EXPECT_TRUE(discovery.beatmapDiscoveryError.starts_with("cache open: ")) << discovery.beatmapDiscoveryError;
    EXPECT_TRUE(discovery.beatmapDiscoveryDone);
}

}  // namespace
