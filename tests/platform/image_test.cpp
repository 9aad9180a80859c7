/*
 * Exercises Image objects and the Bitmap codecs: pixel upload and readback, scaled, rotated and
 * cropped draws, blend modes with colour scaling, and shape fills. It also covers PNG round trips
 * and the header-size readers that let DecodeImage refuse oversized pictures. The little-endian
 * writers and the BMP, TGA and GIF builders hand-make headers, so each format's size fields and
 * malformed forms are tested without sample files. Limits are probed on both sides: kMaxImageSide
 * is accepted and one more is refused.
 */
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
    // A failed create records a non-fatal failure and yields a default Image, so the calling test
    // keeps running and reports the rest.
    EXPECT_TRUE(img) << (img ? "" : img.error().what());
    return img ? std::move(*img) : Image{};
}

// Per-channel comparison with a small tolerance for rounding in blends.
::testing::AssertionResult near(Color got, Color want, int tol = 2) {
    // The tolerance is per channel and inclusive: with the default of 2, a blended 127 passes for
    // 128 but 125 fails.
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
    // Pixel i gets red i*40, green 255-i, blue 7 and full alpha, so all six pixels differ; pixel 5
    // is (200, 250, 7, 255).
    for (int i = 0; i < 3 * 2; ++i) px.insert(px.end(), {std::uint8_t(i * 40), std::uint8_t(255 - i), 7, 255});
    ASSERT_TRUE(img.WritePixels(px));
    auto back = img.ReadPixels();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rgba, px);
    // Five bytes is not 3 x 2 x 4 = 24, so the write is refused.
    EXPECT_FALSE(img.WritePixels(std::vector<std::uint8_t>(5)));
}

TEST(Image, FromBitmapHoldsExactlyItsPixels) {
    // An opaque image of the same size made and freed first, so memory
    // handed back to a new texture is not clean by chance.
    {
        Image old = make(16, 16);
        old.Fill({200, 10, 10, 255});
    }
    Bitmap b(16, 16);
    // A low alpha with nonzero colour must come back exactly.
    b.Set(0, 0, {1, 2, 3, 4});
    b.Set(15, 15, {255, 255, 255, 255});
    auto img = Image::FromBitmap(b);
    ASSERT_TRUE(img) << img.error().what();
    auto back = img->ReadPixels();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rgba, b.rgba);
}

TEST(Image, DrawImageScalesAndTranslates) {
    Image dst = make(20, 20);
    dst.Fill({0, 0, 0, 255});
    Image src = make(2, 2);
    src.Fill({255, 0, 0, 255});
    DrawImageOptions o;
    // The scale applies before the translate, so the offset is not scaled. Width 2 x 3 = 6 runs
    // from x 5, and height 2 x 2 = 4 runs from y 4.
    o.geo.Scale(3, 2);
    o.geo.Translate(5, 4);
    dst.DrawImage(src, o);
    // The 2×2 source covers x 5..10, y 4..7.
    EXPECT_EQ(dst.At(5, 4), (Color{255, 0, 0, 255}));
    EXPECT_EQ(dst.At(10, 7), (Color{255, 0, 0, 255}));
    // Each edge is also checked one pixel outside, against the black fill.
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
    // In the first case red is 255 x 128/255 ≈ 128 and blue 255 x 127/255 = 127. With alpha scaled
    // by 0.5, white over black gives 127.5, which is within tolerance of 128. In the additive
    // case, 200 + 100 clamps to 255.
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
    // The source pixels are red, green, blue and grey, left to right.
    ASSERT_TRUE(src.WritePixels(std::vector<std::uint8_t>{255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255}));
    Image dst = make(4, 1);
    DrawImageOptions o;
    // The rectangle's max sides are exclusive, so x 1 to 3 picks green and blue. They are drawn at
    // the origin, which leaves dst x 2 untouched and transparent.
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
    // After the rotation, translating by (20, 10) sends source (x, y) to (20 - y, 10 + x), so the
    // 10 x 4 bar spans x 16..20 and y 10..20.
    o.geo.Translate(20, 10);
    dst.DrawImage(src, o);
    // The bar now runs down from (20,10): x 16..20, y 10..20.
    EXPECT_EQ(dst.At(18, 15).a, 255);
    EXPECT_EQ(dst.At(25, 15).a, 0);
    EXPECT_EQ(dst.At(18, 25).a, 0);
}

