#pragma once
// A text face that records what is drawn with it, with the widths of the
// built-in face (7 pixels a character) so layouts are easy to work out.
#include <string>
#include <vector>

#include "ui/text_face.h"

namespace qv::ui::testing {

struct DrawCall {
    std::string text;
    float x, y;
    platform::Color color;
};

class RecordingFace final : public TextFace {
public:
    platform::TextBounds Measure(std::string_view utf8) override { return inner_.Measure(utf8); }
    void Draw(platform::Image&, std::string_view utf8, float x, float y, platform::Color c) override {
        calls.push_back({std::string(utf8), x, y, c});
    }
    std::vector<DrawCall> calls;

private:
    BitmapFace inner_;
};

}  // namespace qv::ui::testing
