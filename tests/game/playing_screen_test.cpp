// The playing screen's geometry and drawing: note bars, placement, the
// training guide, HUD pieces, the pause panel, and pixels of drawn frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "game/screens/playing/hud.h"
#include "game/screens/playing/playfield.h"

namespace qv::game {
namespace {

using namespace std::chrono_literals;

TEST(PlayfieldGeometry, CircleBars) {
    struct Case {
        std::int64_t t;
        double v, speed;
        bool drawn;
        double top, bottom;
    };
    const Case cases[] = {
        {1000, 0, 750, false, 0, 0},      // 1 s ahead: above the lane
        {500, 0, 750, true, 17, 37},      // 0.5 s ahead
        {0, 0, 750, true, 392, 412},      // at its time: resting on the line
        {0, 10, 750, true, 399.5, 412},   // 10 ms late: cut at the line
        {0, 27, 750, false, 0, 0},        // 27 ms late: gone below the line
        {0, 26, 750, true, 411.5, 412},   // the last sliver
    };
    for (const auto& c : cases) {
        auto b = CircleBar(c.t, c.v, c.speed);
        ASSERT_EQ(b.has_value(), c.drawn) << "t " << c.t << " v " << c.v;
        if (!b) continue;
        EXPECT_DOUBLE_EQ(b->top, c.top) << "t " << c.t << " v " << c.v;
        EXPECT_DOUBLE_EQ(b->bottom, c.bottom) << "t " << c.t << " v " << c.v;
    }
}

// At speed 300 a slider moves 0.3 px per ms, so 200 ms spans 60 px. Held to 1100, the 100 ms left
// leave 30 px above the line, from 382 to 412. At its end time nothing is left.
TEST(PlayfieldGeometry, SliderShrinksIntoTheLine) {
    // 200 ms at speed 300: a bar 60 px long.
    auto b = SliderBar(1000, 1200, 0, 300);
    ASSERT_TRUE(b);
    EXPECT_DOUBLE_EQ(b->bottom - b->top, 60);
    // Half held: only the part above the line remains.
    b = SliderBar(1000, 1200, 1100, 300);
    ASSERT_TRUE(b);
    EXPECT_DOUBLE_EQ(b->top, 382);
    EXPECT_DOUBLE_EQ(b->bottom, 412);
    EXPECT_FALSE(SliderBar(1000, 1200, 1200, 300)) << "gone at its end time";
}

// The 512-unit playfield is a square of side min(W, H), centred along the longer axis. 1920 x 1080
// gives scale 1080 / 512 and x = (1920 - 1080) / 2 = 420. A tall 600 x 1000 screen gives y = (1000
// - 600) / 2 = 200. The lane line at 412 units scales with the square.
TEST(PlayfieldGeometry, Placement) {
    struct Case {
        int W, H;
        double s, x, y;
    };
    const Case cases[] = {
        {1920, 1080, 1080 / 512.0, 420, 0},
        {1000, 400, 400 / 512.0, 300, 0},
        {1280, 720, 720 / 512.0, 280, 0},
        {600, 1000, 600 / 512.0, 0, 200},
    };
    for (const auto& c : cases) {
        Placement p = PlayfieldPlacement(c.W, c.H);
        EXPECT_DOUBLE_EQ(p.s, c.s) << c.W << "x" << c.H;
        EXPECT_DOUBLE_EQ(p.x, c.x) << c.W << "x" << c.H;
        EXPECT_DOUBLE_EQ(p.y, c.y) << c.W << "x" << c.H;
    }
    EXPECT_DOUBLE_EQ(LaneY(1920, 1080), 412 * 1080 / 512.0);
}

// Dashes are 6 px wide on a 12 px pitch: from 100 to 300 they start at 100, 112, ... 292, which
// makes 17 dashes. Going from 20 down to 0 gives two dashes. From 0 to 15 the second dash starts
// at 12 and is cut to 3 px, so it ends at 15.
TEST(PlayfieldGeometry, TrainingDashes) {
    std::vector<std::pair<double, double>> dashes;
    TrainingDashes(100, 300, [&](double x, double w) { dashes.emplace_back(x, w); });
    ASSERT_EQ(dashes.size(), 17u);
    EXPECT_EQ(dashes.front(), (std::pair<double, double>{100, 6}));
    EXPECT_EQ(dashes[1], (std::pair<double, double>{112, 6}));
    EXPECT_EQ(dashes.back(), (std::pair<double, double>{292, 6}));
    // From the right and with a short last dash.
    dashes.clear();
    TrainingDashes(20, 0, [&](double x, double w) { dashes.emplace_back(x, w); });
    ASSERT_EQ(dashes.size(), 2u);
    EXPECT_EQ(dashes[1], (std::pair<double, double>{12, 6}));
    dashes.clear();
    TrainingDashes(0, 15, [&](double x, double w) { dashes.emplace_back(x, w); });
    EXPECT_EQ(dashes[1], (std::pair<double, double>{12, 3}));
}

// The bounded walk must visit every note a full walk would draw, for notes
// in any order (files are not always sorted).
TEST(VisibleNotes, CoversEveryDrawnNote) {
    // A fixed seed keeps all 40 rounds repeatable. Even rounds sort the notes by time and odd
    // rounds leave them unsorted; about one note in four is a slider up to 3 s long.
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        std::vector<beatmap::Note> notes(200);
        std::vector<std::int64_t> ends(notes.size());
        std::uniform_int_distribution<int> t(0, 60000), len(0, 3000), coin(0, 3);
        for (auto& n : notes) {
            n.Time = t(rng);
            n.IsSlider = coin(rng) == 0;
        }
        if (round % 2 == 0)
            std::sort(notes.begin(), notes.end(), [](const auto& a, const auto& b) { return a.Time < b.Time; });
        for (std::size_t i = 0; i < notes.size(); ++i) ends[i] = notes[i].Time + (notes[i].IsSlider ? len(rng) : 0);
        VisibleNotes vis;
        vis.Build(notes, ends);
        // Song times run from before the first note to past the last, at three speeds, and each is
        // checked against every note. A note whose bar overlaps the lane's 0 to 512 must fall
        // inside the returned [lo, hi) range.
        for (double v = -1000; v < 64000; v += 377.5) {
            for (double speed : {300.0, 750.0, 1400.0}) {
                auto [lo, hi] = vis.Range(v, speed, 100);
                for (std::size_t i = 0; i < notes.size(); ++i) {
                    auto b = notes[i].IsSlider ? SliderBar(notes[i].Time, ends[i], v, speed)
                                               : CircleBar(notes[i].Time, v, speed);
                    bool drawn = b && b->bottom > 0 && b->top < 512;  // leaves pixels in the lane
                    if (drawn) {
                        EXPECT_TRUE(i >= lo && i < hi) << "round " << round << " note " << i << " t " << notes[i].Time << " e " << ends[i] << " v " << v << " speed " << speed << " lo " << lo << " hi " << hi;
                    }
                }
            }
        }
    }
}

// Key box 0 at rest is 50 px wide, at x 1220, y 280. Box 1, hit at full animation, grows by 6 px
// to 56 and shifts 3 px left, so its centre stays at x 1245.
TEST(Hud, KeyBoxes) {
    KeyBox idle = keyBoxFor(1280, 720, 0, false, 0);
    EXPECT_EQ(idle.side, 50);
    EXPECT_EQ(idle.x, 1220);
    EXPECT_EQ(idle.y, 280);
    EXPECT_EQ(idle.color, (platform::Color{110, 0, 150, 255}));
    KeyBox hit = keyBoxFor(1280, 720, 1, true, 1);
    EXPECT_EQ(hit.side, 56);
    EXPECT_EQ(hit.x, 1217);
    EXPECT_EQ(hit.y, 337);
    EXPECT_EQ(hit.color, (platform::Color{180, 40, 220, 255}));
    // Held with a small animation value: the colour uses at least 0.35.
    KeyBox held = keyBoxFor(1280, 720, 0, true, 0.3);
    // The colour runs from {110, 0, 150} toward {180, 40, 220}. The value 0.3 is raised to 0.35,
    // giving 110 + 70 * 0.35 = 134.5, rounded to 135; 40 * 0.35 = 14; and 150 + 70 * 0.35 = 174.5,
    // rounded to 175.
    EXPECT_EQ(held.color, (platform::Color{135, 14, 175, 255}));
}

// The tick sits offset * 150 / good px from the centre, minus 1. An offset of 50 ms against a 100
// ms good window gives 75 - 1 = 74, and -60 gives -91. An offset of 200 ms stops at 149, as if the
// distance were capped at 150. With windows of 34 and 79, offsets up to 34 are green, 35 to 39 are
// yellow and 40 is red.
TEST(Hud, ErrorTicks) {
    struct Case {
        std::int64_t offset, perfect, good;
        double dx;
        platform::Color color;
    };
    const platform::Color green{0, 255, 0, 255}, yellow{255, 255, 0, 255}, red{255, 0, 0, 255};
    const Case cases[] = {
        {50, 50, 100, 74, green},  {-60, 50, 100, -91, red},  {200, 50, 100, 149, red},
        {34, 34, 79, 34 * 150.0 / 79 - 1, green},   {35, 34, 79, 35 * 150.0 / 79 - 1, yellow},
        {39, 34, 79, 39 * 150.0 / 79 - 1, yellow},  {40, 34, 79, 40 * 150.0 / 79 - 1, red},
        {0, 34, 79, -1, green},
    };
    for (const auto& c : cases) {
        ErrorTick t = errorTickFor(640, c.offset, c.perfect, c.good);
        EXPECT_DOUBLE_EQ(t.x, 640 + c.dx) << "offset " << c.offset;
        EXPECT_EQ(t.color, c.color) << "offset " << c.offset;
    }
}

// No notes gives no rank, shown as "-". One Perfect alone is SS at 100. One Perfect and one Good
// are weighed as (300 + 100) / 600, about 66.7 percent, which is a D.
TEST(Hud, RankLine) {
    RankLine none = displayRank(0, 0, 0);
    EXPECT_FALSE(none.any);
    EXPECT_STREQ(none.rank, "-");
    RankLine one = displayRank(1, 0, 0);
    EXPECT_STREQ(one.rank, "SS");
    EXPECT_DOUBLE_EQ(one.accuracy, 100);
    RankLine pg = displayRank(1, 1, 0);
    EXPECT_STREQ(pg.rank, "D");
    EXPECT_NEAR(pg.accuracy, 400.0 / 600 * 100, 1e-9);
    struct Case {
        int p, g, m;
        const char* rank;
    };
    const Case cases[] = {{19, 1, 0, "S"}, {9, 1, 0, "A"}, {4, 1, 0, "B"}, {7, 0, 3, "C"}, {0, 0, 1, "F"}};
    for (const auto& c : cases) EXPECT_STREQ(displayRank(c.p, c.g, c.m).rank, c.rank) << c.p << "/" << c.g << "/" << c.m;
}

// With dt 0.1 the score display closes its gap by a factor of 1 - e^-0.8, a rate of 8 per second.
// The combo scale's excess of 0.5 decays at 15 per second. Song progress stops at 1 and is 0 for a
// zero length.
TEST(Hud, Easing) {
    play::PlayState p;
    p.score = 1000;
    p.hp = 0.8;
    p.hpTween = 0;
    easeScoreAndHealth(p, p, 0.1);
    EXPECT_NEAR(p.displayScore, 1000 * (1 - std::exp(-0.8)), 1e-9);
    EXPECT_DOUBLE_EQ(p.hpTween, 0.8) << "a zero health display starts at the health";
    p.comboAnimScale = 1.5;
    easeScales(p, 1);
    EXPECT_NEAR(p.comboAnimScale, 1 + 0.5 * std::exp(-15), 1e-9);
    EXPECT_DOUBLE_EQ(songProgress(500, 1000), 0.5);
    EXPECT_DOUBLE_EQ(songProgress(5000, 1000), 1);
    EXPECT_DOUBLE_EQ(songProgress(5, 0), 0);
}

// Pause items are 260 px wide, centred on x 640, and 72 px tall, each starting 96 px below the
// last from y 250.
TEST(PauseMenu, ItemBoxesAt1280x720) {
    struct Case {
        int k, y0, y1;
    };
    const Case cases[] = {{0, 250, 322}, {1, 346, 418}, {2, 442, 514}};
    for (const auto& c : cases) {
        platform::Rect r = pauseItemRect(1280, 720, c.k);
        EXPECT_EQ(r.minX, 510);
        EXPECT_EQ(r.maxX, 770);
        EXPECT_EQ(r.minY, c.y0);
        EXPECT_EQ(r.maxY, c.y1);
    }
}

// Drawn pixels: the lane's content in the 512 x 512 image and the pause menu.
struct Drawn : ::testing::Test {
    // Two notes in one colour, both 40 px wide: a circle at 1000 ms on x 100 and a slider from
    // 1100 to 1400 on x 400. The speed is 1000, which is 1 px per ms.
    play::PlayState p;
    beatmap::Beatmap bm;
    VisibleNotes vis;