TEST(Draw, ShapesCoverTheirArea) {
    Image dst = make(40, 40);
    // The arguments are x, y, width and height: 5 x 3 from (2, 2) covers x 2..6 and y 2..4, so x 7
    // is outside.
    FillRect(dst, 2, 2, 5, 3, {0, 255, 0, 255});
    EXPECT_EQ(dst.At(2, 2), (Color{0, 255, 0, 255}));
    EXPECT_EQ(dst.At(6, 4), (Color{0, 255, 0, 255}));
    EXPECT_EQ(dst.At(7, 4).a, 0);

    FillCircle(dst, 25, 25, 8, {255, 0, 0, 255});
    EXPECT_EQ(dst.At(25, 25), (Color{255, 0, 0, 255}));
    // (25, 19) is 6 from the centre, inside radius 8; (32, 32) is about 9.9 away.
    EXPECT_EQ(dst.At(25, 19), (Color{255, 0, 0, 255}));
    EXPECT_EQ(dst.At(32, 32).a, 0);  // outside the circle, inside its box

    StrokeLine(dst, 0, 36, 39, 36, 2, {0, 0, 255, 255});
    EXPECT_EQ(dst.At(20, 36), (Color{0, 0, 255, 255}));
    // The 2-pixel line along y 36 must not reach y 33.
    EXPECT_EQ(dst.At(20, 33).a, 0);

    Vertex tri[3] = {{10, 10, 0, 0, {255, 255, 0, 255}}, {20, 10, 0, 0, {255, 255, 0, 255}},
                     {10, 20, 0, 0, {255, 255, 0, 255}}};
    int idx[3] = {0, 1, 2};
    Image t = make(30, 30);
    FillTriangles(t, tri, idx);
    EXPECT_EQ(t.At(12, 12), (Color{255, 255, 0, 255}));
    // The hypotenuse runs from (20, 10) to (10, 20), where x + y = 30; (19, 19) sums to 38.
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
    // Image::Decode takes the same bytes straight to an Image, and its corner pixel must match the
    // source.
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
    // ImageHeaderSize must report the stated size even where DecodeImage refuses it, and the
    // refusal must name the limit.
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
    // The PNG width and height sit at bytes 16 and 20, after the signature and the IHDR chunk's
    // length and type, so both are overwritten here.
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
    // Four bytes of a GIF signature are too short to hold a size, so no size is reported.
    EXPECT_EQ(ImageHeaderSize(std::vector<std::uint8_t>{'G', 'I', 'F', '8'}), std::nullopt);
}

// Little-endian helpers for hand-made headers.
void putLE16(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    // Grows the buffer to fit, so headers can be written at any offset without presizing. The low
    // byte goes first, so 0x1234 at 5 sets b[5] = 0x34 and b[6] = 0x12.
    if (b.size() < at + 2) b.resize(at + 2);
    b[at] = std::uint8_t(v);
    b[at + 1] = std::uint8_t(v >> 8);
}
void putLE32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    putLE16(b, at, v & 0xFFFF);
    putLE16(b, at + 2, v >> 16);
}

// Takes the view's length as given, so callers that must keep embedded zero bytes pass an explicit
// length.
std::vector<std::uint8_t> bytesOf(std::string_view s) { return {s.begin(), s.end()}; }

// A BMP file header and an info header of headerSize bytes stating w x h.
std::vector<std::uint8_t> bmpHeader(std::uint32_t headerSize, std::int32_t w, std::int32_t h) {
    std::vector<std::uint8_t> b = {'B', 'M'};
    // The 14-byte file header holds the file size at byte 2 and the pixel data offset at 10, both
    // pointing just past the info header, whose own size sits at 14.
    putLE32(b, 2, 14 + headerSize);
    putLE32(b, 10, 14 + headerSize);
    putLE32(b, 14, headerSize);
    // The 12-byte core header holds 16-bit width and height, while the larger headers hold 32-bit
    // fields, so a negative height fits. The core branch needs no resize: its last write at 24
    // already grows the buffer to 26 = 14 + 12.
    if (headerSize == 12) {
        putLE16(b, 18, std::uint32_t(w));
        putLE16(b, 20, std::uint32_t(h));
        putLE16(b, 22, 1);
        putLE16(b, 24, 24);
    } else {
        putLE32(b, 18, std::uint32_t(w));
        putLE32(b, 22, std::uint32_t(h));
        putLE16(b, 26, 1);
        putLE16(b, 28, 24);
        // Pads the rest of a larger info header with zeros, to 54 bytes for a 40-byte header.
        b.resize(14 + headerSize);
    }
    return b;
}

// A TGA header: no colour map unless mapType is 1.
std::vector<std::uint8_t> tgaHeader(std::uint8_t imageType, std::uint16_t w, std::uint16_t h, std::uint8_t depth = 24,
                                    std::uint8_t mapType = 0) {
    // The header is 18 bytes: map type at 1, image type at 2, map length at 5 and entry depth at
    // 7, then width at 12, height at 14 and pixel depth at 16.
    std::vector<std::uint8_t> b(18, 0);
    b[1] = mapType;
    b[2] = imageType;
    if (mapType) {
        putLE16(b, 5, 2);  // two entries
        b[7] = 24;
    }
    putLE16(b, 12, w);
    putLE16(b, 14, h);
    b[16] = depth;
    return b;
}

