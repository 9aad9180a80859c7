#include "game/play/autoplay.h"

#include <algorithm>

#include "game/play/judge.h"

namespace qv::play {

void autoplayTick(PlayState& p, std::int64_t t, const TickContext& ctx) {
    auto& notes = p.beatmap->Notes;
    auto& ix = p.index;

    // Slider heads: the unjudged sliders that have started are the few in
    // progress; judged ones are skipped without being visited.
    for (std::size_t pos = ix.openSliders.From(0); pos < ix.sliders.size(); pos = ix.openSliders.From(pos + 1)) {
        std::uint32_t i = ix.sliders[pos];
        auto& n = notes[i];
        if (n.Time > t) break;
        const std::int64_t e = ix.endTime[i];
        if (n.IsActive || !(t < e)) continue;
        n.IsActive = true;
        ix.held.insert(std::lower_bound(ix.held.begin(), ix.held.end(), i), i);
        PlayHitsound(n, ctx.sounds);
        if (p.autoAltThreshMs == 0) p.autoAltThreshMs = 250;
        p.K1Count += 1;  // slider heads always take K1
        p.K1Anim = 1;
        p.autoLastTapMs = n.Time;
        p.autoHoldUntilMs = std::max(p.autoHoldUntilMs, e);
    }

    // Circles that are due, unless the previous tick was in a break.
    if (p.inBreak) return;
    for (; ix.circleCursor < ix.circles.size(); ++ix.circleCursor) {
        std::size_t i = ix.circles[ix.circleCursor];
        if (notes[i].Hit) continue;
        if (t < notes[i].Time) break;
        autoPerfectTap(p, i, t, ctx);
    }
}

void autoPerfectTap(PlayState& p, std::size_t i, std::int64_t, const TickContext& ctx) {
    const auto& n = p.beatmap->Notes[i];
    judgeCircle(p, i, 0, 0, true, ctx.now);
    PlayHitsound(n, ctx.sounds);
    if (p.autoAltThreshMs == 0) p.autoAltThreshMs = 250;
    bool left = true;
    if (p.autoLastTapMs >= 1 && SubSat(n.Time, p.autoLastTapMs) <= p.autoAltThreshMs) {
        left = p.autoNextLeft;
        p.autoNextLeft = !p.autoNextLeft;
    }
    if (left) {
        p.K1Count += 1;
        p.K1Anim = 1;
    } else {
        p.K2Count += 1;
        p.K2Anim = 1;
    }
    p.autoLastTapMs = n.Time;
}

}  // namespace qv::play
