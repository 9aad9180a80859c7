/*
 * Loads the four embedded fonts and fills the sixteen global face pointers. InitFonts reads every
 * font first, then checks each one by opening a throwaway face, then makes four sizes of each
 * through makeFace. It stops at the first failure with a message naming the step. Init turns such
 * a failure into a log line and exit status 1. A global is assigned only after its own face was
 * made.
 */
#include "assets/fonts.h"

#include <cmath>
#include <cstdlib>
#include <string>

#include "assets/embedded.h"
#include "core/log.h"

namespace qv::assets {

platform::FacePtr Regular14, Regular18, Regular32, Regular48;
platform::FacePtr Symbols14, Symbols18, Symbols32, Symbols48;
platform::FacePtr Gameplay14, Gameplay18, Gameplay32, Gameplay48;
platform::FacePtr Mono14, Mono18, Mono32, Mono48;

namespace {

// At 72 dpi a point is a pixel: FaceScale64(14, 72) is 14 x 72 x 64 / 72 = 896, which makeFace
// rounds to 14 pixels.
constexpr double kDPI = 72;

Result<ParsedFont> parse(std::span<const std::uint8_t> bytes) {
    // The bytes go into shared storage that every face made from this font holds.
    auto ttf = std::make_shared<const std::vector<std::uint8_t>>(bytes.begin(), bytes.end());
    // Opening a face reads the font's tables; that is the parse.
    auto probe = platform::Face::Open(ttf, 14);
    if (!probe) return Fail(probe.error());
    return ParsedFont{std::move(ttf)};
}

Result<platform::FacePtr> makeFace(const ParsedFont& font, double size, double dpi) {
    int scale64 = FaceScale64(size, dpi);
    // Rounded to whole pixels, so a size under half a pixel becomes 0 and is refused: 0.4 at 72
    // dpi gives 26 / 64, which rounds to 0.
    int pixels = int(std::lround(scale64 / 64.0));
    if (pixels < 1) return Fail("face size {} at {} dpi is too small", size, dpi);
    return platform::Face::Open(font.ttf, pixels);
}

}  // namespace

int FaceScale64(double size, double dpi) { return int(std::lround(size * dpi * 64.0 / 72.0)); }

platform::FacePtr mustFace(const ParsedFont& font, double size, double dpi) {
    auto face = makeFace(font, size, dpi);
    if (!face) {
        Logf("failed to make a {} pixel face: {}", size, face.error().what());
        std::exit(1);
    }
    return *face;
}

Result<> InitFonts() {
    struct Spec {
        const char* file;
        const char* parseName;  // as the parse failure names it
    };
    // Read, then parse, in this order.
    const Spec specs[4] = {{"Roboto-Regular.ttf", "Roboto"},
                           {"Gameplay.ttf", "Gameplay"},
                           {"Symbola.ttf", "SansSymbols"},
                           {"NaturalMono.ttf", "NaturalMono"}};
    std::span<const std::uint8_t> bytes[4];
    for (int i = 0; i < 4; ++i) {
        auto b = ReadFont(specs[i].file);
        if (!b) return Fail("failed to read {}: {}", specs[i].file, b.error().what());
        bytes[i] = *b;
    }
    ParsedFont fonts[4];
    for (int i = 0; i < 4; ++i) {
        auto f = parse(bytes[i]);
        if (!f) return Fail("failed to parse {} font: {}", specs[i].parseName, f.error().what());
        // Copies share the bytes through the shared pointer, so no font data is duplicated.
        fonts[i] = *f;
    }
    // Faces: Roboto, then Symbola, then Gameplay, then NaturalMono.
    struct Row {
        const ParsedFont* font;
        platform::FacePtr* faces[4];
    };
    // The rows take fonts out of read order: Symbola (fonts[2]) is made before Gameplay
    // (fonts[1]).
    const Row rows[4] = {{&fonts[0], {&Regular14, &Regular18, &Regular32, &Regular48}},
                         {&fonts[2], {&Symbols14, &Symbols18, &Symbols32, &Symbols48}},
                         {&fonts[1], {&Gameplay14, &Gameplay18, &Gameplay32, &Gameplay48}},
                         {&fonts[3], {&Mono14, &Mono18, &Mono32, &Mono48}}};
    const double sizes[4] = {14, 18, 32, 48};
    for (const auto& row : rows) {
        for (int i = 0; i < 4; ++i) {
            auto face = makeFace(*row.font, sizes[i], kDPI);
            if (!face) return Fail("failed to make a {} pixel face: {}", sizes[i], face.error().what());
            *row.faces[i] = *face;
        }
    }
    return {};
}

void Init() {
    if (auto r = InitFonts(); !r) {
        LogLine(r.error().what());
        std::exit(1);
    }
}

}  // namespace qv::assets
