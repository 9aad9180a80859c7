// Song select's frames on the software renderer, read back pixel by pixel:
// where the rows, the panel, the overlay and the bottom bar land, and what a
// narrow window leaves out.
#include <gtest/gtest.h>

#include "assets/fonts.h"
#include "assets/images.h"
#include "game/screens/common/backgrounds.h"
#include "game/screens/select/select_draw.h"
#include "game/screens/select/select_layout.h"
#include "select_fakes.h"

namespace qv::game {
namespace {

using platform::Color;
using testing::Library;

constexpr Color kMarker{0, 255, 0, 255};

int brightness(Color c) { return c.r + c.g + c.b; }

class SelectDraw : public testing::SelectScreenFixture {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(assets::InitFonts());
        assets::LoadAssets();
    }
    void SetUp() override {
        use(Library(30, 3));
        bg.menuWallpaper = nullptr;  // a plain (20, 20, 20) background keeps the colours readable
    }
    platform::Bitmap frame(int w, int h, const platform::Pointer& pointer = {}) {
        W = w, H = h;
        auto img = platform::Image::Create(w, h);
        EXPECT_TRUE(img);
        img->Fill(kMarker);
        SelectFrame f{st, testing::Lists(all, filtered), svc, pointer};
        drawStateSelect(f, bg, *img);
        auto bmp = img->ReadPixels();
        EXPECT_TRUE(bmp);
        return bmp ? std::move(*bmp) : platform::Bitmap{};
    }
    Backgrounds bg;
};

TEST_F(SelectDraw, EmptyLibraryDrawsOnlyTheMessage) {
    use({});
    auto f = frame(640, 360);
    int changed = 0;
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 640; ++x) changed += f.At(x, y) != kMarker;
    EXPECT_GT(changed, 0);
    // All of it near the text's baseline origin at (40, 40).
    for (int y = 0; y < 360; ++y) {
        for (int x = 0; x < 640; ++x) {
            if (f.At(x, y) == kMarker) continue;
            EXPECT_TRUE(x >= 38 && x < 260 && y >= 20 && y < 48) << x << "," << y;
        }
    }
}

TEST_F(SelectDraw, RowsLandWhereTheModelPutsThem) {
    st.selectedIdx = 1;  // second difficulty of the first set: rows g0, d0.0, d0.1, d0.2, g1...
    auto f = frame(1280, 720);
    const int listX = selectPanelWidth(1280) + 60;  // 572
    // Inside the selected difficulty row (row 2: top 92 + 62 = 154) vs a plain one (row 1, top 92).
    const int midSel = kListTop + 154 + 27, midPlain = kListTop + 92 + 27;
    Color sel = f.At(listX + 200, midSel), plain = f.At(listX + 200, midPlain);
    EXPECT_GT(sel.r + sel.b, plain.r + plain.b + 40) << "the selected row is lit";
    // The 8 px gap between rows shows the list box, not a row.
    Color gap = f.At(listX + 200, kListTop + 88);
    EXPECT_LT(brightness(gap), brightness(plain));
    // Difficulty rows are inset by 16 px; set rows are not.
    EXPECT_EQ(f.At(listX + 4, midPlain), f.At(listX + 4, kListTop + 88)) << "left of a difficulty row";
    EXPECT_NE(f.At(listX + 4, kListTop + 42), f.At(listX + 4, kListTop + 88)) << "a set row starts at the edge";
    EXPECT_EQ(st.rowsDrawn, 4 + 5) << "rows up to 100 px below the 570 px view";
}

TEST_F(SelectDraw, HoverLightsTheRowUnderThePointer) {
    platform::Pointer at;
    at.x = 900;
    at.y = kListTop + 92 + 27;  // row 1
    auto lit = frame(1280, 720, at);
    auto plain = frame(1280, 720);
    Color a = lit.At(900, at.y), b = plain.At(900, at.y);
    EXPECT_GT(brightness(a), brightness(b));
    // Outside the list area (right margin) nothing is hovered.
    at.x = 1240;
    auto outside = frame(1280, 720, at);
    EXPECT_EQ(outside.At(900, kListTop + 92 + 27), b);
}

TEST_F(SelectDraw, ReloadOverlayDarkensTheWholeScreen) {
    auto plain = frame(1280, 720);
    svc.reloading = true;
    auto dark = frame(1280, 720);
    for (auto [x, y] : {std::pair{5, 5}, {640, 100}, {1270, 700}, {200, 300}}) {
        EXPECT_LT(brightness(dark.At(x, y)), brightness(plain.At(x, y)) + 1) << x << "," << y;
    }
    EXPECT_LT(brightness(dark.At(5, 5)), brightness(plain.At(5, 5)));
}

TEST_F(SelectDraw, NarrowWindowsLeaveOutWhatDoesNotFit) {
    // 173 px: no list image, so no rows, no overlay and no bottom bar.
    svc.reloading = true;
    auto f = frame(173, 400);
    EXPECT_EQ(st.rowsDrawn, 0);
    EXPECT_EQ(f.At(86, 399 - 40), (Color{20, 20, 20, 255})) << "no bottom bar: the background shows";
    svc.reloading = false;
    auto wider = frame(174, 400);
    EXPECT_NE(wider.At(86, 399 - 40), (Color{20, 20, 20, 255}));

    // The info strip needs more than 902 px.
    auto strip = [&](int w) { return frame(w, 600).At(440, 600 - 50); };
    Color without = strip(902), with = strip(903);
    EXPECT_NE(without, with);
}

TEST_F(SelectDraw, InfoPanelStatisticsAndScores) {
    // The same panel with and without scores: the leaderboard box fills with rows.
    InfoPanelData d;
    BeatmapInfo info = all[0];
    d.info = &info;
    auto draw = [&](const InfoPanelData& data) {
        auto img = platform::Image::Create(600, 700);
        img->Fill({0, 0, 0, 255});
        drawLeftInfoPanel(*img, 0, 0, 512, 594, data);
        return *img->ReadPixels();
    };
    auto count = [](const platform::Bitmap& b, int y0, int y1) {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = 0; x < b.width; ++x) n += brightness(b.At(x, y)) > 600;
        return n;
    };
    const int y2 = std::max(100, panelArtworkSize(512, 594).h + 20);
    d.online = true;
    auto noScores = draw(d);
    std::vector<PanelScore> scores;
    for (int i = 0; i < 12; ++i) scores.push_back({"player" + std::to_string(i), 1000000 - i * 1000, 99.5 - i});
    d.scores = scores;
    auto withScores = draw(d);
    EXPECT_GT(count(withScores, y2 + 150, y2 + 324), count(noScores, y2 + 150, y2 + 324) * 3);
    // Nothing spills below the leaderboard box.
    EXPECT_EQ(count(withScores, y2 + 330, 594), count(noScores, y2 + 330, 594));
}

}  // namespace
}  // namespace qv::game
