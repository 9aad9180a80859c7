/*
 * Judges presses against notes and keeps score, combo and health. hitPass searches outward from
 * index.windowLo, which syncHitWindow keeps at the first note still inside the window behind the
 * clock. A circle it picks goes to judgeCircle, which marks it, scores it and logs a Perfect or
 * Good; a slider is only made active and added to the sorted held list. missPass walks
 * index.circleCursor over overdue circles and misses them. failTest and then failingTick handle
 * zero health; markHit's judged count is what allJudged compares with the note count.
 */
#include "game/play/judge.h"

#include <algorithm>
#include <cmath>

#include "game/play/clock.h"
#include "game/play/sounds.h"

namespace qv::play {

beatmap::Color comboColor(const beatmap::Beatmap& bm, const beatmap::Note& n) {
    // A negative index (a hostile file) still picks a colour.
    auto pick = [&](std::size_t count) {
        auto c = std::int64_t(count);
        // C++ % keeps the sign, so the second modulo folds it back: index -5 with 4 colours gives
        // (-1 + 4) % 4 = 3.
        return std::size_t(((n.ComboIndex % c) + c) % c);
    };
    if (!bm.Colors.empty()) return bm.Colors[pick(bm.Colors.size())];
    return defaultComboColors[pick(std::size(defaultComboColors))];
}

double cursorPlayfieldX(int pointerX, int W, int H) {
    if (W == 0 || H == 0) return 256;
    double s = std::min(W / 512.0, H / 512.0);
    // The 512-unit playfield is fitted and centred. For a 1024x768 screen, s = 1.5 and the margin
    // is 128, so pointer 512 maps to (512 - 128) / 1.5 = 256.
    double x = (double(pointerX) - 0.5 * (W - 512 * s)) / s;
    return std::clamp(x, 0.0, 512.0);
}

std::int64_t hitPoints(std::int64_t d, std::int64_t hitGood, std::int64_t combo) {
    // With d 20 and hitGood 80, the base is trunc(0.75 * 250) + 50 = 237; at combo 20 that scores
    // 474. A hitGood of 0 or less gives a flat 300.
    std::int64_t base = hitGood > 0 ? TruncSat((1 - double(d) / double(hitGood)) * 250) + 50 : 300;
    base = std::clamp<std::int64_t>(base, 50, 300);
    return base * std::max<std::int64_t>(1, combo) / 10;
}

double FinalAccuracy(int perfect, int good, int miss) {
    int total = perfect + good + miss;
    if (total == 0) return 0;
    // Good counts half: 8 Perfect, 2 Good and 0 Miss give 90.
    return (perfect + 0.5 * good) / total * 100;
}

void PlayHitsound(const beatmap::Note& n, SoundSink* sounds) {
    if (!sounds) return;
    // A sample volume of 0 or less plays at full volume.
    double v = (n.SampleVolume > 0 ? double(n.SampleVolume) : 100.0) / 100.0;
    sounds->Play(Sound::HitNormal, 1.2 * v);
    if (n.HitSound.Whistle) sounds->Play(Sound::HitWhistle, v);
    if (n.HitSound.Clap) sounds->Play(Sound::HitClap, v);
    if (n.HitSound.Finish) sounds->Play(Sound::HitFinish, v);
}

void addHp(PlayState& p, double d) { p.hp = std::clamp(p.hp + d, 0.0, 1.0); }

void pushJudgement(PlayState& p, std::size_t note, const Judgement& j) {
    p.RecentJudgements.push_back(j);
    if (p.judgementLog) p.judgementLog->push_back({note, j});
}

void markHit(PlayState& p, std::size_t i) {
    auto& n = p.beatmap->Notes[i];
    // The early return keeps index.judged from counting a note twice, which allJudged depends on.
    if (n.Hit) return;
    n.Hit = true;
    ++p.index.judged;
}

void judgeCircle(PlayState& p, std::size_t i, std::int64_t offset, std::int64_t d, bool forcePerfect,
                 TimePoint now) {
    auto& n = p.beatmap->Notes[i];
    beatmap::Color col = comboColor(*p.beatmap, n);
    markHit(p, i);
    p.TimingOffsets.push_back({offset, now});
    p.HitEffects.push_back({double(n.X), now, 300ms, col});
    p.comboCount += 1;
    p.comboAnimScale = 1.5;
    // The combo has already been raised, so the points use the combo including this hit.
    std::int64_t points = forcePerfect ? 300 * std::max<std::int64_t>(1, p.comboCount) / 10
                                       : hitPoints(d, p.hitGood, p.comboCount);
    p.score += points;
    // forcePerfect skips the distance test; otherwise d must be strictly below hitPerfect.
    if (forcePerfect || d < p.hitPerfect) {
        p.hitPerfectCount += 1;
        addHp(p, 0.04);
        p.feedbackText = "Perfect!";
        pushJudgement(p, i, {JudgePerfect, offset, points, now});
    } else {
        p.hitGoodCount += 1;
        addHp(p, 0.02);
        p.feedbackText = "Good";
        pushJudgement(p, i, {JudgeGood, offset, points, now});
    }
    p.feedbackScale = 1.25;
    p.feedbackTime = now;
}

void judgeMiss(PlayState& p, std::size_t i, std::int64_t delta, const TickContext& ctx) {
    if (p.comboCount > 4 && ctx.sounds) ctx.sounds->Play(Sound::ComboBreak, std::nullopt);
    p.comboCount = 0;
    p.feedbackText = "Miss";
    p.feedbackTime = ctx.now;
    p.hitMissCount += 1;
    addHp(p, -0.1);
    pushJudgement(p, i, {JudgeMiss, delta, 0, ctx.now});
}

void updateKeys(PlayState& p, bool k1Held, bool k2Held) {
    p.K1Down = k1Held;
    p.K2Down = k2Held;
    for (double* a : {&p.K1Anim, &p.K2Anim}) {
        *a *= 0.86;
        // Starting from 1, a flash reaches the 0.02 cutoff after about 26 ticks and is then set to
        // exactly 0.
        if (*a < 0.02) *a = 0;
    }
}

void syncHitWindow(PlayState& p) {
    const auto& notes = p.beatmap->Notes;
    std::size_t& lo = p.index.windowLo;
    const std::int64_t edge = SubSat(p.currentMs, p.hitGood);  // a note is in when Time > edge
    while (lo > 0 && notes[lo - 1].Time > edge) --lo;
    while (lo < notes.size() && notes[lo].Time <= edge) ++lo;
}

void hitPass(PlayState& p, double cursorX, std::int64_t t, const TickContext& ctx) {
    auto& notes = p.beatmap->Notes;
    const std::int64_t hi = AddSat(t, p.hitGood);  // a note is in when Time < hi
    // The tick's window starts at its own clock; a press a little earlier
    // may still reach notes just before that start.
    const std::int64_t lo = SubSat(t, p.hitGood);
    std::size_t first = p.index.windowLo;
    while (first > 0 && notes[first - 1].Time > lo) --first;
    std::size_t best = notes.size();
    std::int64_t bestD = 0;
    for (std::size_t i = first; i < notes.size() && notes[i].Time < hi; ++i) {
        const auto& n = notes[i];
        // An active slider is already held and can't be taken again.
        if (n.Hit || (n.IsSlider && n.IsActive)) continue;
        std::int64_t d = SubSat(n.Time, t);
        // The negation is done with SubSat so the most negative value can't overflow.
        if (d < 0) d = SubSat(0, d);
        if (d >= p.hitGood) continue;
        if (!p.naEnabled && std::abs(double(n.X) - cursorX) > p.noteSize / 2) continue;
        // The strict < keeps the earliest of equally distant notes.
        if (best == notes.size() || d < bestD) {
            best = i;
            bestD = d;
        }
    }
    if (best == notes.size()) return;  // an empty press costs nothing
    auto& n = notes[best];
    if (n.IsSlider) {
        n.IsActive = true;
        auto& held = p.index.held;
        held.insert(std::lower_bound(held.begin(), held.end(), std::uint32_t(best)), std::uint32_t(best));
    } else {
        // The offset is note time minus press time, so it is negative for a late press.
        judgeCircle(p, best, SubSat(n.Time, t), bestD, false, ctx.now);
    }
    PlayHitsound(n, ctx.sounds);
}

void missPass(PlayState& p, const TickContext& ctx) {
    if (p.inBreak) return;
    const std::int64_t t = p.currentMs;
    auto& notes = p.beatmap->Notes;
    auto& ix = p.index;
    // Circles are in time order, so the overdue ones are the unjudged prefix.
    for (; ix.circleCursor < ix.circles.size(); ++ix.circleCursor) {
        std::size_t i = ix.circles[ix.circleCursor];
        if (notes[i].Hit) continue;
        // A circle at 1000 with hitGood 80 is only missed once the clock reaches 1081.
        if (!(AddSat(notes[i].Time, p.hitGood) < t)) break;
        markHit(p, i);
        judgeMiss(p, i, SubSat(notes[i].Time, t), ctx);
    }
}

void catchUpMaxCombo(PlayState& p) {
    // maxCombo rises by at most one per call, so it climbs towards comboCount over several calls.
    if (p.maxCombo < p.comboCount) p.maxCombo += 1;
}

bool failTest(PlayState& p, const TickContext& ctx) {
    if (p.hp > 0 || ModEnabled(ctx.mods, "NF")) return false;
    setSongPaused(p, true);
    // A song that ran out earlier waited for the play's end; a failed play
    // records nothing.
    if (p.songEnd && p.songEnd->fired.load(std::memory_order_acquire)) p.songEnd.reset();
    p.failStartTime = ctx.now;
    return true;
}

bool failingTick(PlayState& p, TimePoint now) {
    // Until 2.5 s after the fail, the failing phase goes on.
    if (ToSeconds(now - p.failStartTime) <= 2.5) return false;
    closeSong(p);
    p.audioPausedTime = qv::Duration::zero();
    p.audioPauseStart = TimePoint{};
    p.smoothedDriftMs = 0;
    p.accuracy = FinalAccuracy(p.hitPerfectCount, p.hitGoodCount, p.hitMissCount);
    return true;
}

// A play without a beatmap counts as fully judged.
bool allJudged(const PlayState& p) { return !p.beatmap || p.index.judged >= p.beatmap->Notes.size(); }

}  // namespace qv::play
