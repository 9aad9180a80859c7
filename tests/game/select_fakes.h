/*
 * Song select's navigator and services are replaced by fakes whose public fields either preset
 * answers (reload flag, hashes, thumbnails, boards, offsets) or record each call for tests to read
 * back. SelectScreenFixture holds the library, its filtered copy, the SelectState, both fakes, a
 * clock and the window size. Each tick builds a new SelectContext from those members, so a test
 * can change any of them between ticks. use() must run before the first tick, and tests that need
 * a gap longer than 1 ms add to now themselves.
 */
#pragma once
// A navigator and services that record what song select asks of them, and a
// fixture that runs updateSelect tick by tick on a manual time line.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "game/screens/select/select_screen.h"
#include "select_fixture.h"

namespace qv::game::testing {

using namespace std::chrono_literals;

// Only SwitchTo changes state. A fade is recorded but never switches the screen, and FadeActive
// always answers false, so input is never held back by a fade.
struct FakeNav final : Navigator {
    GameState state = StateSelect;
    std::vector<GameState> fades;
    GameState CurrentState() const override { return state; }
    void SwitchTo(GameState t) override { state = t; }
    // Every fade song select asks for must use a 350 ms dwell; any other duration fails the
    // running test.
    void fadeToStateWithDwell(GameState t, Duration d) override {
        EXPECT_EQ(d, 350ms);
        fades.push_back(t);
    }
    bool FadeActive() const override { return false; }
};

// Counters and vectors grow by one per call, so tests check both whether a request was made and
// how many times.
struct FakeServices final : SelectServices {
    bool reloading = false;
    int reloadsStarted = 0;
    bool previewDue = false;
    std::vector<std::string> previews;  // paths
    int pauses = 0;
    std::map<std::string, const platform::Image*> thumbs;
    bool acceptOffers = true;
    std::vector<std::string> offers;
    int prefetches = 0;
    std::map<std::string, std::string> md5s;  // path -> hash; missing: not known yet
    std::vector<std::string> watched;         // paths asked for, one per call
    std::vector<std::string> requests;
    std::map<std::string, std::vector<PanelScore>> boards;
    bool online = true;
    std::map<std::string, int> offsets;
    std::vector<std::pair<std::string, int>> offsetsSet;
    int settingsOpened = 0;

    bool Reloading() const override { return reloading; }
    // Nothing here ends a reload; it lasts until a test clears reloading itself.
    void StartReload() override { ++reloadsStarted, reloading = true; }
    // std::exchange returns the flag and clears it, so a due preview is reported to one call only.
    bool TakeReloadPreviewDue() override { return std::exchange(previewDue, false); }
    void PlayPreview(const BeatmapInfo& i) override { previews.push_back(i.Path); }
    void PausePreview() override { ++pauses; }
    const platform::Image* Thumbnail(const std::string& p) override {
        auto it = thumbs.find(p);
        return it == thumbs.end() ? nullptr : it->second;
    }
    // A refused offer is still logged, which lets tests count offers repeated on later ticks.
    bool OfferThumbnail(const BeatmapInfo& i) override {
        offers.push_back(i.Path);
        return acceptOffers;
    }
    void PrefetchRows(std::span<const BeatmapGroup>, std::span<const rowRec>, int, int) override { ++prefetches; }
    std::string_view FileMD5(const std::string& p) override {
        watched.push_back(p);
        auto it = md5s.find(p);
        // An unknown path gives an empty view, standing for a hash not known yet. A known one
        // points into md5s, so the view lasts only until that entry changes.
        return it == md5s.end() ? std::string_view() : std::string_view(it->second);
    }
    void RequestLeaderboard(const std::string& m) override { requests.push_back(m); }
    std::span<const PanelScore> Leaderboard(std::string_view m) override {
        auto it = boards.find(std::string(m));
        // A board never preset comes back as an empty span.
        return it == boards.end() ? std::span<const PanelScore>() : std::span<const PanelScore>(it->second);
    }
    bool Online() const override { return online; }
    void WatchReplay(const std::string& m, const PanelScore& row) override { replaysWatched.emplace_back(m, row.ReplayID); }
    std::vector<std::pair<std::string, std::int64_t>> replaysWatched;  // (md5, replay id) asked to be replaysWatched
    // operator[] inserts zero for an unseen set, so an offset never set reads as 0. Both s1/d0 and
    // s1/d1 map to the key s1 and share it.
    int Offset(const std::string& p) override { return offsets[offsetKey(p)]; }
    void SetOffset(const std::string& p, int ms) override {
        offsets[offsetKey(p)] = ms;
        offsetsSet.emplace_back(p, ms);
    }
    const beatmap::Difficulty* ParsedDifficulty(const std::string&) override { return nullptr; }
    void OpenSettings() override { ++settingsOpened; }
    std::vector<std::string> uploaded;  // the paths of the difficulties whose sets were uploaded
    void UploadSet(const library::BeatmapInfo& info) override { uploaded.push_back(info.Path); }

    // Offsets are per set; the fixture's paths are "set/file".
    static std::string offsetKey(const std::string& p) { return p.substr(0, p.find('/')); }
};

// n sets of k difficulties each, paths "s<i>/d<j>".
inline std::vector<library::BeatmapInfo> Library(int sets, int diffs) {
    std::vector<library::BeatmapInfo> out;
    for (int i = 0; i < sets; ++i) {
        for (int j = 0; j < diffs; ++j) {
            // Example: Library(30, 3) gives 90 entries, s0/d0 to s29/d2, titled "Set 0" to "Set
            // 29" with set ids 1 to 30 and stars 1.0, 2.0, 3.0.
            out.push_back(Diff("Set " + std::to_string(i), i + 1, "s" + std::to_string(i) + "/d" + std::to_string(j),
                               "Diff " + std::to_string(j), "Artist", "Mapper", 1.0 + j));
        }
    }
    return out;
}

class SelectScreenFixture : public ::testing::Test {
protected:
    // SelectState is reset, so rows, scroll and selection from an earlier library go with it. The
    // fakes are not reset; callers that need clean fakes assign new ones.
    void use(std::vector<library::BeatmapInfo> lib) {
        all = InfoList(std::move(lib));
        filtered = all;
        st = SelectState{};
    }

    SelectContext context(const platform::Input& in) {
        return SelectContext{st, Lists(all, filtered), svc, nav, in, now, W, H};
    }
    // One tick with this input, then the clock moves on by a millisecond.
    void tick(const platform::Input& in) {
        SelectContext c = context(in);
        updateSelect(c);
        // The clock advances after the update, so updateSelect sees the time from before the step.
        now += 1ms;
    }
    void tick() { tick(platform::Input{}); }

    // Pressed and held are both set, as for a key going down on this frame.
    static platform::Input press(platform::Key k) {
        platform::Input in;
        in.pressed.set(std::size_t(k));
        in.held.set(std::size_t(k));
        return in;
    }
    static platform::Input click(int x, int y) {
        platform::Input in;
        in.mouseX = x, in.mouseY = y;
        in.mousePressed[0] = in.mouseHeld[0] = true;
        return in;
    }
    static platform::Input typed(std::string text) {
        platform::Input in;
        in.text = std::move(text);
        return in;
    }
    static platform::Input wheel(double dy) {
        platform::Input in;
        in.wheelY = dy;
        return in;
    }

    InfoList all, filtered;
    SelectState st;
    FakeServices svc;
    FakeNav nav;
    TimePoint now = TimePoint(std::chrono::hours(2));
    int W = 1280, H = 720;
};

}  // namespace qv::game::testing
