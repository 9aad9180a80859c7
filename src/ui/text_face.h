#pragma once
// Something text can be measured and drawn with: one of the TrueType faces,
// or the built-in 7 x 13 bitmap face the notifier falls back to. Measure is
// safe from any thread; Draw belongs to the main thread like all drawing.
#include <memory>
#include <string_view>

#include "platform/font.h"
#include "platform/image.h"

namespace qv::ui {

class TextFace {
public:
    virtual ~TextFace() = default;
    // Bounds relative to the dot, as platform::Face::Measure gives them.
    virtual platform::TextBounds Measure(std::string_view utf8) = 0;
    // Draws with the dot (start of the baseline) at (x, y).
    virtual void Draw(platform::Image& dst, std::string_view utf8, float x, float y, platform::Color c) = 0;
};

using TextFacePtr = std::shared_ptr<TextFace>;

// A TrueType face seen through TextFace.
class TrueTypeFace final : public TextFace {
public:
    explicit TrueTypeFace(platform::FacePtr face) : face_(std::move(face)) {}
    platform::TextBounds Measure(std::string_view utf8) override { return face_->Measure(utf8); }
    void Draw(platform::Image& dst, std::string_view utf8, float x, float y, platform::Color c) override {
        face_->Draw(dst, utf8, x, y, c);
    }

private:
    platform::FacePtr face_;
};

// The same, borrowing a face for the length of a call.
class FaceRef final : public TextFace {
public:
    explicit FaceRef(platform::Face& face) : face_(face) {}
    platform::TextBounds Measure(std::string_view utf8) override { return face_.Measure(utf8); }
    void Draw(platform::Image& dst, std::string_view utf8, float x, float y, platform::Color c) override {
        face_.Draw(dst, utf8, x, y, c);
    }

private:
    platform::Face& face_;
};

// The built-in bitmap face: cells 7 pixels wide and 13 high, 11 above the
// baseline and 2 below. Printable ASCII has glyphs; anything else shows as a
// small hollow box. Bounds are whole cells, so every line is 13 pixels high.
class BitmapFace final : public TextFace {
public:
    static constexpr int kAdvance = 7, kAscent = 11, kDescent = 2, kHeight = kAscent + kDescent;

    platform::TextBounds Measure(std::string_view utf8) override;
    void Draw(platform::Image& dst, std::string_view utf8, float x, float y, platform::Color c) override;

    // Whether the glyph for code point cp has ink at (col, row) of its cell
    // (row 0 is the top, 11 the first row below the baseline).
    static bool Ink(char32_t cp, int col, int row);

private:
    platform::Image atlas_;  // made on first draw
};

// The process-wide bitmap face.
TextFacePtr BuiltinFace();

}  // namespace qv::ui
