// The passes walk indexes instead of the whole note list. Here the same
// plays run side by side against a plain reading of the rules (every pass
// scans every note in order, every ms of clock is a step) on random
// beatmaps, random input and a clock that stalls and steps back: every tick
// must leave the same state.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "game/play/autoplay.h"
#include "game/play/clock.h"
#include "game/play/judge.h"
#include "game/play/sliders.h"
#include "game/play/start.h"
#include "game/play/tick.h"

namespace qv::play {
namespace {

using namespace std::chrono_literals;

// ---- the rules read literally: full scans in beatmap order ----

void refSliderPerfect(PlayState& p, std::size_t i, TimePoint now) {
    // Scores a slider end as Perfect: one more combo, a flat 300 points rather than hitPoints,
    // +0.05 hp, a log entry with delta 0 and a 300 ms hold effect at the slider's X. refEnd uses
    // it both for a held slider released within hitPerfect and for an autoplay hold.
    p.comboCount += 1;
    p.comboAnimScale = 1.5;
    p.score += 300;
    p.feedbackText = "Perfect!";
    p.hitPerfectCount += 1;
    addHp(p, 0.05);
    p.feedbackTime = now;
    pushJudgement(p, i, {JudgePerfect, 0, 300, now});
    p.SliderHoldEffects.push_back({double(p.beatmap->Notes[i].X), now, 300ms, {}});
}

// At step t, autoplay first grabs every unjudged, inactive slider whose span [Time, end) holds t
// as a K1 tap and stretches the hold to the latest such end. For example, sliders ending at 2000
// and 1800, both grabbed, leave autoHoldUntilMs at 2000.
void refAutoplay(PlayState& p, std::int64_t t, const TickContext& ctx) {
    auto& notes = p.beatmap->Notes;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        auto& n = notes[i];
        std::int64_t e = sliderEndTime(n);
        if (!n.IsSlider || n.Hit || n.IsActive || !(n.Time <= t && t < e)) continue;
        n.IsActive = true;
        // 250 is set only while no threshold is set, so a value given at start stays.
        if (p.autoAltThreshMs == 0) p.autoAltThreshMs = 250;
        p.K1Count += 1;
        p.K1Anim = 1;
        p.autoLastTapMs = n.Time;
        p.autoHoldUntilMs = std::max(p.autoHoldUntilMs, e);
    }
    // Sliders are still grabbed inside a break; only circle taps stop there.
    if (p.inBreak) return;
    // Each unjudged circle whose time has come is tapped in beatmap order, so circles that share a
    // time are all taken at the same step.
    for (std::size_t i = 0; i < notes.size(); ++i)
        if (!notes[i].Hit && !notes[i].IsSlider && t >= notes[i].Time) autoPerfectTap(p, i, t, ctx);
}

// A press at judged time t goes to the note nearest in time. That note must be unjudged, must not
// be a held slider and must lie strictly within hitGood; without NA it must also be within half a
// note width of the cursor.
void refHit(PlayState& p, double x, std::int64_t t, const TickContext& ctx) {
    auto& notes = p.beatmap->Notes;
    std::size_t best = notes.size();
    std::int64_t bestD = 0;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const auto& n = notes[i];
        std::int64_t d = std::abs(n.Time - t);
        if (n.Hit || (n.IsSlider && n.IsActive) || d >= p.hitGood) continue;
        if (!p.naEnabled && std::abs(double(n.X) - x) > p.noteSize / 2) continue;
        // Only a strictly smaller distance replaces the pick, so on a tie the earlier note in
        // beatmap order wins: two circles at 1000 pressed at 1010 both give 10, and the first is
        // taken.
        if (best == notes.size() || d < bestD) best = i, bestD = d;
    }
    if (best == notes.size()) return;
    // A slider start is only grabbed here, and refEnd judges it at the slider's end. A circle gets
    // the signed delta Time - t, which is positive when the press is early.
    if (notes[best].IsSlider) notes[best].IsActive = true;
    else judgeCircle(p, best, notes[best].Time - t, bestD, false, ctx.now);
}

