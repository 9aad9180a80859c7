#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <tuple>

#include "platform/draw.h"
#include "platform/image.h"

namespace qv::platform {
namespace {

Image make(int w, int h) {
    auto img = Image::Create(w, h);
    EXPECT_TRUE(img) << (img ? "" : img.error().what());
    return img ? std::move(*img) : Image{};
}

// Per-channel comparison with a small tolerance for rounding in blends.
::testing::AssertionResult near(Color got, Color want, int tol = 2) {
    auto d = [](int a, int b) { return std::abs(a - b); };
    if (d(got.r, want.r) <= tol && d(got.g, want.g) <= tol && d(got.b, want.b) <= tol && d(got.a, want.a) <= tol)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "got (" << int(got.r) << "," << int(got.g) << "," << int(got.b) << ","
                                         << int(got.a) << ") want (" << int(want.r) << "," << int(want.g) << ","
                                         << int(want.b) << "," << int(want.a) << ")";
}

TEST(Image, NewImageIsTransparentAndFillReplaces) {
    Image img = make(8, 4);
    EXPECT_EQ(img.At(3, 2), (Color{0, 0, 0, 0}));
    img.Fill({10, 20, 30, 40});
    EXPECT_EQ(img.At(0, 0), (Color{10, 20, 30, 40}));
    EXPECT_EQ(img.At(7, 3), (Color{10, 20, 30, 40}));
}

TEST(Image, WriteThenReadPixelsRoundTrips) {
    Image img = make(3, 2);
    std::vector<std::uint8_t> px;
    for (int i = 0; i < 3 * 2; ++i) px.insert(px.end(), {std::uint8_t(i * 40), std::uint8_t(255 - i), 7, 255});
    ASSERT_TRUE(img.WritePixels(px));
    auto back = img.ReadPixels();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rgba, px);
    EXPECT_FALSE(img.WritePixels(std::vector<std::uint8_t>(5)));
}

TEST(Image, DrawImageScalesAndTranslates) {
    Image dst = make(20, 20);
    dst.Fill({0, 0, 0, 255});
    Image src = make(2, 2);
    src.Fill({255, 0, 0, 255});
    DrawImageOptions o;
    o.geo.Scale(3, 2);
    o.geo.Translate(5, 4);
    dst.DrawImage(src, o);
    // The 2×2 source covers x 5..10, y 4..7.
    EXPECT_EQ(dst.At(5, 4), (Color{255, 0, 0, 255}));
    EXPECT_EQ(dst.At(10, 7), (Color{255, 0, 0, 255}));
    EXPECT_EQ(dst.At(11, 7), (Color{0, 0, 0, 255}));
    EXPECT_EQ(dst.At(10, 8), (Color{0, 0, 0, 255}));
    EXPECT_EQ(dst.At(4, 4), (Color{0, 0, 0, 255}));
}

TEST(Image, BlendModesAndColourScale) {
    struct Case {
        const char* name;
        Blend blend;
        ColorScale scale;
        Color src, dst, want;
    };
    const Case cases[] = {
        {"normal half alpha", Blend::Normal, {}, {255, 0, 0, 128}, {0, 0, 255, 255}, {128, 0, 127, 255}},
        {"scale alpha", Blend::Normal, {1, 1, 1, 0.5f}, {255, 255, 255, 255}, {0, 0, 0, 255}, {128, 128, 128, 255}},
        {"scale colour", Blend::Normal, {0.5f, 1, 0, 1}, {200, 200, 200, 255}, {0, 0, 0, 255}, {100, 200, 0, 255}},
        {"additive", Blend::Additive, {}, {100, 50, 0, 255}, {100, 100, 100, 255}, {200, 150, 100, 255}},
        {"additive saturates", Blend::Additive, {}, {200, 200, 200, 255}, {100, 100, 100, 255}, {255, 255, 255, 255}},
        {"copy replaces alpha", Blend::Copy, {}, {1, 2, 3, 4}, {100, 100, 100, 255}, {1, 2, 3, 4}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Image dst = make(4, 4);
        dst.Fill(c.dst);
        Image src = make(4, 4);
        src.Fill(c.src);
        DrawImageOptions o;
        o.blend = c.blend;
        o.color = c.scale;
        dst.DrawImage(src, o);
        EXPECT_TRUE(near(dst.At(1, 1), c.want));
    }
}

TEST(Image, SourceRectangleDrawsOnlyThatPart) {
    Image src = make(4, 1);
    ASSERT_TRUE(src.WritePixels(std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255}));
    Image dst = make(4, 1);
    DrawImageOptions o;
    o.src = Rect{1, 0, 3, 1};
    dst.DrawImage(src, o);
    EXPECT_EQ(dst.At(0, 0), (Color{0, 255, 0, 255}));
    EXPECT_EQ(dst.At(1, 0), (Color{0, 0, 255, 255}));
    EXPECT_EQ(dst.At(2, 0), (Color{0, 0, 0, 0}));
}

TEST(Image, RotatedDrawLandsWhereTheTransformSays) {
    Image dst = make(40, 40);
    Image src = make(10, 4);
    src.Fill({255, 255, 255, 255});
    DrawImageOptions o;
    o.geo.Rotate(3.14159265358979 / 2);  // (x, y) -> (-y, x)
    o.geo.Translate(20, 10);
    dst.DrawImage(src, o);
    // The bar now runs down from (20,10): x 16..20, y 10..20.
    EXPECT_EQ(dst.At(18, 15).a, 255);
    EXPECT_EQ(dst.At(25, 15).a, 0);
    EXPECT_EQ(dst.At(18, 25).a, 0);
}

TEST(Draw, ShapesCoverTheirArea) {
    Image dst = make(40, 40);
    FillRect(dst, 2, 2, 5, 3, {0, 255, 0, 255});
    EXPECT_EQ(dst.At(2, 2), (Color{0, 255, 0, 255}));
    EXPECT_EQ(dst.At(6, 4), (Color{0, 255, 0, 255}));
    EXPECT_EQ(dst.At(7, 4).a, 0);

    FillCircle(dst, 25, 25, 8, {255, 0, 0, 255});
    EXPECT_EQ(dst.At(25, 25), (Color{255, 0, 0, 255}));
    EXPECT_EQ(dst.At(25, 19), (Color{255, 0, 0, 255}));
    EXPECT_EQ(dst.At(32, 32).a, 0);  // outside the circle, inside its box

    StrokeLine(dst, 0, 36, 39, 36, 2, {0, 0, 255, 255});
    EXPECT_EQ(dst.At(20, 36), (Color{0, 0, 255, 255}));
    EXPECT_EQ(dst.At(20, 33).a, 0);

    Vertex tri[3] = {{10, 10, 0, 0, {255, 255, 0, 255}}, {20, 10, 0, 0, {255, 255, 0, 255}},
                     {10, 20, 0, 0, {255, 255, 0, 255}}};
    int idx[3] = {0, 1, 2};
    Image t = make(30, 30);
    FillTriangles(t, tri, idx);
    EXPECT_EQ(t.At(12, 12), (Color{255, 255, 0, 255}));
    EXPECT_EQ(t.At(19, 19).a, 0);  // beyond the hypotenuse
}

TEST(Bitmap, PngEncodeDecodeRoundTrip) {
    Bitmap b(5, 3);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) b.Set(x, y, {std::uint8_t(x * 50), std::uint8_t(y * 100), 3, std::uint8_t(255 - x)});
    auto png = EncodePNG(b);
    ASSERT_TRUE(png) << png.error().what();
    ASSERT_GT(png->size(), 8u);
    EXPECT_EQ((*png)[1], 'P');
    auto back = DecodeImage(*png);
    ASSERT_TRUE(back) << back.error().what();
    EXPECT_EQ(back->width, 5);
    EXPECT_EQ(back->rgba, b.rgba);

