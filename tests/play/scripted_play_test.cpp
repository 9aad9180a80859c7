// Small beatmaps played from input scripts through the same path as
// `quorvel-tool play`: judgements, points, combo, health, sliders, breaks,
// failing and autoplay.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "game/play/sim.h"
#include "play/map_builder.h"

namespace qv::play {
namespace {

using testing::MapSpec;

// One expected judgement. tick is when it is made and note is the index in the map. delta is the
// note time minus the press time, so an early press is positive and a miss counts back from its
// tick.
struct J {
    std::int64_t tick;
    std::size_t note;
    JudgeKind kind;
    std::int64_t delta;
    std::int64_t points;
};

struct Case {
    const char* name;
    MapSpec map;
    std::string inputs;
    std::vector<std::string> mods;
    std::vector<J> judgements;  // exactly these, in order
    // Extra checks on the result. When set with no judgements listed, the judgement list is not
    // compared.
    std::function<void(const SimResult&)> more = nullptr;
    int hitOffset = 0, setOffset = 0;
};

// A spec with only overall difficulty set, ready for chained notes.
MapSpec od(double v) {
    MapSpec m;
    m.od = v;
    return m;
}

// A script that fails to parse records a failure and plays with no inputs. An unknown mod id fails
// the expectation but still plays.
SimResult play(const Case& c) {
    auto events = ParseInputScript(c.inputs);
    EXPECT_TRUE(events.has_value()) << (events ? "" : events.error().what());
    SimOptions opts;
    opts.hitOffset = c.hitOffset;
    opts.setOffset = c.setOffset;
    EXPECT_TRUE(EnableMods(opts.mods, c.mods).has_value());
    auto bm = c.map.build();
    return RunPlay(bm, opts, events ? *events : std::vector<ScriptEvent>{});
}

std::vector<Case> cases() {
    return {
        {"a press 10 ms early is a Perfect worth 27", od(0).circle(1000), "990 K1 down\n995 K1 up",
         {}, {{990, 0, JudgePerfect, 10, 27}},
         [](const SimResult& r) {
             EXPECT_EQ(r.score, 27);
             EXPECT_EQ(r.combo, 1);
             // One Perfect alone is 100% accuracy. One Good alone is 50%.
             EXPECT_DOUBLE_EQ(r.accuracy, 100);
             EXPECT_EQ(r.ticks, 990 + 351);  // the 350-tick fade runs after the last judgement
         }},
        {"a press 50 ms late is a Good worth 17", od(0).circle(1000), "1050 K1 down", {},
         {{1050, 0, JudgeGood, -50, 17}},
         [](const SimResult& r) { EXPECT_DOUBLE_EQ(r.accuracy, 50); }},
        {"a press 100 ms off hits nothing; the circle is missed after its window", od(0).circle(1000),
         "900 K1 down", {}, {{1101, 0, JudgeMiss, -101, 0}},
         [](const SimResult& r) {
             EXPECT_EQ(r.K1Count, 1);
             // Health starts at 1, and this one miss takes it to 0.9.
             EXPECT_NEAR(r.hp, 0.9, 1e-12);
         }},
        {"the window is narrower at OD 8: 40 ms late is Good worth 17", od(8).circle(1000), "1040 K2 down", {},
         {{1040, 0, JudgeGood, -40, 17}}},
        {"the tenth Perfect of a combo scores 300",
         [] {
             MapSpec m = od(0);
             for (int i = 0; i < 10; ++i) m.circle(1000 + 200 * i);
             return m;
         }(),
         [] {
             std::string s;
             // Each circle is pressed on time and released 50 ms later, well before the next one
             // 200 ms on.
             for (int i = 0; i < 10; ++i) s += fmt::format("{} K1 down\n{} K1 up\n", 1000 + 200 * i, 1050 + 200 * i);
             return s;
         }(),
         {}, {},
         [](const SimResult& r) {
             // On time, points grow with the combo, 30 times its length. The ninth is 270, the
             // tenth 300, and the total is 30·(1+…+10) = 30·55 = 1650.
             ASSERT_EQ(r.judgements.size(), 10u);
             EXPECT_EQ(r.judgements[8].points, 270);
             EXPECT_EQ(r.judgements[9].points, 300);
             EXPECT_EQ(r.score, 30 * 55);
             EXPECT_EQ(r.maxCombo, 10);
         }},
        {"a circle 40 px from the cursor is under it", od(0).circle(1000, 296), "1000 K1 down", {},
         {{1000, 0, JudgePerfect, 0, 30}}},
        {"a circle 41 px from the cursor is not", od(0).circle(1000, 297), "1000 K1 down", {},
         {{1101, 0, JudgeMiss, -101, 0}}},
        {"No Aim hits it anyway", od(0).circle(1000, 297), "1000 K1 down", {"NA"},
         {{1000, 0, JudgePerfect, 0, 30}}},
        {"the cursor follows the script", od(0).circle(1000, 100), "500 cursor 130.5\n1000 K1 down", {},
         {{1000, 0, JudgePerfect, 0, 30}}},
        {"two circles at one time: one press hits only the first", od(0).circle(1000).circle(1000),
         "1000 K1 down\n1001 K1 up\n1002 K1 down", {},
         {{1000, 0, JudgePerfect, 0, 30}, {1002, 1, JudgePerfect, -2, 59}}},
        {"K1 and K2 in one tick are two presses, each judged", od(0).circle(1000).circle(1000),
         "1000 K1 down\n1000 K2 down", {},
         {{1000, 0, JudgePerfect, 0, 30}, {1000, 1, JudgePerfect, 0, 60}},
         [](const SimResult& r) {
             // Each key is counted once for its one press.
             EXPECT_EQ(r.K1Count, 1);
             EXPECT_EQ(r.K2Count, 1);
         }},
        {"the same key twice in one millisecond is two presses, each judged", od(0).circle(1000).circle(1000),
         "1000 K1 down\n1000 K1 up\n1000 K1 down", {},
         {{1000, 0, JudgePerfect, 0, 30}, {1000, 1, JudgePerfect, 0, 60}},
         [](const SimResult& r) { EXPECT_EQ(r.K1Count, 2); }},
        {"K1 then K2 a millisecond apart hit two notes, as in one millisecond", od(0).circle(1000).circle(1000),
         "1000 K1 down\n1001 K2 down", {},
         {{1000, 0, JudgePerfect, 0, 30}, {1001, 1, JudgePerfect, -1, 59}}},
        {"the nearest note in time wins, even a later one", od(0).circle(1000).circle(1060), "1040 K1 down", {},
         {{1040, 1, JudgePerfect, 20, 25}, {1101, 0, JudgeMiss, -101, 0}}},
        {"a press and release in one tick still presses", od(0).circle(1000), "1000 K1 down\n1000 K1 up", {},
         {{1000, 0, JudgePerfect, 0, 30}}},
        {"the offsets move the judgement clock", od(0).circle(1000), "980 K1 down", {},
         {{980, 0, JudgePerfect, 0, 30}}, nullptr, 15, 5},
        {"a break suspends circle misses but not slider misses",
         od(0).brk(1000, 3000).slider(1200, 140, 1).circle(1500), "", {},
         {{1300, 0, JudgeMiss, 0, 0}, {3001, 1, JudgeMiss, -1501, 0}}},
        {"eleven misses take the health to 0 and fail the play",
         [] {
             MapSpec m = od(0);
             // Circles 100 ms apart mean the eleventh is at 2000 and is missed at tick 2101.
             for (int i = 0; i < 11; ++i) m.circle(1000 + 100 * i);
             return m;
         }(),
         "", {}, {},
         [](const SimResult& r) {
             // With no presses every circle is missed, so accuracy is 0 and nothing scores.
             EXPECT_TRUE(r.failed);
             EXPECT_EQ(r.miss, 11);
             EXPECT_EQ(r.ticks, 2102);  // the fail test's tick is the last
             EXPECT_EQ(r.hp, 0);
             EXPECT_EQ(r.accuracy, 0);
         }},
        {"No Fail plays on at zero health",
         [] {
             MapSpec m = od(0);
             for (int i = 0; i < 11; ++i) m.circle(1000 + 100 * i);
             return m;
         }(),
         "", {"NF"}, {},
         [](const SimResult& r) {
             EXPECT_FALSE(r.failed);
             // With No Fail the last miss at 2101 is followed by the full 351-tick fade.
             EXPECT_EQ(r.ticks, 2101 + 351);
             EXPECT_EQ(r.hp, 0);
         }},
        {"a slider held past its end is a flat 300 Perfect", od(8).slider(1000, 140, 2),
         "990 K1 down\n1300 K1 up", {}, {{1200, 0, JudgePerfect, 0, 300}},
         [](const SimResult& r) {
             // The slider's 300 does not grow with combo, and health stays at its full 1.
             EXPECT_EQ(r.score, 300);
             EXPECT_EQ(r.hp, 1);
         }},
        {"a slider let go early is missed at its end", od(8).slider(1000, 140, 2), "990 K1 down\n1100 K1 up", {},
         {{1200, 0, JudgeMiss, 0, 0}}},
        {"pressing again after the head window does not take the slider back", od(8).slider(1000, 140, 2),
         "990 K1 down\n1100 K1 up\n1150 K1 down\n1300 K1 up", {}, {{1200, 0, JudgeMiss, 0, 0}},
         [](const SimResult& r) { EXPECT_EQ(r.K1Count, 2); }},
        {"the other key keeps a hold it did not start", od(8).slider(1000, 140, 2),
         "990 K1 down\n1050 K2 down\n1060 K1 up\n1300 K2 up", {}, {{1200, 0, JudgePerfect, 0, 300}}},
        {"a slider of length 100 over one span ends 71 ms after its head", od(8).slider(1000, 100, 1),
         "1000 K1 down", {}, {{1071, 0, JudgePerfect, 0, 300}}},
        {"a slider of length 0 is judged at its head", od(8).slider(1000, 0, 1), "980 K1 down", {},
         {{1000, 0, JudgePerfect, 0, 300}}},
        {"a slider never pressed is missed at its end", od(0).slider(1000, 140, 1), "", {},
         {{1100, 0, JudgeMiss, 0, 0}}},
        {"autoplay alternates the keys on close circles", od(0).circle(1000).circle(1200).circle(1400),
         "1100 K2 down\n1101 K2 up", {"AUTO"},
         {{1000, 0, JudgePerfect, 0, 30}, {1200, 1, JudgePerfect, 0, 60}, {1400, 2, JudgePerfect, 0, 90}},
         [](const SimResult& r) {
             // The middle circle, 200 ms after the first, gets K2. The script's own press at 1100
             // is left out of the count.
             EXPECT_EQ(r.K1Count, 2);
             EXPECT_EQ(r.K2Count, 1);  // the real K2 press does not count
         }},
        {"autoplay uses K1 for circles far apart", od(0).circle(1000).circle(2000), "", {"AUTO"},
         {{1000, 0, JudgePerfect, 0, 30}, {2000, 1, JudgePerfect, 0, 60}},
         [](const SimResult& r) {
             // At 1000 ms apart both circles get K1.
             EXPECT_EQ(r.K1Count, 2);
             EXPECT_EQ(r.K2Count, 0);
         }},
        {"autoplay holds a slider and misses a circle under it", od(0).slider(1000, 1400, 1).circle(1500), "",
         {"AUTO"}, {{1601, 1, JudgeMiss, -101, 0}, {2000, 0, JudgePerfect, 0, 300}},
         [](const SimResult& r) { EXPECT_EQ(r.K1Count, 1); }},
        {"No Aim before Autoplay in the list wins when both are on", od(0).circle(1000), "", {"NA", "AUTO"},
         {{1101, 0, JudgeMiss, -101, 0}}},
        {"max combo catches up one step per tick, through the fade",
         od(0).circle(1000).circle(1000).circle(1000), "", {"AUTO"},
         {{1000, 0, JudgePerfect, 0, 30}, {1000, 1, JudgePerfect, 0, 60}, {1000, 2, JudgePerfect, 0, 90}},
         [](const SimResult& r) {
             // All three circles are judged in tick 1000, but max combo rises one per tick, so it
             // reaches 3 only in the fade. That gives 1000 + 351 ticks.
             EXPECT_EQ(r.maxCombo, 3);
             EXPECT_EQ(r.ticks, 1351);
         }},
        {"an empty beatmap ends at once", MapSpec{}, "", {}, {},
         [](const SimResult& r) {
             // With nothing to judge only the fade runs, and accuracy with no judgements is 0.
             EXPECT_EQ(r.ticks, 351);
             EXPECT_EQ(r.accuracy, 0);
         }},
    };
}

class ScriptedPlay : public ::testing::TestWithParam<Case> {};

TEST_P(ScriptedPlay, Plays) {
    const Case& c = GetParam();
    SimResult r = play(c);
    // The per-judgement comparison is skipped only when a case lists none but has its own checks.
    if (!c.judgements.empty() || !c.more) {
        ASSERT_EQ(r.judgements.size(), c.judgements.size());
        for (std::size_t i = 0; i < c.judgements.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(r.judgements[i].tick, c.judgements[i].tick);
            EXPECT_EQ(r.judgements[i].note, c.judgements[i].note);
            EXPECT_EQ(r.judgements[i].kind, c.judgements[i].kind);
            EXPECT_EQ(r.judgements[i].delta, c.judgements[i].delta);
            EXPECT_EQ(r.judgements[i].points, c.judgements[i].points);
        }
    }
    // The totals always agree with the judgements.
    std::int64_t points = 0;
    int counts[3] = {0, 0, 0};
    for (const auto& j : r.judgements) {
        points += j.points;
        ++counts[j.kind];
    }
    EXPECT_EQ(r.score, points);
    EXPECT_EQ(r.perfect, counts[JudgePerfect]);
    EXPECT_EQ(r.good, counts[JudgeGood]);
    EXPECT_EQ(r.miss, counts[JudgeMiss]);
    if (c.more) c.more(r);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScriptedPlay, ::testing::ValuesIn(cases()), [](const auto& info) {
    std::string n;
    // gtest test names allow only letters, digits and underscores, so every other character of the
    // case name becomes an underscore.
    for (const char* p = info.param.name; *p; ++p) n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
});

TEST(InputScript, RejectsBadLines) {
    // Bad lines cover a time that is no number, a negative time, an unknown key, an unknown
    // action, a cursor without x, a cursor x of nan, and an extra field.
    for (const char* bad : {"x K1 down", "-5 K1 down", "10 K3 down", "10 K1 press", "10 cursor", "10 cursor nan",
                            "10 cursor 5 6"}) {
        SCOPED_TRACE(bad);
        auto r = ParseInputScript(std::string("0 K1 down\n") + bad + "\n");
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().what().find("line 2"), std::string::npos) << r.error().what();
    }
}

TEST(InputScript, SortsByTimeKeepingLineOrder) {
    // Comment and blank lines are skipped and leading spaces allowed. Events are ordered by time,
    // and the two at 20 ms keep their line order, K1 up before K2 down.
    auto r = ParseInputScript("# keys\n20 K1 up\n\n10 K1 down\n20 K2 down\n 5 cursor 40\n");
    ASSERT_TRUE(r.has_value());
    ASSERT_EQ(r->size(), 4u);
    EXPECT_EQ((*r)[0].kind, ScriptEvent::Kind::Cursor);
    EXPECT_EQ((*r)[1].kind, ScriptEvent::Kind::K1Down);
    EXPECT_EQ((*r)[2].kind, ScriptEvent::Kind::K1Up);
    EXPECT_EQ((*r)[3].kind, ScriptEvent::Kind::K2Down);
}

TEST(Mods, UnknownIdIsAnError) {
    auto mods = DefaultMods();
    std::vector<std::string> ids{"NF", "HD"};
    // One unknown id among known ones makes the whole call fail.
    EXPECT_FALSE(EnableMods(mods, ids).has_value());
}

}  // namespace
}  // namespace qv::play
