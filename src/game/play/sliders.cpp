/*
 * Judges sliders as held notes, working from the end-time order, cursor, open set and held list
 * that the play's NoteIndex keeps. The release pass drops every held slider at once when no key is
 * down and autoplay is not holding, which clears its IsActive flag. The end pass takes each slider
 * whose end time has come, marks it judged and scores it by how late the clock is past the end
 * time while it is still held. A slider no longer held at its end is a Miss unless autoplay is
 * still holding.
 */
#include "game/play/sliders.h"

#include <algorithm>

#include "game/play/judge.h"

namespace qv::play {

// Saturating, so end times read from a file cannot overflow; for example Time 1000, Length 140 and
// Repeat 2 give 1000 + 140 / 1.4 * 2 = 1200.
std::int64_t sliderEndTime(const beatmap::Note& n) {
    return AddSat(n.Time, TruncSat(n.Length / 1.4 * double(n.Repeat)));
}

namespace {

void holdEffect(PlayState& p, const beatmap::Note& n, TimePoint now) {
    p.SliderHoldEffects.push_back({double(n.X), now, 300ms, comboColor(*p.beatmap, n)});
}

void sliderPerfect(PlayState& p, std::size_t i, TimePoint now) {
    const auto& n = p.beatmap->Notes[i];
    p.comboCount += 1;
    p.comboAnimScale = 1.5;
    p.score += 300;  // flat: no combo factor
    p.feedbackText = "Perfect!";
    p.feedbackScale = 1.25;
    p.hitPerfectCount += 1;
    addHp(p, 0.05);
    p.feedbackTime = now;
    pushJudgement(p, i, {JudgePerfect, 0, 300, now});
    holdEffect(p, n, now);
}

void sliderGood(PlayState& p, std::size_t i, std::int64_t m, std::int64_t delta, TimePoint now) {
    const auto& n = p.beatmap->Notes[i];
    p.comboCount += 1;
    p.comboAnimScale = 1.5;
    // Unlike sliderPerfect, the points depend on the lateness and on the combo, which already
    // counts this hit.
    std::int64_t points = hitPoints(m, p.hitGood, p.comboCount);
    p.score += points;
    p.feedbackText = "Good";
    p.feedbackScale = 1.25;
    p.hitGoodCount += 1;
    addHp(p, 0.02);
    p.feedbackTime = now;
    pushJudgement(p, i, {JudgeGood, delta, points, now});
    holdEffect(p, n, now);
}

// held is kept ascending, so a binary search finds i; an index not in held leaves the list
// unchanged.
void dropHeld(PlayState& p, std::uint32_t i) {
    auto& held = p.index.held;
    auto it = std::lower_bound(held.begin(), held.end(), i);
    if (it != held.end() && *it == i) held.erase(it);
}

}  // namespace

void sliderReleasePass(PlayState& p, bool keyHeld, const TickContext& ctx) {
    auto& held = p.index.held;
    if (held.empty()) return;
    const std::int64_t t = p.currentMs;
    // Either key keeps every hold, whichever key started it.
    if (keyHeld || (p.autoPlayEnabled && p.autoHoldUntilMs >= t)) return;
    // Each dropped slider gets only a flash; with IsActive now false, the end pass later judges it
    // a Miss unless autoplay is holding then.
    for (std::uint32_t i : held) {
        auto& n = p.beatmap->Notes[i];
        n.IsActive = false;
        holdEffect(p, n, ctx.now);
    }
    held.clear();
}

void sliderEndPass(PlayState& p, const TickContext& ctx) {
    const std::int64_t t = p.currentMs;
    auto& ix = p.index;
    // Only this pass judges sliders, so those before the cursor are judged
    // and the due ones are the next run of the end-time order.
    auto& due = ix.scratch;
    due.clear();
    // byEnd is sorted by end time, so the loop stops at the first slider not yet due, and
    // endCursor only moves forward, so each slider is taken once; with end times 500 and 800 and t
    // = 600, only the first is taken.
    while (ix.endCursor < ix.byEnd.size() && ix.endTime[ix.byEnd[ix.endCursor]] <= t)
        due.push_back(ix.byEnd[ix.endCursor++]);
    if (due.empty()) return;
    std::sort(due.begin(), due.end());  // beatmap order

    for (std::uint32_t i : due) {
        auto& n = p.beatmap->Notes[i];
        const std::int64_t e = ix.endTime[i];
        // The slider counts as judged both in the note flags and in the open set, whichever branch
        // below scores it.
        markHit(p, i);
        ix.openSliders.Close(ix.kindPos[i]);
        if (n.IsActive) {
            // m is the lateness, never negative here since only due sliders reach this point; with
            // hitPerfect 50 and hitGood 100, end 1000 and t 1030 give Perfect, and t 1070 gives
            // Good with delta -70.
            std::int64_t m = SubSat(t, e);
            // While autoplay holds, the slider counts as ended exactly on time.
            if (p.autoPlayEnabled && p.autoHoldUntilMs >= 1) m = 0;
            if (m < p.hitPerfect) sliderPerfect(p, i, ctx.now);
            else if (m < p.hitGood) sliderGood(p, i, m, SubSat(e, t), ctx.now);
            else judgeMiss(p, i, SubSat(e, t), ctx);
            // Autoplay's hold ends with the slider that reaches its hold time, so a shorter slider
            // ending inside a longer hold leaves it running.
            if (p.autoPlayEnabled && e >= p.autoHoldUntilMs) p.autoHoldUntilMs = 0;
            n.IsActive = false;
            dropHeld(p, i);
        } else if (p.autoPlayEnabled && p.autoHoldUntilMs > 0) {
            sliderPerfect(p, i, ctx.now);
            p.autoHoldUntilMs = 0;
        } else {
            judgeMiss(p, i, 0, ctx);
        }
    }
}

}  // namespace qv::play