    void SetUp() override {
        bm.Colors = {{10, 200, 30, 255}};
        beatmap::Note a;
        a.Time = 1000;
        a.X = 100;
        beatmap::Note s;
        s.Time = 1100;
        s.X = 400;
        s.IsSlider = true;
        bm.Notes = {a, s};
        p.beatmap = &bm;
        p.index.endTime = {1000, 1400};
        p.noteSize = 40;
        p.scrollSpeed = 1000;
        vis.Build(bm.Notes, p.index.endTime);
    }
};

TEST_F(Drawn, NotesAndHitLine) {
    auto img = platform::Image::Create(512, 512);
    ASSERT_TRUE(img);
    // Drawn at song time 900 with training off, so the circle is 100 ms ahead and the slider 200
    // ms ahead.
    PlayfieldDraw d{*img, p, p, vis, 900, TimePoint{}, false, 0};
    drawPlayfieldContent(d);
    // The circle 100 ms ahead at speed 1000: lower edge at 312, 20 px tall, 40 px wide at x 100.
    EXPECT_EQ(img->At(100, 300), (platform::Color{10, 200, 30, 255}));
    EXPECT_EQ(img->At(100, 290).a, 0) << "above the bar";
    EXPECT_EQ(img->At(79, 300).a, 0) << "left of the bar";
    EXPECT_EQ(img->At(100, 413), (platform::Color{255, 255, 255, 255})) << "hit line";
    // The slider from 1100 to 1400: its bar spans y 212 - 400 = -188 .. 212.
    EXPECT_EQ(img->At(400, 100), (platform::Color{10, 200, 30, 255}));
    EXPECT_EQ(img->At(400, 220).a, 0);
    // A hit note is not drawn.
    bm.Notes[0].Hit = true;
    // When the same image is drawn again after the circle is marked hit, the circle's pixels come
    // out transparent.
    drawPlayfieldContent(d);
    EXPECT_EQ(img->At(100, 300).a, 0);
}

TEST_F(Drawn, TrainingGuideMarksTheNearestNote) {
    auto img = platform::Image::Create(512, 512);
    ASSERT_TRUE(img);
    // Training is on, with the cursor at x 250. The target is the note nearest in time: the
    // circle, 100 ms away.
    PlayfieldDraw d{*img, p, p, vis, 900, TimePoint{}, true, 250};
    drawPlayfieldContent(d);
    // Target: the circle at x 100 (100 ms away, the slider 200 ms).
    // Frame edges over the translucent fill, the fill alone inside.
    EXPECT_GT(img->At(81, 395).a, 200) << "left edge";
    EXPECT_EQ(img->At(100, 395).a, 70) << "inside";
    EXPECT_EQ(img->At(250, 386).a, 230) << "cursor marker";
    EXPECT_GT(img->At(103, 400).r, 200) << "first dash from the note";
    EXPECT_EQ(img->At(108, 400).r, 0) << "gap between dashes";
    EXPECT_GT(img->At(113, 400).r, 200) << "second dash";
    // At 1150 the circle is 150 ms past and outside its window, so the target moves to the slider,
    // index 1.
    long t = TrainingTarget(p, vis, 0, bm.Notes.size(), 1150);
    EXPECT_EQ(t, 1) << "the slider once the circle is past its window";
}

// Hovering sets the selection without acting, and a press over an item returns its action, the
// rectangle's bottom row included. A press between items does nothing, and the last hovered item
// stays selected.
TEST(PauseMenuClicks, HoverSelectsAndClickActs) {
    play::PlayState p;
    platform::Input in;
    in.mouseX = 640;
    in.mouseY = 380;  // over Restart
    EXPECT_EQ(updatePauseMenu(p, in, 1280, 720), PauseAction::None);
    EXPECT_EQ(p.pauseMenuSelection, 1);
    in.mousePressed[0] = true;
    EXPECT_EQ(updatePauseMenu(p, in, 1280, 720), PauseAction::Restart);
    in.mouseY = 514;  // the bottom edge of Back to Menu counts
    EXPECT_EQ(updatePauseMenu(p, in, 1280, 720), PauseAction::BackToMenu);
    in.mouseY = 286;
    EXPECT_EQ(updatePauseMenu(p, in, 1280, 720), PauseAction::Resume);
    in.mouseY = 335;  // between two items
    EXPECT_EQ(updatePauseMenu(p, in, 1280, 720), PauseAction::None);
    EXPECT_EQ(p.pauseMenuSelection, 0) << "the selection stays when the pointer leaves the items";
    in.mousePressed[0] = false;
    in.mouseY = 480;
    updatePauseMenu(p, in, 1280, 720);
    EXPECT_EQ(p.pauseMenuSelection, 2);
}

}  // namespace
}  // namespace qv::game