// With no key held, every held slider is let go and gets a hold effect but stays unjudged, so
// refEnd later counts it as a miss. Under autoplay the grip lasts while autoHoldUntilMs has not
// fallen behind currentMs.
void refRelease(PlayState& p, bool held, const TickContext& ctx) {
    for (auto& n : p.beatmap->Notes) {
        if (!n.IsSlider || !n.IsActive) continue;
        if (held || (p.autoPlayEnabled && p.autoHoldUntilMs >= p.currentMs)) continue;
        n.IsActive = false;
        p.SliderHoldEffects.push_back({double(n.X), ctx.now, 300ms, {}});
    }
}

void refMiss(PlayState& p, const TickContext& ctx) {
    auto& notes = p.beatmap->Notes;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        auto& n = notes[i];
        // A circle is missed at the first step where Time + hitGood < currentMs: with Time 1000
        // and hitGood 100 that is step 1101. Nothing is missed inside a break.
        if (n.Hit || n.IsSlider || p.inBreak || !(n.Time + p.hitGood < p.currentMs)) continue;
        markHit(p, i);
        judgeMiss(p, i, n.Time - p.currentMs, ctx);
    }
}

// Judges each unjudged slider once its end e is reached, marking it first so it is judged only
// once.
void refEnd(PlayState& p, const TickContext& ctx) {
    const std::int64_t t = p.currentMs;
    auto& notes = p.beatmap->Notes;
    for (std::size_t i = 0; i < notes.size(); ++i) {
        auto& n = notes[i];
        std::int64_t e = sliderEndTime(n);
        if (!n.IsSlider || n.Hit || t < e) continue;
        markHit(p, i);
        if (n.IsActive) {
            // m is how far this step lies past the end; under autoplay with a hold set it counts
            // as 0, which gives a Perfect release.
            std::int64_t m = t - e;
            if (p.autoPlayEnabled && p.autoHoldUntilMs >= 1) m = 0;
            if (m < p.hitPerfect) {
                refSliderPerfect(p, i, ctx.now);
            } else if (m < p.hitGood) {
                p.comboCount += 1;
                std::int64_t pts = hitPoints(m, p.hitGood, p.comboCount);
                p.score += pts;
                p.feedbackText = "Good";
                p.hitGoodCount += 1;
                addHp(p, 0.02);
                p.feedbackTime = ctx.now;
                pushJudgement(p, i, {JudgeGood, e - t, pts, ctx.now});
                p.SliderHoldEffects.push_back({double(n.X), ctx.now, 300ms, {}});
            } else {
                judgeMiss(p, i, e - t, ctx);
            }
            // The hold is cleared only when this slider ends at or after it, so a longer
            // overlapping slider that autoplay still holds keeps the hold.
            if (p.autoPlayEnabled && e >= p.autoHoldUntilMs) p.autoHoldUntilMs = 0;
            n.IsActive = false;
        } else if (p.autoPlayEnabled && p.autoHoldUntilMs > 0) {
            refSliderPerfect(p, i, ctx.now);
            p.autoHoldUntilMs = 0;
        } else {
            // A slider not held at its end is a miss with delta 0.
            judgeMiss(p, i, 0, ctx);
        }
    }
}

// The reference's own bookkeeping of the step-by-step judgement: which
// step ran last, and the tick's key changes waiting for their step (a tick
// whose clock did not pass the last step hands them to the next one).
struct RefSteps {
    bool started = false;
    // The ms of the last step run; the next tick starts at last + 1, so steps never repeat or go
    // back, whatever the clock does.
    std::int64_t last = 0;
    struct Input {
        std::int64_t step;
        int key;  // 0: the cursor
        bool down;
        std::int64_t at;  // judged time of a press
        double x;
    };
    // Inputs in the order queued; each is applied at the first step at or after its step number.
    std::vector<Input> waiting;
    bool k1 = false, k2 = false;  // held as of the step
    // Set while a press is queued and its release is not, so the release is queued once, on the
    // first tick that sees the key up.
    bool sent1 = false, sent2 = false;
    // 256 is the middle of the 512-wide playfield.
    double x = 256;
};

