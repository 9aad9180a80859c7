/*
 * Tests how thumbnails are sized to fit their boxes and whether they keep their picture. They also
 * cover the thumbnail store in the cache database: a PNG round trip, a null image, missing keys,
 * bytes that are not a PNG, and deletion. Finally they check which beatmap backgrounds yield a
 * picture.
 */
#include <gtest/gtest.h>
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <filesystem>
#include <fstream>

#include "library/cache.h"
#include "library/thumbs.h"
#include "osu_fixture.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace qv::library;
using qv::platform::Bitmap;
using qv::platform::Color;

namespace {

// Red follows x and green follows y, so each pixel differs and any change made by scaling or
// storage shows.
Bitmap gradient(int w, int h) {
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.Set(x, y, Color{std::uint8_t(x * 255 / w), std::uint8_t(y * 255 / h), 90, 255});
    return b;
}

void writeBytes(const fs::path& p, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// The longer side fills its box. For example, 3 × 2 against 400 × 225 has height as the limit:
// scale 112.5 gives 337.5, truncated to 337. Against 288 the scale is 144, giving exactly 432.
// Small sources such as 200 × 100 are enlarged.
TEST(Thumbnails, SizesFitTheBox) {
    struct Case {
        int w, h;
        int loaderW, loaderH;  // 400 × 225, truncated
        int storedW, storedH;  // 512 × 288, rounded
    } cases[] = {
        {1920, 1080, 400, 225, 512, 288},
        {1000, 1000, 225, 225, 288, 288},
        {200, 100, 400, 200, 512, 256},
        {1366, 768, 400, 224, 512, 288},  // 224.9 truncates, 287.9 rounds
        {3, 2, 337, 225, 432, 288},
        {1, 10000, 1, 225, 1, 288},  // a sliver keeps one pixel
    };
    for (auto& c : cases) {
        Bitmap src = gradient(c.w, c.h);
        auto loader = LoaderThumbnail(src);
        ASSERT_TRUE(loader);
        EXPECT_EQ(loader->width, c.loaderW) << c.w << "x" << c.h;
        EXPECT_EQ(loader->height, c.loaderH) << c.w << "x" << c.h;
        auto stored = MakeThumbnail(&src, kStoredThumbW, kStoredThumbH);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->width, c.storedW) << c.w << "x" << c.h;
        EXPECT_EQ(stored->height, c.storedH) << c.w << "x" << c.h;
    }
    // A null or empty bitmap gives no thumbnail.
    Bitmap empty;
    EXPECT_FALSE(MakeThumbnail(nullptr, 512, 288));
    EXPECT_FALSE(MakeThumbnail(&empty, 512, 288));
    EXPECT_FALSE(LoaderThumbnail(empty));
}

// The samples sit far from the red/blue seam in the 400 × 200 result, so blending at the seam
// cannot affect them.
TEST(Thumbnails, ScaledPictureKeepsItsContent) {
    Bitmap src(200, 100);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) src.Set(x, y, x < 100 ? Color{255, 0, 0, 255} : Color{0, 0, 255, 255});
    auto t = LoaderThumbnail(src);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->At(10, 100), (Color{255, 0, 0, 255}));
    EXPECT_EQ(t->At(390, 100), (Color{0, 0, 255, 255}));
}

class ThumbStoreTest : public qv::testing::TempDirTest {};

// A missing key is a success with no value. A stored value that does not decode is an error,
// although PutThumbPNG accepted it unchecked.
TEST_F(ThumbStoreTest, PngRoundTripAndBadValues) {
    auto db = DB::Open();
    ASSERT_TRUE(db);
    Bitmap img = gradient(40, 30);
    img.Set(0, 0, Color{1, 2, 3, 128});  // alpha survives
    ASSERT_TRUE((*db)->PutThumb("h1", &img));
    auto got = (*db)->GetThumb("h1");
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->width, 40);
    EXPECT_EQ((*got)->height, 30);
    EXPECT_EQ((*got)->rgba, img.rgba);
    auto png = (*db)->GetThumbPNG("h1");
    // The stored bytes begin with the PNG signature.
    EXPECT_TRUE((*png)->starts_with("\x89PNG"));

    auto nil = (*db)->PutThumb("h2", nullptr);
    ASSERT_FALSE(nil);
    EXPECT_EQ(nil.error().what(), "nil image");

    auto missing = (*db)->GetThumb("h2");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());

    ASSERT_TRUE((*db)->PutThumbPNG("h3", "definitely not a png"));
    EXPECT_FALSE((*db)->GetThumb("h3"));

    ASSERT_TRUE((*db)->DeleteThumb("h1"));
    EXPECT_FALSE((*db)->GetThumb("h1")->has_value());
}

// A picture is returned only when the named file exists and decodes. The file's extension plays no
// part, and an empty background means no Events line at all.
TEST_F(ThumbStoreTest, BackgroundsThatGiveNoPicture) {
    EnterDir();
    auto png = qv::platform::EncodePNG(gradient(64, 36));
    ASSERT_TRUE(png);
    fs::create_directories("set");
    writeBytes("set/bg.png", *png);
    std::ofstream("set/notes.txt") << "hello";
    writeBytes("set/renamed.jpg", *png);  // PNG content under a JPEG name still decodes

    struct Case {
        const char* background;
        bool picture;
    } cases[] = {
        {"bg.png", true}, {"renamed.jpg", true}, {"notes.txt", false}, {"missing.png", false}, {"", false},
    };
    for (auto& c : cases) {
        // The same .osu is rewritten for each case, so only the background differs.
        qv::testing::WriteOsu("set/x.osu", {.background = c.background});
        auto bg = loadBeatmapBackground("set/x.osu");
        EXPECT_EQ(bg.has_value(), c.picture) << c.background;
        if (bg) {
            EXPECT_EQ(bg->width, 64);
        }
    }
    EXPECT_FALSE(loadBeatmapBackground("set/no-such.osu"));
}

}  // namespace
