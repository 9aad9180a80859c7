// The small pieces of song select's drawing: thousands separators, fitting
// text to a width and the star colours.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "assets/fonts.h"
#include "game/screens/common/text_fit.h"
#include "game/screens/select/select_draw.h"

namespace qv::game {
namespace {

// Each case pairs a number with its exact text: the 999/1000 boundary, negatives whose leading
// group is short or full, and the most negative int64, whose magnitude has no int64 counterpart.
TEST(FmtComma, Groups) {
    struct Case {
        std::int64_t n;
        const char* want;
    };
    const Case cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {1234567, "1,234,567"},
        {-1234, "-1,234"},
        {-123456, "-123,456"},
        {-999, "-999"},
        {std::numeric_limits<std::int64_t>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto& c : cases) EXPECT_EQ(fmtComma(c.n), c.want) << c.n;
}

TEST(StarColours, StopsBetweenAndBeyond) {
    using platform::Color;
    struct Case {
        double stars;
        Color want;
    };
    // Zero and every negative value share one blue, and 9, 10 and NaN all give opaque black; 2.25,
    // 0.75 and 5.8 are pinned to exact channel values, so any change to the colour stops or to the
    // blending shows up here.
    const Case cases[] = {
        {2.25, {130, 237, 177, 255}},
        {10, {0, 0, 0, 255}},
        {9, {0, 0, 0, 255}},
        {0, {80, 140, 255, 255}},
        {-3, {80, 140, 255, 255}},
        {3.0, {180, 255, 100, 255}},
        {5.8, {200, 90, 220, 255}},
        {0.75, {80, 180, 255, 255}},
        {std::nan(""), {0, 0, 0, 255}},
    };
    for (const auto& c : cases) {
        Color got = srToColor(c.stars);
        EXPECT_EQ(got, c.want) << c.stars << " gave " << int(got.r) << "," << int(got.g) << "," << int(got.b);
    }
}

class Ellipsize : public ::testing::Test {
protected:
    // The fonts are loaded once for the whole suite, and a failure there fails the suite.
    static void SetUpTestSuite() { ASSERT_TRUE(assets::InitFonts()); }
    platform::Face& face() { return *assets::Gameplay18; }
    int width(std::string_view s) { return face().Measure(s).Width(); }
};

TEST_F(Ellipsize, FitsOrShortens) {
    const std::string text = "A rather long title for a song";
    const int full = width(text);
    EXPECT_EQ(ellipsize(face(), text, full), text);
    EXPECT_EQ(ellipsize(face(), text, full + 50), text);
    EXPECT_EQ(ellipsize(face(), text, 0), text) << "no width: unchanged";
    EXPECT_EQ(ellipsize(face(), "", 10), "");
    EXPECT_EQ(ellipsize(face(), text, 1), "\xE2\x80\xA6") << "narrower than the dots";

    // Half the full width forces a cut. The result must end in the three-byte mark, keep a prefix
    // of the text, and keep that prefix within the width left after the mark's own width.
    std::string cut = ellipsize(face(), text, full / 2);
    ASSERT_GT(cut.size(), 3u);
    EXPECT_EQ(cut.substr(cut.size() - 3), "\xE2\x80\xA6");
    EXPECT_LE(width(cut.substr(0, cut.size() - 3)), full / 2 - width("\xE2\x80\xA6"));
    EXPECT_TRUE(text.starts_with(cut.substr(0, cut.size() - 3)));
    // One more character would not have fitted.
    std::string longer = text.substr(0, cut.size() - 3 + 1);
    // Adding one byte to the kept prefix must overflow the same budget, so the cut keeps as much
    // as fits, not merely something that fits. One byte is one character here because the title is
    // plain ASCII.
    EXPECT_GT(width(longer), full / 2 - width("\xE2\x80\xA6"));
}

TEST_F(Ellipsize, NeverSplitsALetter) {
    const std::string text = "\xC3\xA9t\xC3\xA9 \xC3\xA0 \xC3\xA9t\xC3\xA9 \xC3\xA0 \xC3\xA9t\xC3\xA9";  // été à été à été
    // Widths step by 3 from 1 up to the full width, so a cut happens on every pass; each accented
    // letter takes two bytes, so many of those cuts could fall mid-letter.
    for (int w = 1; w < width(text); w += 3) {
        std::string cut = ellipsize(face(), text, w);
        std::string head = cut.substr(0, cut.size() - 3);
        ASSERT_TRUE(text.starts_with(head));
        if (!head.empty()) {
            auto next = static_cast<unsigned char>(text[head.size()]);
            // A byte of the form 10xxxxxx continues a UTF-8 sequence, so the byte right after the
            // kept head must not be one; otherwise the head would end inside a letter.
            EXPECT_NE(next & 0xC0, 0x80) << "cut inside a letter at width " << w;
        }
    }
}

}  // namespace
}  // namespace qv::game