// Runs one reference tick: it reads the judgement clock c, queues this tick's cursor and key
// changes, then runs body once per ms from the step after the last one up to c.
TickOutcome refTick(PlayState& p, const TickInput& in, const TickContext& ctx, RefSteps& st) {
    TickOutcome out;
    const std::int64_t c = judgementClockMs(p, ctx.now, ctx.hitOffset, ctx.setOffset);
    p.currentMs = c;
    updateKiaiPulse(p);
    // The very first tick starts at c itself and runs no steps for earlier time.
    const std::int64_t first = st.started ? st.last + 1 : c;
    // Key changes land on the tick's final step, c. When the clock has not passed the last step
    // they land on last + 1 and wait: with last 500 and c 498, step is 501.
    const std::int64_t step = std::max(c, first);
    // The cursor lands on the tick's first step, so presses later in the tick already see its new
    // x.
    st.waiting.push_back({first, 0, false, 0, in.cursorX});
    bool keys = false;
    for (int key : {1, 2}) {
        bool pressed = key == 1 ? in.k1Pressed : in.k2Pressed;
        bool held = key == 1 ? in.k1Held : in.k2Held;
        bool& sent = key == 1 ? st.sent1 : st.sent2;
        // A press is judged at time c, whichever step it is applied on.
        if (pressed) st.waiting.push_back({step, key, true, c, 0}), sent = true, keys = true;
        if (sent && !held) st.waiting.push_back({step, key, false, c, 0}), sent = false, keys = true;
    }
    auto body = [&](std::int64_t s) {
        p.currentMs = s;
        if (p.autoPlayEnabled && s >= p.autoHoldUntilMs) refAutoplay(p, s, ctx);
        stepBreaks(p, ctx.now, ctx.backgroundDim);
        catchUpMaxCombo(p);
        // Inputs drain in queue order, so the cursor move queued first is applied before this
        // tick's presses.
        while (!st.waiting.empty() && st.waiting.front().step <= s) {
            RefSteps::Input k = st.waiting.front();
            st.waiting.erase(st.waiting.begin());
            if (k.key == 0) {
                st.x = k.x;
                continue;
            }
            (k.key == 1 ? st.k1 : st.k2) = k.down;
            // Under autoplay, key changes still update the held state but count and hit nothing.
            if (!k.down || p.autoPlayEnabled) continue;
            (k.key == 1 ? p.K1Count : p.K2Count) += 1;
            (k.key == 1 ? p.K1Anim : p.K2Anim) = 1;
            refHit(p, st.x, k.at, ctx);
        }
        // Release, miss and end run after the inputs, so a slider grabbed at this step is already
        // held when refRelease checks it.
        refRelease(p, st.k1 || st.k2, ctx);
        refMiss(p, ctx);
        refEnd(p, ctx);
        out.failed = failTest(p, ctx);
        st.started = true;
        st.last = s;
    };
    // A tick whose clock did not pass the last step runs that step again
    // for its keys (the cursor alone waits).
    if (st.started && c <= st.last && keys) {
        // Every queued input, the cursor included, is moved onto the last step so that the rerun
        // consumes them all.
        for (auto& w : st.waiting) w.step = st.last;
        body(st.last);
    }
    // Stops at the first failing step; the steps left up to c are not run.
    for (std::int64_t s = first; s <= c && !out.failed; ++s) body(s);
    // Restores c, because a rerun leaves currentMs at last and a stalled tick may run no step at
    // all.
    p.currentMs = c;
    updateKeys(p, in.k1Held, in.k2Held);
    bool all = std::all_of(p.beatmap->Notes.begin(), p.beatmap->Notes.end(), [](auto& n) { return n.Hit; });
    // A failed tick is never also counted as ended.
    out.ended = !out.failed && all;
    return out;
}

// ---- random plays ----

