// The results screen as the game draws it at 1280 x 720, for the end-to-end
// tests to compare with the real window.
//
//   quorvel-e2e-ref ACCURACY OUT.png
//       a play of that accuracy; on stdout "X Y W H": the part of the grade
//       panel that changes with the accuracy (the grade and the accuracy
//       line), found by drawing a second play of another accuracy
//   quorvel-e2e-ref --replay REPLAY OUT.png
//       the play a replay file records (its header's figures); on stdout a
//       line "NAME X Y W H" for each figure the screen shows (the grade
//       with the accuracy line, and the score, combo, accuracy, perfect,
//       good and miss figures): where the screen differs when only that
//       figure is another, on every digit place it has
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "assets/fonts.h"
#include "assets/images.h"
#include "core/atomic_file.h"
#include "game/screens/common/backgrounds.h"
#include "game/play/replay.h"
#include "game/screens/results/results.h"
#include "platform/image.h"

using namespace qv;

namespace {

constexpr int W = 1280, H = 720;

platform::Bitmap draw(const game::ResultsView& v) {
    auto screen = platform::Image::Create(W, H);
    if (!screen) std::exit(1);
    game::Backgrounds bg;
    bg.menuWallpaper = assets::MenuWallpaper;
    bg.ensureScreenBuffers(W, H);
    platform::Pointer away;
    away.x = away.y = -100;
    game::drawStateResults(*screen, v, bg, away);
    auto bmp = screen->ReadPixels();
    if (!bmp) std::exit(1);
    return *bmp;
}

struct Rect {
    int x0 = W, y0 = H, x1 = -1, y1 = -1;
};

// Where the two pictures differ, within the part of the screen given (the
// found rectangle grows to take it in).
void differs(const platform::Bitmap& a, const platform::Bitmap& b, const Rect& within, Rect& found) {
    for (int y = within.y0; y <= within.y1; ++y)
        for (int x = within.x0; x <= within.x1; ++x) {
            if (a.At(x, y) == b.At(x, y)) continue;
            found.x0 = std::min(found.x0, x), found.y0 = std::min(found.y0, y);
            found.x1 = std::max(found.x1, x), found.y1 = std::max(found.y1, y);
        }
}

bool save(platform::Bitmap picture, const char* path) {
    for (std::size_t i = 3; i < picture.rgba.size(); i += 4) picture.rgba[i] = 255;
    auto png = platform::EncodePNG(picture);
    return png && WriteFileAtomic(path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
}

// Others for a figure that together differ from any value on every digit
// place: a wrong digit anywhere in a figure shows within its rectangle.
constexpr std::array<std::int64_t, 3> kOtherCounts{88888888, 11111111, 0};
constexpr std::array<double, 3> kOtherAccuracies{12.34, 88.88, 100.0};

double otherAccuracy(double acc) { return acc >= 50 ? 12.34 : 99.87; }

int accuracyPanel(double acc, const char* out) {
    game::ResultsView v{acc, 123456, 100, 100, 0, 0};
    platform::Bitmap want = draw(v);
    v.accuracy = otherAccuracy(acc);
    const game::ResultsLayout l = game::resultsLayout(W, H);
    Rect r;
    differs(want, draw(v), {0, 0, 15 + l.o, 15 + l.e}, r);
    if (r.x1 < 0 || !save(std::move(want), out)) return 1;
    std::printf("%d %d %d %d\n", r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
    return 0;
}

int replayFigures(const char* replay, const char* out) {
    auto rec = play::LoadReplayFile(replay);
    if (!rec) {
        std::fprintf(stderr, "quorvel-e2e-ref: %s\n", rec.error().what().c_str());
        return 1;
    }
    const play::ReplayHeader& h = rec->header;
    const game::ResultsView v{h.accuracy, h.score, h.maxCombo, h.perfect, h.good, h.miss};
    const platform::Bitmap want = draw(v);
    // The grade panel (top left), the stats panel under it and the
    // judgements (right); the accuracy shows in the first two.
    const game::ResultsLayout l = game::resultsLayout(W, H);
    const Rect grade{0, 0, 15 + l.o, 15 + l.e}, stats{0, 16 + l.e, 15 + l.o, 47 + l.e + l.f},
        judgements{16 + l.o, 0, W - 1, H - 1};
    struct Figure {
        const char* name;
        Rect within;
        void (*set)(game::ResultsView&, std::size_t which);
    };
    const Figure figures[] = {
        {"grade", grade, [](game::ResultsView& o, std::size_t i) { o.accuracy = kOtherAccuracies[i]; }},
        {"score", stats, [](game::ResultsView& o, std::size_t i) { o.score = kOtherCounts[i]; }},
        {"combo", stats, [](game::ResultsView& o, std::size_t i) { o.maxCombo = kOtherCounts[i]; }},
        {"accuracy", stats, [](game::ResultsView& o, std::size_t i) { o.accuracy = kOtherAccuracies[i]; }},
        {"perfect", judgements, [](game::ResultsView& o, std::size_t i) { o.perfect = int(kOtherCounts[i]); }},
        {"good", judgements, [](game::ResultsView& o, std::size_t i) { o.good = int(kOtherCounts[i]); }},
        {"miss", judgements, [](game::ResultsView& o, std::size_t i) { o.miss = int(kOtherCounts[i]); }},
    };
    for (const Figure& f : figures) {
        Rect r;
        for (std::size_t which = 0; which < kOtherCounts.size(); ++which) {
            game::ResultsView other = v;
            f.set(other, which);
            differs(want, draw(other), f.within, r);
        }
        if (r.x1 < 0) {
            std::fprintf(stderr, "quorvel-e2e-ref: the %s is nowhere on the screen\n", f.name);
            return 1;
        }
        std::printf("%s %d %d %d %d\n", f.name, r.x0, r.y0, r.x1 - r.x0 + 1, r.y1 - r.y0 + 1);
    }
    return save(want, out) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool fromReplay = argc == 4 && std::string(argv[1]) == "--replay";
    if (argc != 3 && !fromReplay) {
        std::fprintf(stderr, "usage: quorvel-e2e-ref ACCURACY OUT.png | --replay REPLAY OUT.png\n");
        return 2;
    }
    if (!std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "dummy", 1);
    assets::Init();
    assets::LoadAssets();
    return fromReplay ? replayFigures(argv[2], argv[3]) : accuracyPanel(std::atof(argv[1]), argv[2]);
}