// The classic 1 x 1 GIF: screen, graphic control extension, one frame.
std::vector<std::uint8_t> gif1x1() {
    return {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0xFF, 0xFF,
            0xFF, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
            0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
}

// GIF, BMP and TGA headers are read as PNG and JPEG ones are, so a small
// file stating a huge picture is refused before the decoder allocates it.
TEST(Bitmap, HeaderSizesOfGifBmpAndTga) {
    using Size = std::optional<std::pair<int, int>>;
    const auto sz = [](int w, int h) { return Size(std::pair(w, h)); };
    auto gifFrame = gif1x1();
    putLE16(gifFrame, 32, 9000);  // the frame, not the screen, is huge
    // The explicit lengths keep the embedded zero bytes that a string_view built from the literal
    // alone would stop at.
    auto gifTable = bytesOf(std::string_view("GIF87a\x02\x00\x02\x00\x80\x00\x00,,,,,,,\x00\x00\x00\x00\x04\x00\x04\x00\x00", 29));
    auto gifScreen = bytesOf(std::string_view("GIF89a\xFF\xFF\xFF\xFF\x00\x00\x00;", 14));
    auto tgaMapped = tgaHeader(1, 16, 16, 8, 1);
    auto tgaBadType = tgaHeader(7, 16, 16);
    auto tgaMapFieldsSet = tgaHeader(2, 16, 16);
    // A nonzero map length with map type 0 must make the header invalid.
    tgaMapFieldsSet[5] = 1;
    auto tgaTruncated = tgaHeader(2, 20000, 20000);
    // One byte short of 18 is refused even though width and height are present.
    tgaTruncated.pop_back();
    auto bmpTruncated = bmpHeader(40, 3, 2);
    // Cut before the 32-bit height at bytes 22..25.
    bmpTruncated.resize(24);
    // A negative BMP height means top-down rows and counts by its magnitude. INT32_MIN has no
    // positive int, so the reader is expected to give INT32_MAX.
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        Size want;
    } cases[] = {
        {"gif: screen only", bytesOf(std::string_view("GIF89a\x03\x00\x02\x00\x00\x00\x00;", 14)), sz(3, 2)},
        {"gif: first frame larger than its screen", gifFrame, sz(9000, 1)},
        {"gif: colour table bytes are not blocks", gifTable, sz(4, 4)},
        {"gif: huge screen", gifScreen, sz(65535, 65535)},
        {"gif: truncated", bytesOf("GIF89a\x10"), std::nullopt},
        {"bmp: info header, rows top to bottom", bmpHeader(40, 3, -2), sz(3, 2)},
        {"bmp: core header", bmpHeader(12, 9000, 1), sz(9000, 1)},
        {"bmp: v5 header, huge", bmpHeader(124, 40000, 40000), sz(40000, 40000)},
        {"bmp: most negative height", bmpHeader(40, 1, INT32_MIN), sz(1, INT32_MAX)},
        {"bmp: truncated", bmpTruncated, std::nullopt},
        {"tga: true colour", tgaHeader(2, 3, 5), sz(3, 5)},
        {"tga: run-length grey, huge", tgaHeader(11, 20000, 20000, 8), sz(20000, 20000)},
        {"tga: colour mapped", tgaMapped, sz(16, 16)},
        {"tga: truncated", tgaTruncated, std::nullopt},
        {"tga: unknown image type", tgaBadType, std::nullopt},
        {"tga: colour map fields without a map", tgaMapFieldsSet, std::nullopt},
        {"tga: odd pixel depth", tgaHeader(2, 16, 16, 12), std::nullopt},
        {"text is no image", bytesOf("hello, this is not a picture at all"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImageHeaderSize(c.bytes), c.want);
        // Only sizes over the limit are decoded. These inputs are bare headers with no pixels, and
        // the message must name the limit.
        if (c.want && (c.want->first > kMaxImageSide || c.want->second > kMaxImageSide)) {
            auto got = DecodeImage(c.bytes);
            ASSERT_FALSE(got);
            EXPECT_NE(got.error().what().find("is larger than 8192x8192"), std::string::npos) << got.error().what();
        }
    }
}

// The header readers agree with the decoder on real files.
TEST(Bitmap, HeaderSizeMatchesTheDecodedImage) {
    // Three 24-bit pixels are 9 bytes, padded to 12 per row, so two rows add 24 bytes after the
    // 54-byte headers. The file size at byte 2 is then set to the new length.
    auto bmp = bmpHeader(40, 3, -2);  // 24 bits, rows padded to 4 bytes
    bmp.resize(54 + 2 * 12, 0x80);
    putLE32(bmp, 2, std::uint32_t(bmp.size()));
    for (const auto& bytes : {bmp, gif1x1()}) {
        auto decoded = DecodeImage(bytes);
        ASSERT_TRUE(decoded) << decoded.error().what();
        EXPECT_EQ(ImageHeaderSize(bytes), (std::pair(decoded->width, decoded->height)));
    }
}

TEST(Bitmap, OnlyRegularFilesAreDecoded) {
    // The process id in the name keeps concurrent runs on one machine apart.
    auto fifo = std::filesystem::temp_directory_path() / ("qv_image_fifo_" + std::to_string(::getpid()) + ".png");
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    auto r = DecodeImageFile(fifo.string());  // must not wait for a writer
    std::filesystem::remove(fifo);
    ASSERT_FALSE(r);
    // Opening a FIFO for reading blocks until a writer appears, so the file's kind has to be
    // checked first.
    EXPECT_NE(r.error().what().find("not a regular file"), std::string::npos) << r.error().what();
}

}  // namespace
}  // namespace qv::platform