beatmap::Beatmap randomMap(std::mt19937& rng) {
    // Builds a map of 150 to 299 notes from 500 ms. About 30% are sliders, one in ten of which has
    // zero length. Breaks are laid with no regard to notes, so notes can fall inside one.
    beatmap::Beatmap bm;
    std::uniform_int_distribution<int> gap(0, 400), x(0, 512), len(0, 1500), rep(0, 3), kind(0, 9);
    std::int64_t t = 500;
    int n = 150 + int(rng() % 150);
    for (int i = 0; i < n; ++i) {
        t += gap(rng) < 60 ? 0 : gap(rng);  // some notes share a time
        beatmap::Note note;
        note.Time = t;
        note.X = x(rng);
        if (kind(rng) < 3) {
            note.IsSlider = true;
            note.Length = kind(rng) == 0 ? 0 : len(rng);
            note.Repeat = rep(rng);
        }
        bm.Notes.push_back(note);
    }
    bm.Difficulty.OverallDifficulty = double(rng() % 11);
    bm.Difficulty.CircleSize = double(rng() % 8);
    // Breaks start from 3000 ms. Each lasts 500 to 4499 ms and begins at least 2000 ms after the
    // end of the previous one.
    std::int64_t b = 3000;
    while (b < t) {
        std::int64_t s = b + std::int64_t(rng() % 8000), e = s + 500 + std::int64_t(rng() % 4000);
        bm.Breaks.push_back({s, e});
        b = e + 2000;
    }
    return bm;
}

// Stops at the first differing field through ASSERT, which is why the caller wraps it in
// ASSERT_NO_FATAL_FAILURE. Hit effects are compared by count only.
void expectSame(const PlayState& a, const PlayState& b, const std::vector<JudgementRecord>& la,
                const std::vector<JudgementRecord>& lb) {
    ASSERT_EQ(a.score, b.score);
    ASSERT_EQ(a.comboCount, b.comboCount);
    ASSERT_EQ(a.maxCombo, b.maxCombo);
    ASSERT_EQ(a.hitPerfectCount, b.hitPerfectCount);
    ASSERT_EQ(a.hitGoodCount, b.hitGoodCount);
    ASSERT_EQ(a.hitMissCount, b.hitMissCount);
    ASSERT_EQ(a.hp, b.hp);
    ASSERT_EQ(a.K1Count, b.K1Count);
    ASSERT_EQ(a.K2Count, b.K2Count);
    ASSERT_EQ(a.autoHoldUntilMs, b.autoHoldUntilMs);
    ASSERT_EQ(a.autoLastTapMs, b.autoLastTapMs);
    ASSERT_EQ(a.autoNextLeft, b.autoNextLeft);
    ASSERT_EQ(a.HitEffects.size(), b.HitEffects.size());
    ASSERT_EQ(a.SliderHoldEffects.size(), b.SliderHoldEffects.size());
    for (std::size_t i = 0; i < a.SliderHoldEffects.size(); ++i) {
        ASSERT_EQ(a.SliderHoldEffects[i].X, b.SliderHoldEffects[i].X);
        ASSERT_EQ(a.SliderHoldEffects[i].Released, b.SliderHoldEffects[i].Released);
    }
    ASSERT_EQ(la.size(), lb.size());
    for (std::size_t i = 0; i < la.size(); ++i) {
        ASSERT_EQ(la[i].note, lb[i].note) << i;
        ASSERT_EQ(la[i].j.Kind, lb[i].j.Kind) << i;
        ASSERT_EQ(la[i].j.DeltaMs, lb[i].j.DeltaMs) << i;
        ASSERT_EQ(la[i].j.Points, lb[i].j.Points) << i;
    }
    for (std::size_t i = 0; i < a.beatmap->Notes.size(); ++i) {
        ASSERT_EQ(a.beatmap->Notes[i].Hit, b.beatmap->Notes[i].Hit) << "note " << i;
        ASSERT_EQ(a.beatmap->Notes[i].IsActive, b.beatmap->Notes[i].IsActive) << "note " << i;
    }
}

