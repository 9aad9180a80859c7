// Recordings of plays: the file format (every field back as written, and
// damaged or foreign files refused with the reason), and exactness: a play
// judged live on a clock that stalls, repeats and steps back, with presses
// taken up late, paused, failed or abandoned, judged again from its file
// gives the same judgements, counts and score.
#include <gtest/gtest.h>

#include <random>

#include "audio/streamer.h"
#include "game/play/clock.h"
#include "game/play/replay.h"
#include "game/play/sim.h"
#include "game/play/start.h"
#include "game/play/tick.h"
#include "play/map_builder.h"

namespace qv::play {
namespace {

using namespace std::chrono_literals;
using testing::MapSpec;

// Builds a replay that tests the format's edge cases. It has a player name with a newline, song
// times before zero, and a cursor x of 0.1 + 0.2, which has no short decimal form. Two events sit
// at step 1000, and the second is marked as run 1 of that step.
Replay sampleReplay() {
    Replay r;
    ReplayHeader& h = r.header;
    h.beatmapMD5 = "0123456789abcdef0123456789abcdef";
    h.beatmapFile = "Artist - Title (Mapper) [Hard].osu";
    h.player = "Ann\nEve";  // a name cannot break the line
    h.mods = {"NF", "TR"};
    h.hitOffset = -12;
    h.setOffset = 7;
    h.score = 123456;
    h.maxCombo = 77;
    h.combo = 3;
    h.perfect = 70;
    h.good = 6;
    h.miss = 2;
    // The value 73/78 of 100 does not end in decimal, so checking it back exactly shows the text
    // keeps every bit of the double.
    h.accuracy = 100.0 * 73 / 78;
    h.failed = true;
    h.playedAt = "2026-01-31T09:05:07.25+01:00";
    h.firstStep = 0;
    h.endStep = 5000;
    // Each event holds the song time in microseconds, the step it was taken up at, the kind, and
    // for a cursor its x. A trailing 1 marks a further run of the same step.
    r.events = {{-500, 0, InputEvent::Cursor, 0.1 + 0.2},
                {-250, 0, InputEvent::K1Down},
                {999'001, 1000, InputEvent::K2Down},
                {1'000'000, 1000, InputEvent::K2Up},
                {1'000'400, 1000, InputEvent::Cursor, 17.25, 1},  // a further run of step 1000
                {1'200'500, 1210, InputEvent::K1Up},
                {1'300'000, 1300, InputEvent::Cursor, 511.999}};
    return r;
}

TEST(ReplayFormat, ReadsBackWhatItWrites) {
    const Replay r = sampleReplay();
    const std::string text = FormatReplay(r);
    // The expected lines show the layout. The time is in ms with three decimals, then the key and
    // direction. A step follows as @n where one is written, and a further run adds +n.
    EXPECT_NE(text.find("player Ann Eve\n"), std::string::npos);
    EXPECT_NE(text.find("1200.500 K1 up @1210\n"), std::string::npos);
    EXPECT_NE(text.find("-0.250 K1 down\n"), std::string::npos);
    EXPECT_NE(text.find("1000.400 cursor 17.25 @1000+1\n"), std::string::npos);
    // A failed parse carries an error whose what() text explains the failure, printed here if the
    // round trip breaks.
    auto back = ParseReplay(text);
    ASSERT_TRUE(back.has_value()) << back.error().what();
    const ReplayHeader& a = r.header;
    const ReplayHeader& b = back->header;
    EXPECT_EQ(b.beatmapMD5, a.beatmapMD5);
    EXPECT_EQ(b.beatmapFile, a.beatmapFile);
    EXPECT_EQ(b.player, "Ann Eve");
    EXPECT_EQ(b.mods, a.mods);
    EXPECT_EQ(b.hitOffset, a.hitOffset);
    EXPECT_EQ(b.setOffset, a.setOffset);
    EXPECT_EQ(b.score, a.score);
    EXPECT_EQ(b.maxCombo, a.maxCombo);
    EXPECT_EQ(b.combo, a.combo);
    EXPECT_EQ(b.perfect, a.perfect);
    EXPECT_EQ(b.good, a.good);
    EXPECT_EQ(b.miss, a.miss);
    EXPECT_EQ(b.accuracy, a.accuracy);  // exactly
    EXPECT_EQ(b.failed, a.failed);
    EXPECT_EQ(b.playedAt, a.playedAt);
    EXPECT_EQ(b.firstStep, a.firstStep);
    EXPECT_EQ(b.endStep, a.endStep);
    // Events must come back in the same order and agree in every field, including the run number.
    ASSERT_EQ(back->events.size(), r.events.size());
    for (std::size_t i = 0; i < r.events.size(); ++i) {
        EXPECT_EQ(back->events[i].us, r.events[i].us) << i;
        EXPECT_EQ(back->events[i].step, r.events[i].step) << i;
        EXPECT_EQ(back->events[i].kind, r.events[i].kind) << i;
        EXPECT_EQ(back->events[i].x, r.events[i].x) << i;  // exactly
        EXPECT_EQ(back->events[i].rerun, r.events[i].rerun) << i;
    }
}

// Song times are text in milliseconds with zero to three decimals, read as whole microseconds.
// "1000.5" gives 1'000'500 because one decimal is tenths of a ms. A dot needs digits on both
// sides, and a value whose microseconds would not fit in 64 bits gives no value.
TEST(ReplayFormat, SongTimes) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> us;
    } cases[] = {
        {"0", 0},          {"1000", 1'000'000}, {"1000.5", 1'000'500}, {"1000.250", 1'000'250},
        {"-0.500", -500},  {"12.", {}},         {".5", {}},            {"1.2345", {}},
        {"1e3", {}},       {"", {}},            {"--1", {}},           {"99999999999999999", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseSongUs(c.text), c.us) << c.text;
    // Formatting always writes three decimals and a leading 0 below one ms, so 7 us becomes
    // "0.007" and -500 us becomes "-0.500".
    EXPECT_EQ(FormatSongUs(1'000'250), "1000.250");
    EXPECT_EQ(FormatSongUs(-500), "-0.500");
    EXPECT_EQ(FormatSongUs(7), "0.007");
}

// Each damage to a good file is refused, and the message says what is wrong.
TEST(ReplayFormat, RefusesDamagedAndForeignFiles) {
    // Every case starts from this well-formed text and changes one piece of it.
    const std::string good = FormatReplay(sampleReplay());
    // Replaces only the first match. If the pattern is not found, the EXPECT_NE reports it, and
    // the text is returned undamaged, which the parse check then also flags.
    auto replace = [&](std::string_view from, std::string_view to) {
        std::string s = good;
        auto at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) s.replace(at, from.size(), to);
        return s;
    };
    // Each case holds a name for the report, the damaged text, and a fragment the error message
    // must contain. The header cut at its blank line loses the end of the header. Removing one
    // input line leaves fewer lines than the header's count of 7.
    struct Case {
        const char* name;
        std::string text;
        const char* message;
    } cases[] = {
        {"empty", "", "not a Quorvel replay"},
        {"another file", "osu file format v14\n", "not a Quorvel replay"},
        {"an old format version", replace("quorvel-replay 1", "quorvel-replay 0"), "version 0 is not supported"},
        {"a newer format version", replace("quorvel-replay 1", "quorvel-replay 2"), "version 2 is not supported"},
        {"no MD5", replace("beatmap_md5 0123456789abcdef0123456789abcdef\n", ""), "no beatmap_md5"},
        {"a short MD5", replace("beatmap_md5 0123456789abcdef0123456789abcdef", "beatmap_md5 0123"), "bad beatmap_md5"},
        {"a score that is no number", replace("score 123456", "score lots"), "bad score"},
        {"an Autoplay play", replace("mods NF,TR", "mods NF,AUTO"), "bad mods"},
        {"a header without its end", good.substr(0, good.find("\n\n")), "does not end"},
        {"an input line of another kind", replace("1000.000 K2 up", "1000.000 K3 up"), "line"},
        {"a time with four decimals", replace("1000.000 K2 up", "1000.0001 K2 up"), "not a song time"},
        {"inputs out of order", replace("1300.000 cursor", "100.000 cursor"), "out of order"},
        {"a step before the input's time", replace("@1210", "@1100"), "not a step"},
        {"a further run numbered 0", replace("@1000+1", "@1000+0"), "not a step"},
        {"runs of a step out of order", replace("1000.000 K2 up", "1000.000 K2 up @1000+2"), "out of order"},
        {"an input missing", replace("-0.250 K1 down\n", ""), "counts 7 inputs"},
        {"end before start", replace("end_step 5000", "end_step -1"), "before first_step"},
    };
    // Messages are matched by substring, so the wording around the named fragment can change
    // freely.
    for (const auto& c : cases) {
        auto r = ParseReplay(c.text);
        ASSERT_FALSE(r.has_value()) << c.name;
        EXPECT_NE(r.error().what().find(c.message), std::string::npos) << c.name << ": " << r.error().what();
    }
    // A good file also has to belong to the beatmap being judged. A different MD5 is refused as
    // another difficulty.
    auto r = ParseReplay(good);
    ASSERT_TRUE(r.has_value());
    EXPECT_TRUE(CheckReplayBeatmap(*r, "0123456789abcdef0123456789abcdef").has_value());
    auto other = CheckReplayBeatmap(*r, "ffffffffffffffffffffffffffffffff");
    ASSERT_FALSE(other.has_value());
    EXPECT_NE(other.error().what().find("another difficulty"), std::string::npos);
}

// The name is the UTC time as a compact timestamp ending in Z, then a dash, the beatmap MD5, and
// the .qvr extension.
TEST(ReplayFormat, FileNameFromTheUTCTimeAndTheMD5) {
    EXPECT_EQ(ReplayFileName(1769850307, "0123456789abcdef0123456789abcdef"),
              "20260131T090507Z-0123456789abcdef0123456789abcdef.qvr");
}

// ---- exactness ----

beatmap::Beatmap randomMap(std::mt19937& rng) {
    // Overall difficulty is 0–10 and circle size 0–6, with 80–199 notes starting after 400 ms.
    MapSpec m;
    m.od = double(rng() % 11);
    m.cs = double(rng() % 7);
    std::int64_t t = 400;
    const int n = 80 + int(rng() % 120);
    for (int i = 0; i < n; ++i) {
        // One note in eight lands at exactly the previous note's time. The others come 60–459 ms
        // later.
        t += (rng() % 8 == 0) ? 0 : 60 + std::int64_t(rng() % 400);
        // The x range is 64–447.
        const int x = 64 + int(rng() % 384);
        // One note in five is a slider of length 50–349 over 1 or 2 spans.
        if (rng() % 5 == 0) m.slider(t, double(50 + rng() % 300), 1 + int(rng() % 2), x);
        else m.circle(t, x);
    }
    // Half the maps get a 1500 ms break starting at half the last note's time, which may fall
    // among notes.
    if (rng() % 2) m.brk(t / 2, t / 2 + 1500);
    return m.build();
}

// Holds what a live play leaves behind: whether it failed, the judgements in the order they were
// made, and the recording captured at the end.
struct Live {
    bool failed = false;
    std::vector<JudgementRecord> log;
    Replay replay;
};

// Abandon lets the paused player leave with backspace. Finish never presses it.
enum class Ending { Finish, Abandon };

// A live play on an irregular clock; its recording as the game captures it.
Live playLive(beatmap::Beatmap& bm, std::mt19937& rng, std::vector<ModOption> mods, int hitOffset, int setOffset,
              Ending ending) {
    PlayState p;
    Live live;
    beginStart(p);
    setCurrentBeatmap(p, bm);
    const TimePoint t0 = TimePoint(1h);
    StartParams params{"m.osu", setOffset, 60, mods, t0};
    EXPECT_TRUE(startPlay(p, {std::make_shared<audio::Silence>(-1), 44100}, nullptr, params).has_value());
    // Each judgement made while ticking is appended to live.log. This is the reference the
    // re-judged file must match.
    p.judgementLog = &live.log;

    std::uniform_int_distribution<int> pct(0, 99);
    // track is the audio position in ms, forced onto the tracker each unpaused tick. Each loop
    // pass is one ms of wall time after t0.
    std::int64_t track = 0;
    bool k1 = false, k2 = false, paused = false;
    double cursor = 256;
    const std::int64_t lastNote = bm.Notes.back().Time + 3000;
    std::int64_t fadeLeft = -1;
    for (std::int64_t tick = 0; tick < 2'000'000; ++tick) {
        const TimePoint now = t0 + std::chrono::milliseconds(tick);
        TickInput in;
        std::vector<KeyPress> keys;
        int r = pct(rng);
        if (paused) {
            // While paused, each tick resumes with a 2% chance. Under Abandon each tick also
            // presses backspace with a 1% chance, which is what ends the loop through out.left.
            in.escape = pct(rng) < 2;  // resume after a while
            if (ending == Ending::Abandon && pct(rng) < 1) in.backspace = true;
        } else {
            // Mostly one ms per tick; a stall, a repeat, a step back now and then.
            track += r < 2 ? 2 + pct(rng) % 40 : r < 5 ? 0 : r < 6 ? -(pct(rng) % 15) : 1;
            // A step back near the start cannot take the position below zero.
            track = std::max<std::int64_t>(track, 0);
            // A pause is tried only after 2000 ms of song, with a 1 in 100 times 20 in 100 chance,
            // so 0.2% per tick.
            in.escape = track > 2000 && pct(rng) == 0 && pct(rng) < 20;
            // One press attempt per tick, or two 20% of the time. Each attempt toggles a key with
            // a 4% chance, and the key's new state is the press's direction.
            for (int i = 0; i < 1 + (pct(rng) < 20); ++i) {
                if (pct(rng) >= 4) continue;
                bool& k = pct(rng) < 50 ? k1 : k2;
                k = !k;
                // When it happened: within the last ms, sometimes a few ms late.
                auto ago = std::chrono::microseconds(pct(rng) < 10 ? 1000 + pct(rng) * 50 : pct(rng) * 10);
                keys.push_back({&k == &k1 ? 1 : 2, now - ago, k});
            }
            // Two presses in one tick can get out-of-order timestamps from their random delays, so
            // they are passed in time order.
            std::sort(keys.begin(), keys.end(), [](auto& a, auto& b) { return a.time < b.time; });
            // On 30% of ticks the cursor moves by −185 to +181.3 px and is kept within 0–512.
            if (pct(rng) < 30) cursor = std::clamp(cursor + (pct(rng) - 50) * 3.7, 0.0, 512.0);
        }
        in.presses = keys;
        // The pressed flags are set only by a down in this tick. A release alone leaves them
        // false.
        for (const KeyPress& k : keys) (k.key == 1 ? in.k1Pressed : in.k2Pressed) |= k.down;
        in.k1Held = k1;
        in.k2Held = k2;
        in.cursorX = cursor;

        TickContext ctx;
        ctx.now = now;
        ctx.mods = mods;
        ctx.hitOffset = hitOffset;
        ctx.setOffset = setOffset;
        ctx.backgroundDim = 60;
        ctx.fadeActive = fadeLeft >= 0;
        // While paused the tracker is not forced, and track is not advanced either.
        if (!paused) p.tracker->ForceMs(track);
        TickOutcome out = updatePlaying(p, in, ctx);
        paused = p.paused;
        // A failed play stops at once, with no fade.
        if (out.failed) {
            live.failed = true;
            break;
        }
        if (out.left) break;
        // The fade counts down from 350. The loop breaks on the tick that sees 0, so the ending
        // tick and 350 more run, 351 in all.
        if (out.ended && fadeLeft < 0) fadeLeft = 350;
        if (fadeLeft >= 0 && fadeLeft-- == 0) break;
        // Checked each tick, so a clock that never reaches the end is reported rather than
        // spinning to two million ticks silently.
        EXPECT_LT(track, lastNote + 10'000) << "the play did not end";
    }
    // Detached once ticking stops, so p holds no pointer into live when live is returned.
    p.judgementLog = nullptr;
    live.replay = CaptureReplay(p, mods, hitOffset, setOffset, live.failed);
    // Gives the header the 32-character MD5 the parser requires. The test re-judges against bm
    // directly.
    live.replay.header.beatmapMD5 = std::string(32, 'a');
    // What the results screen shows.
    EXPECT_EQ(live.replay.header.score, p.score);
    EXPECT_EQ(live.replay.header.maxCombo, p.maxCombo);
    return live;
}

class ReplayExact : public ::testing::TestWithParam<int> {};

TEST_P(ReplayExact, JudgingTheFileAgainGivesThePlay) {
    // The seed fixes everything: the map, the mods, the offsets, the ending and every random draw
    // of the live play.
    const int seed = GetParam();
    std::mt19937 rng(seed);
    beatmap::Beatmap bm = randomMap(rng);
    auto mods = DefaultMods();
    (void)EnableMods(mods, std::vector<std::string>(seed % 3 == 0 ? 0 : 1, "NF"));  // a third may fail
    // Seeds 1, 5, 9, 13 and 17 also turn on No Aim.
    if (seed % 4 == 1) (void)EnableMods(mods, std::vector<std::string>{"NA"});
    // Odd seeds use hit offset 15, and multiples of 5 use set offset −8 instead of 3.
    const int hitOffset = seed % 2 ? 15 : 0, setOffset = seed % 5 == 0 ? -8 : 3;
    // Seeds 5, 11 and 17 are abandoned from the pause menu.
    const Ending ending = seed % 6 == 5 ? Ending::Abandon : Ending::Finish;
    Live live = playLive(bm, rng, mods, hitOffset, setOffset, ending);
    ASSERT_FALSE(live.log.empty());

    // The recording goes through text first, so the file alone must carry all that re-judging
    // needs.
    auto parsed = ParseReplay(FormatReplay(live.replay));
    ASSERT_TRUE(parsed.has_value()) << parsed.error().what();
    // Judges again from the beatmap and the parsed file only, with no clock or live state.
    SimResult again = RunReplay(bm, *parsed);
    const ReplayHeader& h = live.replay.header;
    EXPECT_EQ(again.failed, live.failed);
    EXPECT_EQ(again.score, h.score);
    EXPECT_EQ(again.maxCombo, h.maxCombo);
    EXPECT_EQ(again.combo, h.combo);
    EXPECT_EQ(again.perfect, h.perfect);
    EXPECT_EQ(again.good, h.good);
    EXPECT_EQ(again.miss, h.miss);
    // Accuracy must match exactly, as the same double, not merely close.
    EXPECT_EQ(again.accuracy, h.accuracy);
    // Re-judging must reproduce the same judgements in the same order, with the same note, kind,
    // delta and points.
    ASSERT_EQ(again.judgements.size(), live.log.size());
    for (std::size_t i = 0; i < live.log.size(); ++i) {
        EXPECT_EQ(again.judgements[i].note, live.log[i].note) << i;
        EXPECT_EQ(again.judgements[i].kind, live.log[i].j.Kind) << i;
        EXPECT_EQ(again.judgements[i].delta, live.log[i].j.DeltaMs) << i;
        EXPECT_EQ(again.judgements[i].points, live.log[i].j.Points) << i;
    }
}

// Range excludes its end, so this runs seeds 1 through 18.
INSTANTIATE_TEST_SUITE_P(Seeds, ReplayExact, ::testing::Range(1, 19));

// The tool's vocabulary: a script with fractional times plays as the same
// presses recorded would.
TEST(ReplayScript, FractionalTimesBelongToTheNextTick) {
    auto bm = MapSpec{}.circle(1000).circle(1400).build();
    auto events = ParseInputScript("999.600 K1 down\n1000.100 K1 up\n1399.4 K2 down\n1399.9 K2 up\n");
    ASSERT_TRUE(events.has_value()) << events.error().what();
    // SimOptions{} means no mods and zero offsets.
    SimResult r = RunPlay(bm, SimOptions{}, *events);
    ASSERT_EQ(r.judgements.size(), 2u);
    // Both presses are taken up at the next whole tick, 1000 and 1400. The delta is the note time
    // minus the judged time.
    EXPECT_EQ(r.judgements[0].tick, 1000);
    EXPECT_EQ(r.judgements[0].delta, 0);  // 999.6 is judged at 1000
    EXPECT_EQ(r.judgements[1].tick, 1400);
    EXPECT_EQ(r.judgements[1].delta, 1);  // 1399.4 is judged at 1399
}

}  // namespace
}  // namespace qv::play
