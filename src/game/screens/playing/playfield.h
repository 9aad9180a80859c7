#pragma once
// The lane: where the 512 x 512 playfield sits on the screen, where each note
// is drawn for a visual time, the training guide, and the flashes. The
// geometry functions are pure so the drawing can be checked against numbers.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "beatmap/beatmap.h"
#include "core/clock.h"
#include "game/play/state.h"
#include "platform/image.h"

namespace qv::game {

inline constexpr double kHitLineY = 412;
inline constexpr int kPlayfieldSize = 512;

// Uniform scale and top-left corner of the playfield on a W x H screen.
struct Placement {
    double s = 1, x = 0, y = 0;
};
Placement PlayfieldPlacement(int W, int H);
// Screen y of the hit line.
double LaneY(int W, int H);

// A note's vertical extent in playfield pixels, top < bottom.
struct Bar {
    double top = 0, bottom = 0;
};
// A circle at time t seen at visual time v with the given scroll speed: a bar
// 20 px tall whose lower edge is the note's position, cut at the hit line.
std::optional<Bar> CircleBar(std::int64_t t, double v, double speed);
// A slider from head time t to end time e: the bar between tail and head, cut
// at the hit line; nothing once v reaches e.
std::optional<Bar> SliderBar(std::int64_t t, std::int64_t e, double v, double speed);

// The training guide's dashed link from cursor c to note x: dash starts every
// 12 px from min(c, x), each min(6, remaining) wide. Calls emit(x0, width).
template <class F>
void TrainingDashes(double c, double x, F&& emit) {
    double lo = c < x ? c : x, hi = c < x ? x : c;
    for (double d = lo; d < hi; d += 12) {
        double w = hi - d < 6 ? hi - d : 6;
        emit(d, w);
    }
}

// Bounds on the notes that can show at one visual time, from two monotone
// arrays made once per play: the running maximum of end times (everything
// before lo ended long ago) and the running minimum of head times from the
// back (everything from hi on starts beyond the top of the lane). Exact for
// notes in any order; for a time-ordered map lo..hi is the visible band.
class VisibleNotes {
public:
    void Build(std::span<const beatmap::Note> notes, std::span<const std::int64_t> endTimes);
    // Notes [first, second) include every note drawn at v (and the training target).
    std::pair<std::size_t, std::size_t> Range(double v, double speed, std::int64_t hitGood) const;
    // Smallest head time among notes at index >= i (INT64_MAX past the end).
    std::int64_t MinTimeFrom(std::size_t i) const;
    std::uint64_t generation = ~0ull;  // the play this was built for

private:
    std::vector<std::int64_t> maxEnd_;   // max end time of notes [0..i]
    std::vector<std::int64_t> minTime_;  // min head time of notes [i..n)
};

// The training target at v: the unhit note nearest in time with Time + hitGood
// >= v that is a circle, or a slider not held whose end lies after v; the
// earlier one on a tie. -1 when none qualifies.
long TrainingTarget(const play::PlayState& p, const VisibleNotes& vis, std::size_t lo, std::size_t hi, double v);

// Draws the lane's content into the playfield image (cleared first): notes,
// hit line, training guide, hit flashes (expiring old ones), slider flashes
// and held-slider markers.
struct PlayfieldDraw {
    platform::Image& playfield;
    const play::PlayState& p;
    play::DisplayState& display;  // its flashes expire as they are drawn
    const VisibleNotes& vis;
    double v = 0;           // visual clock
    TimePoint now{};
    bool training = false;
    double cursorX = 0;     // playfield x of the cursor
};
void drawPlayfieldContent(const PlayfieldDraw& d);

}  // namespace qv::game