class IndexEquivalence : public ::testing::TestWithParam<int> {};

TEST_P(IndexEquivalence, SameStateEveryTick) {
    const int seed = GetParam();
    std::mt19937 rng(seed);
    // mapB is a separate copy, so each play marks Hit and IsActive on its own notes.
    beatmap::Beatmap mapA = randomMap(rng), mapB = mapA;
    auto mods = DefaultMods();
    mods[0].Enabled = seed % 5 != 0;  // NF, except some plays that may fail
    mods[1].Enabled = seed % 4 == 1;  // NA
    mods[3].Enabled = seed % 3 == 0;  // AUTO

    PlayState a, b;
    std::vector<JudgementRecord> logA, logB;
    for (auto [p, bm] : {std::pair{&a, &mapA}, std::pair{&b, &mapB}}) {
        setCurrentBeatmap(*p, *bm);
        StartParams params{"m.osu", 0, 70, mods, TimePoint(1h)};
        ASSERT_TRUE(startPlay(*p, {std::make_shared<audio::Silence>(-1), 44100}, nullptr, params));
    }
    // Each play logs its judgements so that expectSame can compare the two logs entry by entry.
    a.judgementLog = &logA;
    b.judgementLog = &logB;

    std::int64_t clock = 0;
    RefSteps steps;
    bool k1 = false, k2 = false;
    double cursor = 256;
    std::uniform_int_distribution<int> pct(0, 99);
    for (int tick = 0; tick < 400000; ++tick) {
        // Mostly one ms per tick; sometimes a stall, sometimes a step back.
        int r = pct(rng);
        // On 2% of ticks the clock jumps ahead 40 to 337 ms, on 2% it steps back 0 to 29 ms, and
        // otherwise it advances 1 ms.
        clock += r < 2 ? 40 + pct(rng) * 3 : r < 4 ? -(pct(rng) % 30) : 1;
        TickInput in;
        // On 3% of ticks one key, chosen with even odds, flips. Only a flip to down sets Pressed,
        // while Held always shows the state after the flip.
        if (pct(rng) < 3) {
            bool& k = pct(rng) < 50 ? k1 : k2;
            bool down = !k;
            k = down;
            if (down) (&k == &k1 ? in.k1Pressed : in.k2Pressed) = true;
        }
        in.k1Held = k1;
        in.k2Held = k2;
        // The cursor takes a random walk of up to 40 px per tick, kept on the playfield.
        cursor = std::clamp(cursor + (pct(rng) - 50) * 0.8, 0.0, 512.0);
        in.cursorX = cursor;

        TickContext ctx;
        // The wall clock advances a steady 1 ms per tick, independent of the song clock.
        ctx.now = TimePoint(1h) + std::chrono::milliseconds(tick);
        ctx.mods = mods;
        ctx.backgroundDim = 70;
        // Both trackers are forced to the same song position, so both plays read the same
        // judgement clock.
        a.tracker->ForceMs(clock);
        b.tracker->ForceMs(clock);
        TickOutcome oa = updatePlaying(a, in, ctx);
        TickOutcome ob = refTick(b, in, ctx, steps);
        ASSERT_NO_FATAL_FAILURE(expectSame(a, b, logA, logB)) << "seed " << seed << " tick " << tick;
        ASSERT_EQ(oa.failed, ob.failed);
        ASSERT_EQ(oa.ended, ob.ended);
        // The test stops at the first end or failure, and by then something must have been judged.
        if (oa.failed || oa.ended) {
            EXPECT_GT(logA.size(), 0u);
            return;
        }
    }
    // This is reached only if 400000 ticks neither ended nor failed the play.
    FAIL() << "the play did not end";
}

// Seeds run from 1 to 24, since Range excludes its end, so the seed-based mod choices mix across
// runs.
INSTANTIATE_TEST_SUITE_P(Seeds, IndexEquivalence, ::testing::Range(1, 25));

}  // namespace
}  // namespace qv::play
