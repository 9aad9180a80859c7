/*
 * Draws the 512 × 512 playfield. Notes are vertical bars falling toward the hit line at kHitLineY.
 * It also draws the line itself, the training target with its cursor guide, and fading hit and
 * slider-hold markers. VisibleNotes::Build precomputes, per note, a running maximum of end times
 * and a suffix minimum of start times. Both are non-decreasing, so Range can binary-search the
 * window of notes that may show at visual time v instead of scanning every note.
 * drawPlayfieldContent and TrainingTarget work within that window, and PlayfieldPlacement and
 * LaneY map the 512 square onto the screen.
 */
#include "game/screens/playing/playfield.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "assets/images.h"
#include "game/play/judge.h"
#include "platform/draw.h"

namespace qv::game {

namespace {

// Serves as MinTimeFrom's answer past the end and as the starting value of the suffix minimum.
constexpr std::int64_t kInf = std::numeric_limits<std::int64_t>::max();

platform::Color toColor(const beatmap::Color& c, std::uint8_t a = 255) { return {c.R, c.G, c.B, a}; }

void fillBar(platform::Image& img, double x, const Bar& b, double size, platform::Color c) {
    platform::FillRect(img, float(x - size / 2), float(b.top), float(size), float(b.bottom - b.top), c);
}

// The hit marker at playfield x on the hit line, scaled to the note size,
// tinted by c, with its alpha multiplied by alpha.
void drawMarker(platform::Image& img, double x, double size, const beatmap::Color& c, double alpha) {
    const platform::ImagePtr& m = assets::HitmarkerImage;
    if (!m || !m->Valid() || m->Width() <= 0) return;
    double k = size / m->Width();
    platform::DrawImageOptions o;
    o.geo.Scale(k, k);
    o.geo.Translate(x - m->Width() * k / 2, kHitLineY);
    o.color.Scale(c.R / 255.0f, c.G / 255.0f, c.B / 255.0f, float(alpha));
    o.filter = platform::Filter::Linear;
    img.DrawImage(*m, o);
}

// Removes expired entries in order and draws the rest; T has X, Color,
// Duration and the start time picked by start().
template <class T, class Start>
void drawFlashes(platform::Image& img, std::vector<T>& list, TimePoint now, double size, Start start) {
    for (std::size_t i = 0; i < list.size();) {
        const T& e = list[i];
        Duration age = now - start(e);
        // Erasing shifts the later entries down, so i is not advanced on that path.
        if (age > e.Duration) {
            list.erase(list.begin() + std::ptrdiff_t(i));
            continue;
        }
        // f runs from 0 to 1 over the effect's life, so the marker fades from full alpha to none.
        // A zero Duration draws once at alpha 0.
        double f = e.Duration.count() > 0 ? ToSeconds(age) / ToSeconds(e.Duration) : 1.0;
        drawMarker(img, e.X, size, e.Color, 1.0 - f);
        ++i;
    }
}

}  // namespace

Placement PlayfieldPlacement(int W, int H) {
    // Scales uniformly to fit the smaller side and centres the result. At 1280 × 720, s = 1.40625,
    // the x offset is 280 and the y offset is 0.
    double s = std::min(W / 512.0, H / 512.0);
    return {s, (W - 512 * s) / 2, (H - 512 * s) / 2};
}

double LaneY(int W, int H) {
    Placement pl = PlayfieldPlacement(W, H);
    // The hit line's y in screen coordinates.
    return kHitLineY * pl.s + pl.y;
}

std::optional<Bar> CircleBar(std::int64_t t, double v, double speed) {
    // The height above the hit line is proportional to the time left. At 500 ms ahead and speed
    // 800 px/s, y is 400 px above the line.
    double y = kHitLineY - (double(t) - v) / 1000.0 * speed;
    double ty = std::trunc(y);
    // The truncated y must fall within 0 to 511, or the note is not drawn. The negated test also
    // rejects NaN.
    if (!(ty >= 0 && ty <= 511)) return std::nullopt;
    // The bar is 20 px tall and ends at y. Both ends are clipped at the hit line, so the bar
    // shrinks away once it passes the line.
    Bar b{std::min(y - 20, kHitLineY), std::min(y, kHitLineY)};
    if (!(b.bottom > b.top)) return std::nullopt;
    return b;
}

std::optional<Bar> SliderBar(std::int64_t t, std::int64_t e, double v, double speed) {
    // A slider disappears once v reaches its end time.
    if (!(v < double(e))) return std::nullopt;
    double head = kHitLineY - (double(t) - v) / 1000.0 * speed;
    double tail = kHitLineY - (double(e) - v) / 1000.0 * speed;
    // Spans head to tail in either order, with both ends clipped at the hit line.
    Bar b{std::min({head, tail, kHitLineY}), std::min(std::max(head, tail), kHitLineY)};
    if (!(b.bottom > b.top)) return std::nullopt;
    return b;
}

void VisibleNotes::Build(std::span<const beatmap::Note> notes, std::span<const std::int64_t> endTimes) {
    std::size_t n = notes.size();
    maxEnd_.assign(n, 0);
    minTime_.assign(n, 0);
    std::int64_t m = std::numeric_limits<std::int64_t>::min();
    for (std::size_t i = 0; i < n; ++i) {
        std::int64_t e = i < endTimes.size() ? endTimes[i] : notes[i].Time;
        // Including the note's own time means a missing or earlier end cannot lower the prefix
        // maximum. This keeps maxEnd_ non-decreasing, as lower_bound needs.
        m = std::max({m, e, notes[i].Time});
        maxEnd_[i] = m;
    }
    std::int64_t t = kInf;
    // The suffix minimum of start times is also non-decreasing, as upper_bound needs.
    for (std::size_t i = n; i-- > 0;) {
        t = std::min(t, notes[i].Time);
        minTime_[i] = t;
    }
}

std::int64_t VisibleNotes::MinTimeFrom(std::size_t i) const { return i < minTime_.size() ? minTime_[i] : kInf; }

std::pair<std::size_t, std::size_t> VisibleNotes::Range(double v, double speed, std::int64_t hitGood) const {
    // A non-positive speed or an empty index gives the whole list.
    if (speed <= 0 || maxEnd_.empty()) return {0, maxEnd_.size()};
    // A circle vanishes 20 px below the line; a note stays a training target
    // until hitGood after its time. Anything ending before both is gone.
    double belowMs = 100.0 * 1000.0 / speed;  // a little more than the 20 px + the lane's bottom
    // Because maxEnd_ is a prefix maximum, every note before lo ended before past.
    double past = v - std::max(belowMs, double(std::max<std::int64_t>(hitGood, 0))) - 1;
    double ahead = v + 512.0 * 1000.0 / speed + 1;  // above the top of the lane
    auto lo = std::size_t(std::lower_bound(maxEnd_.begin(), maxEnd_.end(), past,
                                           [](std::int64_t e, double x) { return double(e) < x; }) -
                          maxEnd_.begin());
    // Every note from hi on starts after ahead, more than a full lane height above the top. At
    // 1000 px/s, ahead is v + 513.
    auto hi = std::size_t(std::upper_bound(minTime_.begin(), minTime_.end(), ahead,
                                           [](double x, std::int64_t t) { return x < double(t); }) -
                          minTime_.begin());
    // The max keeps the window from inverting when hi falls below lo.
    return {lo, std::max(lo, hi)};
}

long TrainingTarget(const play::PlayState& p, const VisibleNotes& vis, std::size_t lo, std::size_t hi, double v) {
    const auto& notes = p.beatmap->Notes;
    long best = -1;
    double bestD = 0;
    for (std::size_t i = lo; i < hi && i < notes.size(); ++i) {
        // Nothing further on can be nearer than the best so far.
        if (best >= 0 && double(vis.MinTimeFrom(i)) - v > bestD) break;
        const beatmap::Note& n = notes[i];
        // Skips notes already hit and notes more than hitGood late.
        if (n.Hit || double(n.Time + p.hitGood) < v) continue;
        if (n.IsSlider) {
            std::int64_t e = i < p.index.endTime.size() ? p.index.endTime[i] : n.Time;
            // Skips sliders being held and sliders whose end has passed.
            if (n.IsActive || !(double(e) > v)) continue;
        }
        double d = std::abs(double(n.Time) - v);
        if (best < 0 || d < bestD) {
            best = long(i);
            bestD = d;
        }
    }
    return best;
}

void drawPlayfieldContent(const PlayfieldDraw& d) {
    platform::Image& img = d.playfield;
    const play::PlayState& p = d.p;
    img.Clear();
    if (!p.beatmap) return;
    const auto& notes = p.beatmap->Notes;
    const double size = p.noteSize, speed = p.scrollSpeed;
    auto [lo, hi] = d.vis.Range(d.v, speed, p.hitGood);
    // Keeps the window inside the note list.
    hi = std::min(hi, notes.size());

    for (std::size_t i = lo; i < hi; ++i) {
        const beatmap::Note& n = notes[i];
        if (n.Hit) continue;
        std::optional<Bar> b;
        if (n.IsSlider) {
            std::int64_t e = i < p.index.endTime.size() ? p.index.endTime[i] : n.Time;
            b = SliderBar(n.Time, e, d.v, speed);
        } else {
            b = CircleBar(n.Time, d.v, speed);
        }
        if (b) fillBar(img, double(n.X), *b, size, toColor(play::comboColor(*p.beatmap, n)));
    }

    platform::FillRect(img, 0, float(kHitLineY), 512, 2, {255, 255, 255, 255});

    if (d.training) {
        // The target may lie beyond the lane's top (after a break): search on.
        long t = TrainingTarget(p, d.vis, lo, notes.size(), d.v);
        if (t >= 0) {
            double x = double(notes[std::size_t(t)].X), L = x - size / 2;
            // The target box spans the note's width from y 390 to 412, with a 2-px edge drawn on
            // each side.
            platform::FillRect(img, float(L), 390, float(size), 22, {0, 200, 255, 70});
            const platform::Color edge{0, 200, 255, 200};
            platform::FillRect(img, float(L), 390, float(size), 2, edge);
            platform::FillRect(img, float(L), 410, float(size), 2, edge);
            platform::FillRect(img, float(L), 390, 2, 22, edge);
            platform::FillRect(img, float(L + size - 2), 390, 2, 22, edge);
            const platform::Color white{255, 255, 255, 230};
            platform::FillRect(img, float(d.cursorX - 1), 384, 2, 28, white);
            TrainingDashes(d.cursorX, x, [&](double x0, double w) { platform::FillRect(img, float(x0), 400, float(w), 2, white); });
        }
    }

    drawFlashes(img, d.display.HitEffects, d.now, size, [](const play::HitEffect& e) { return e.Time; });
    drawFlashes(img, d.display.SliderHoldEffects, d.now, size, [](const play::SliderHoldEffect& e) { return e.Released; });
    // Each held slider that is still active shows a steady marker at 0.8 alpha; out-of-range
    // indices are skipped.
    for (std::uint32_t i : p.index.held) {
        if (i < notes.size() && notes[i].IsActive)
            drawMarker(img, double(notes[i].X), size, play::comboColor(*p.beatmap, notes[i]), 0.8);
    }
}

}  // namespace qv::game