    auto img = Image::Decode(*png);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->At(4, 2), b.At(4, 2));
}

TEST(Bitmap, DecodeRejectsGarbage) {
    std::vector<std::uint8_t> junk{1, 2, 3, 4, 5};
    EXPECT_FALSE(DecodeImage(junk));
    EXPECT_FALSE(DecodeImage({}));
}

// The size a header states decides before anything is decoded: a few bytes
// can claim gigabytes of pixels.
TEST(Bitmap, ImagesLargerThanTheLimitAreRefused) {
    for (auto [w, h, ok] : {std::tuple{kMaxImageSide, 2, true}, std::tuple{kMaxImageSide + 1, 2, false},
                            std::tuple{2, kMaxImageSide + 1, false}}) {
        auto png = EncodePNG(Bitmap(w, h));
        ASSERT_TRUE(png);
        EXPECT_EQ(ImageHeaderSize(*png), (std::pair<int, int>(w, h)));
        auto got = DecodeImage(*png);
        EXPECT_EQ(bool(got), ok) << w << "x" << h;
        if (!ok) {
            EXPECT_NE(got.error().what().find("is larger than 8192x8192"), std::string::npos) << got.error().what();
        }
    }
    // A PNG claiming 20,000 x 20,000 and a JPEG frame header claiming 9,000 x 10.
    auto png = *EncodePNG(Bitmap(1, 1));
    const std::uint8_t side[4] = {0x00, 0x00, 0x4E, 0x20};
    std::copy(side, side + 4, png.begin() + 16);
    std::copy(side, side + 4, png.begin() + 20);
    EXPECT_EQ(ImageHeaderSize(png), (std::pair<int, int>(20000, 20000)));
    EXPECT_FALSE(DecodeImage(png));
    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 'J',  'F',  0xFF, 0xFF,
                                            0xC0, 0x00, 0x0B, 0x08, 0x00, 0x0A, 0x23, 0x28, 0x01, 0x01, 0x11, 0x00};
    EXPECT_EQ(ImageHeaderSize(jpeg), (std::pair<int, int>(9000, 10)));
    auto refused = DecodeImage(jpeg);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().what().find("9000x10 is larger"), std::string::npos) << refused.error().what();
    EXPECT_EQ(ImageHeaderSize(std::vector<std::uint8_t>{'G', 'I', 'F', '8'}), std::nullopt);
}

TEST(Bitmap, OnlyRegularFilesAreDecoded) {
    auto fifo = std::filesystem::temp_directory_path() / ("qv_image_fifo_" + std::to_string(::getpid()) + ".png");
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    auto r = DecodeImageFile(fifo.string());  // must not wait for a writer
    std::filesystem::remove(fifo);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().what().find("not a regular file"), std::string::npos) << r.error().what();
}

}  // namespace
}  // namespace qv::platform
