#pragma once
// The sixteen font faces every screen draws with: four fonts at 14, 18, 32
// and 48 pixels. Made once by Init at start-up, read-only afterwards.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/error.h"
#include "platform/font.h"

namespace qv::assets {

// Roles: Regular (Roboto), Symbols (Symbola), Gameplay (the display face of
// titles, menus and play), Mono (a monospaced face).
extern platform::FacePtr Regular14, Regular18, Regular32, Regular48;
extern platform::FacePtr Symbols14, Symbols18, Symbols32, Symbols48;
extern platform::FacePtr Gameplay14, Gameplay18, Gameplay32, Gameplay48;
extern platform::FacePtr Mono14, Mono18, Mono32, Mono48;

// A font whose bytes have been checked to be a usable TrueType font.
struct ParsedFont {
    std::shared_ptr<const std::vector<std::uint8_t>> ttf;
};

// The face scale in 1/64 pixel for a size in points at a resolution in dots
// per inch: size x dpi x 64 / 72, rounded to the nearest integer.
int FaceScale64(double size, double dpi);

// A face of the font at that size with full hinting; a failure ends the
// program.
platform::FacePtr mustFace(const ParsedFont& font, double size, double dpi);

// Reads and parses the four fonts and makes the sixteen faces. A failure
// logs its one line and ends the program with status 1.
void Init();

// Init's work, reporting the failure instead of ending the program.
Result<> InitFonts();

}  // namespace qv::assets
