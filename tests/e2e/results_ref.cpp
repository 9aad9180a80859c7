// quorvel-e2e-ref ACCURACY OUT.png: the results screen as the game draws it
// at 1280 x 720 for a play of that accuracy, and on stdout "X Y W H": the
// part of the grade panel that changes with the accuracy (the grade and the
// accuracy line), found by drawing a second play of another accuracy. The
// end-to-end tests compare that part of the real window with this picture.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "assets/fonts.h"
#include "assets/images.h"
#include "core/atomic_file.h"
#include "game/backgrounds.h"
#include "game/screens/results/results.h"
#include "platform/image.h"

using namespace qv;

namespace {

constexpr int W = 1280, H = 720;

platform::Bitmap draw(double accuracy) {
    auto screen = platform::Image::Create(W, H);
    if (!screen) std::exit(1);
    game::Backgrounds bg;
    bg.menuWallpaper = assets::MenuWallpaper;
    bg.ensureScreenBuffers(W, H);
    platform::Pointer away;
    away.x = away.y = -100;
    game::ResultsView v{accuracy, 123456, 100, 100, 0, 0};
    game::drawStateResults(*screen, v, bg, away);
    auto bmp = screen->ReadPixels();
    if (!bmp) std::exit(1);
    return *bmp;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quorvel-e2e-ref ACCURACY OUT.png\n");
        return 2;
    }
    if (!std::getenv("SDL_VIDEODRIVER")) setenv("SDL_VIDEODRIVER", "dummy", 1);
    assets::Init();
    assets::LoadAssets();
    const double acc = std::atof(argv[1]);
    platform::Bitmap want = draw(acc), other = draw(acc >= 50 ? 12.34 : 99.87);
    const game::ResultsLayout l = game::resultsLayout(W, H);
    int x0 = W, y0 = H, x1 = -1, y1 = -1;
    for (int y = 0; y < 16 + l.e; ++y)
        for (int x = 0; x < 16 + l.o; ++x) {
            if (want.At(x, y) == other.At(x, y)) continue;
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    if (x1 < 0) return 1;
    for (std::size_t i = 3; i < want.rgba.size(); i += 4) want.rgba[i] = 255;
    auto png = platform::EncodePNG(want);
    if (!png || !WriteFileAtomic(argv[2], std::string_view(reinterpret_cast<const char*>(png->data()), png->size())))
        return 1;
    std::printf("%d %d %d %d\n", x0, y0, x1 - x0 + 1, y1 - y0 + 1);
    return 0;
}
