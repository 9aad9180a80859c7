/*
 * Checks the files embedded in the game and the loaders built on them. A small TrueType cmap
 * reader confirms the fonts map the code points the screens draw. libsndfile, through in-memory
 * virtual I/O, decodes the UI sounds and hitsounds to check rate, channels, length, loudness and a
 * silent tail. Decoded images are checked for size, darkness and alpha at chosen pixels. It also
 * covers asset globbing, font scale in 64ths, the sixteen faces InitFonts makes, LoadAssets
 * filling its globals, and the wallpaper pick across seeds.
 */
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/embedded.h"
#include "assets/fonts.h"
#include "assets/images.h"
#include "platform/image.h"

namespace qv::assets {
namespace {

// --- a minimal cmap reader: which code points a TrueType font maps --------

uint32_t be16(std::span<const uint8_t> d, size_t o) { return o + 2 <= d.size() ? (d[o] << 8) | d[o + 1] : 0; }
// Both readers treat the data as big-endian, as TrueType stores it, and return 0 for any read past
// the end instead of reading out of bounds.
uint32_t be32(std::span<const uint8_t> d, size_t o) { return o + 4 <= d.size() ? (be16(d, o) << 16) | be16(d, o + 2) : 0; }

// Finds the cmap table through the table directory, then looks at Unicode (platform 0) and Windows
// (platform 3) subtables of format 12 or 4; a code point counts as present when it maps to a glyph
// other than 0, which is the missing-glyph index.
bool hasGlyph(std::span<const uint8_t> ttf, char32_t cp) {
    // numTables sits at offset 4; directory records are 16 bytes from offset 12, holding tag,
    // checksum, offset and length, so the table's offset is at record + 8.
    uint32_t numTables = be16(ttf, 4), cmap = 0;
    for (uint32_t i = 0; i < numTables; ++i) {
        size_t rec = 12 + 16 * i;
        if (std::memcmp(&ttf[rec], "cmap", 4) == 0) cmap = be32(ttf, rec + 8);
    }
    if (!cmap) return false;
    // The cmap header holds a subtable count at +2, then 8-byte encoding records from +4: platform
    // id, encoding id and a 32-bit offset from the cmap start.
    uint32_t n = be16(ttf, cmap + 2);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t platform = be16(ttf, cmap + 4 + 8 * i), enc = be16(ttf, cmap + 6 + 8 * i);
        if (platform != 3 && platform != 0) continue;
        (void)enc;
        size_t sub = cmap + be32(ttf, cmap + 8 + 8 * i);
        uint32_t format = be16(ttf, sub);
        // Format 12 holds 12-byte groups from +16 (first code, last code, first glyph); the glyph
        // is first glyph + (cp - first code), so U+2605 in a group starting at U+2600 with glyph
        // 100 gives 105.
        if (format == 12) {
            uint32_t groups = be32(ttf, sub + 12);
            for (uint32_t g = 0; g < groups; ++g) {
                size_t o = sub + 16 + 12 * g;
                if (cp >= be32(ttf, o) && cp <= be32(ttf, o + 4)) return be32(ttf, o + 8) + (cp - be32(ttf, o)) != 0;
            }
        } else if (format == 4 && cp <= 0xFFFF) {
            // Format 4 stores segment count times two, then parallel arrays of end codes, a 2-byte
            // pad, start codes, deltas and range offsets, each segX2 bytes long.
            uint32_t segX2 = be16(ttf, sub + 6);
            size_t ends = sub + 14, starts = ends + segX2 + 2, deltas = starts + segX2, ranges = deltas + segX2;
            for (uint32_t s = 0; s < segX2 / 2; ++s) {
                uint32_t end = be16(ttf, ends + 2 * s), start = be16(ttf, starts + 2 * s);
                if (cp < start || cp > end) continue;
                uint32_t ro = be16(ttf, ranges + 2 * s);
                // A zero range offset means the glyph is the code point plus the delta, taken mod
                // 65536.
                if (ro == 0) return ((cp + be16(ttf, deltas + 2 * s)) & 0xFFFF) != 0;
                // A nonzero range offset counts in bytes from that offset's own slot to the glyph
                // id array, so the entry for cp sits 2 * (cp - start) bytes past it.
                uint32_t gid = be16(ttf, ranges + 2 * s + ro + 2 * (cp - start));
                if (gid != 0) return true;
            }
        }
    }
    return false;
}

// The font list is compared in order, so both the names and the sequence are fixed; the size
// floors only rule out empty or truncated data.
TEST(EmbeddedFiles, SetsHoldEveryFileUnderItsRoleName) {
    std::vector<std::string> fonts;
    for (const auto& f : FontFiles()) {
        fonts.emplace_back(f.name);
        EXPECT_GT(f.data.size(), 10000u) << f.name;
    }
    EXPECT_EQ(fonts, (std::vector<std::string>{"Roboto-Regular.ttf", "Gameplay.ttf", "Symbola.ttf", "NaturalMono.ttf"}));

    std::vector<std::string> assets;
    for (const auto& f : AssetFiles()) {
        assets.emplace_back(f.name);
        EXPECT_GT(f.data.size(), 50u) << f.name;
    }
    EXPECT_TRUE(std::is_sorted(assets.begin(), assets.end()));
    for (const char* want : {"quorvel_icon_full.png", "cursor.png", "hitmarker.png", "wallpaper1.png", "wallpaper2.png",
                             "wallpaper3.png", "btn/tl.png", "btn/br.png", "audio/ui_info.mp3", "audio/ui_success.mp3",
                             "audio/ui_warn.mp3", "audio/ui_error.mp3", "audio/hitsounds/normal-hitnormal.wav",
                             "audio/hitsounds/normal-hitwhistle.wav", "audio/hitsounds/normal-hitclap.wav",
                             "audio/hitsounds/normal-hitfinish.wav", "audio/hitsounds/combobreak.wav"})
        EXPECT_NE(std::find(assets.begin(), assets.end(), want), assets.end()) << want;
}

// Symbola has to cover the media-control symbols and the star that the other fonts lack.
TEST(EmbeddedFiles, FontsCoverWhatTheScreensDraw) {
    auto symbola = ReadFont("Symbola.ttf");
    ASSERT_TRUE(symbola);
    // Music controls and the star of the results screen.
    for (char32_t cp : {U'\u23EE', U'\u23F8', U'\u23ED', U'\u25B6', U'\u2605'})
        EXPECT_TRUE(hasGlyph(*symbola, cp)) << std::hex << uint32_t(cp);
    // The reader can say no.
    EXPECT_FALSE(hasGlyph(*symbola, U'\U0010FFFD'));
    // Roboto lacking U+23EE shows the reader returns false on real font data, not only on code
    // points beyond every range.
    EXPECT_FALSE(hasGlyph(*ReadFont("Roboto-Regular.ttf"), U'\u23EE'));
    for (const char* name : {"Roboto-Regular.ttf", "Gameplay.ttf", "NaturalMono.ttf"}) {
        auto f = ReadFont(name);
        ASSERT_TRUE(f) << name;
        // Every printable ASCII character from '!' to '~' must have a glyph in each text font.
        for (char32_t cp = 0x21; cp < 0x7F; ++cp) EXPECT_TRUE(hasGlyph(*f, cp)) << name << " " << char(cp);
    }
    EXPECT_FALSE(ReadFont("Missing.ttf"));
}

// '*' matches any run of characters, empty included (so btn/t.png matches btn/t*.png), but never a
// '/'; matches come back sorted, and no match gives an empty list, not an error.
TEST(EmbeddedFiles, GlobMatchesNamesInOrderWithoutCrossingFolders) {
    struct Case {
        const char* pattern;
        std::vector<std::string> want;
    };
    const Case cases[] = {
        {"wallpaper*.png", {"wallpaper1.png", "wallpaper2.png", "wallpaper3.png"}},
        {"btn/t*.png", {"btn/t.png", "btn/tl.png", "btn/tr.png"}},
        {"*.wav", {}},  // the hitsounds sit two folders down
        {"nothing*", {}},
    };
    for (const auto& c : cases) {
        auto got = GlobAssets(c.pattern);
        ASSERT_TRUE(got) << c.pattern;
        EXPECT_EQ(*got, c.want) << c.pattern;
    }
}

// The name is looked up under "audio/", and a miss reports the joined path; a name that climbs out
// with ".." is refused.
TEST(EmbeddedFiles, ReadUIAudioJoinsTheNameBelowAudio) {
    auto info = ReadUIAudio("ui_info.mp3");
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->empty());
    auto hit = ReadUIAudio("hitsounds/normal-hitclap.wav");
    ASSERT_TRUE(hit);
    EXPECT_EQ(std::string(hit->begin(), hit->begin() + 4), "RIFF");

    auto missing = ReadUIAudio("ui_missing.mp3");
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().what().find("audio/ui_missing.mp3"), std::string::npos);
    EXPECT_FALSE(ReadUIAudio("../cursor.png"));

    // The warning and error sounds are the same bytes, while info differs from them.
    auto warn = ReadUIAudio("ui_warn.mp3"), error = ReadUIAudio("ui_error.mp3");
    ASSERT_TRUE(warn && error);
    EXPECT_EQ(*warn, *error);
    EXPECT_NE(*warn, *info);
}

// Decodes a sound with libsndfile, as the audio engine will.
struct Decoded {
    int rate = 0, channels = 0;
    std::vector<float> samples;
};

// Decodes the bytes from memory through libsndfile's virtual I/O; Mem tracks the read position and
// lives on this stack frame, which is safe because the file is closed before returning. Unreadable
// data gives rate 0 and no samples.
Decoded decode(const std::vector<uint8_t>& bytes) {
    struct Mem {
        const std::vector<uint8_t>* b;
        sf_count_t pos = 0;
    } mem{&bytes};
    SF_VIRTUAL_IO io{};
    io.get_filelen = [](void* u) -> sf_count_t { return sf_count_t(static_cast<Mem*>(u)->b->size()); };
    // Seeks from the start, the current position or the end, clamped to [0, size], so a seek never
    // leaves the buffer.
    io.seek = [](sf_count_t off, int whence, void* u) -> sf_count_t {
        auto* m = static_cast<Mem*>(u);
        sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : sf_count_t(m->b->size());
        m->pos = std::clamp<sf_count_t>(base + off, 0, sf_count_t(m->b->size()));
        return m->pos;
    };
    io.read = [](void* ptr, sf_count_t n, void* u) -> sf_count_t {
        auto* m = static_cast<Mem*>(u);
        // Reads shorten at the end of the buffer, and returning 0 there tells libsndfile the data
        // has run out.
        n = std::min<sf_count_t>(n, sf_count_t(m->b->size()) - m->pos);
        std::memcpy(ptr, m->b->data() + m->pos, size_t(n));
        m->pos += n;
        return n;
    };
    io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
    io.tell = [](void* u) -> sf_count_t { return static_cast<Mem*>(u)->pos; };
    SF_INFO info{};
    SNDFILE* f = sf_open_virtual(&io, SFM_READ, &info, &mem);
    Decoded d;
    if (!f) return d;
    d.rate = info.samplerate;
    d.channels = info.channels;
    std::vector<float> buf(4096);
    sf_count_t got;
    while ((got = sf_read_float(f, buf.data(), sf_count_t(buf.size()))) > 0) d.samples.insert(d.samples.end(), buf.begin(), buf.begin() + got);
    sf_close(f);
    return d;
}

TEST(EmbeddedFiles, SoundsDecodeAsShortAudibleStereoAt44100) {
    struct Case {
        const char* name;
        double minSeconds, maxSeconds;
    };
    const Case cases[] = {
        {"ui_info.mp3", 0.3, 1.0},          {"ui_success.mp3", 0.5, 1.5},
        {"ui_warn.mp3", 0.2, 1.0},          {"hitsounds/normal-hitnormal.wav", 0.05, 0.5},
        {"hitsounds/normal-hitwhistle.wav", 0.2, 1.0}, {"hitsounds/normal-hitclap.wav", 0.1, 0.5},
        {"hitsounds/normal-hitfinish.wav", 0.5, 2.0},  {"hitsounds/combobreak.wav", 0.3, 1.5},
    };
    for (const auto& c : cases) {
        auto bytes = ReadUIAudio(c.name);
        ASSERT_TRUE(bytes) << c.name;
        Decoded d = decode(*bytes);
        ASSERT_EQ(d.rate, 44100) << c.name;
        ASSERT_EQ(d.channels, 2) << c.name;
        // Samples are interleaved stereo, so frames are half the count; 88200 samples are 44100
        // frames, one second.
        double seconds = double(d.samples.size()) / 2 / 44100;
        EXPECT_GE(seconds, c.minSeconds) << c.name;
        EXPECT_LE(seconds, c.maxSeconds) << c.name;
        float peak = 0;
        for (float s : d.samples) peak = std::max(peak, std::fabs(s));
        // The peak must be loud enough to hear yet below full scale, where clipping would start.
        EXPECT_GT(peak, 0.2f) << c.name;
        EXPECT_LT(peak, 0.99f) << c.name << " clips";
        // Sounds end in silence rather than a click.
        float tail = 0;
        // The last 64 samples, 32 stereo frames, must be near silent; min() keeps the start index
        // at 0 for a shorter sound.
        for (size_t i = d.samples.size() - std::min<size_t>(d.samples.size(), 64); i < d.samples.size(); ++i)
            tail = std::max(tail, std::fabs(d.samples[i]));
        EXPECT_LT(tail, 0.02f) << c.name;
    }
}

TEST(EmbeddedFiles, ImagesHaveTheirSizesAndShapes) {
    auto bitmap = [](const char* name) {
        auto bytes = OpenAsset(name);
        EXPECT_TRUE(bytes) << name;
        auto bmp = platform::DecodeImage(*bytes);
        EXPECT_TRUE(bmp) << name;
        return bmp ? *bmp : platform::Bitmap{};
    };
    for (const char* w : {"wallpaper1.png", "wallpaper2.png", "wallpaper3.png"}) {
        auto b = bitmap(w);
        EXPECT_EQ(b.width, 1920);
        EXPECT_EQ(b.height, 1080);
        // Dark enough for white text on top: mean brightness well below half.
        double sum = 0;
        for (int y = 0; y < b.height; y += 7)
            for (int x = 0; x < b.width; x += 7) {
                auto c = b.At(x, y);
                sum += (c.r + c.g + c.b) / 3.0;
            }
        // Every seventh pixel is sampled: 155 rows (y 0 to 1078) times 275 columns (x 0 to 1918),
        // so the divisor equals the number of pixels added to the sum.
        EXPECT_LT(sum / ((b.height / 7 + 1) * (b.width / 7 + 1)), 60) << w;
    }
    // Button pieces: 8x8, a rounded corner (transparent outer corner, opaque
    // inside) and opaque straight edges.
    for (const char* p : {"tl", "t", "tr", "l", "c", "r", "bl", "b", "br"}) {
        auto b = bitmap((std::string("btn/") + p + ".png").c_str());
        ASSERT_EQ(b.width, 8) << p;
        ASSERT_EQ(b.height, 8) << p;
    }
    // The top-left piece is clear at its outer corner and opaque at its inner one, and the
    // bottom-right piece mirrors it.
    EXPECT_EQ(bitmap("btn/tl.png").At(0, 0).a, 0);
    EXPECT_EQ(bitmap("btn/tl.png").At(7, 7).a, 255);
    EXPECT_EQ(bitmap("btn/br.png").At(7, 7).a, 0);
    EXPECT_EQ(bitmap("btn/t.png").At(3, 0).a, 255);
    EXPECT_EQ(bitmap("btn/c.png").At(4, 4), (platform::Color{255, 255, 255, 255}));
    auto cursor = bitmap("cursor.png");
    EXPECT_GT(cursor.At(3, 4).a, 200);  // the tip is at the top-left corner
    EXPECT_EQ(cursor.At(30, 2).a, 0);
    auto hit = bitmap("hitmarker.png");
    EXPECT_EQ(hit.width, hit.height);
    // The sample sits 0.66 of the radius right of centre, where the ring is drawn.
    auto ring = hit.At(hit.width / 2 + int(0.66 * hit.width / 2), hit.height / 2);
    EXPECT_EQ(ring.r, 255);  // white, so tints multiply cleanly
    EXPECT_GT(ring.a, 200);
}

// The expected values equal size * dpi / 72 * 64: 18 pt at 96 dpi gives 24 px, times 64 is 1536.
TEST(Fonts, FaceScaleIsSizeTimesResolutionIn64ths) {
    EXPECT_EQ(FaceScale64(18, 72), 1152);
    EXPECT_EQ(FaceScale64(14, 72), 896);
    EXPECT_EQ(FaceScale64(18, 96), 1536);
    EXPECT_EQ(FaceScale64(10.5, 72.3), 675);  // 674.8 rounds up
}

// Four families at four pixel sizes, one global face pointer each, all set by InitFonts.
TEST(Fonts, InitMakesTheSixteenFaces) {
    ASSERT_TRUE(InitFonts());
    const platform::FacePtr* rows[4][4] = {{&Regular14, &Regular18, &Regular32, &Regular48},
                                           {&Symbols14, &Symbols18, &Symbols32, &Symbols48},
                                           {&Gameplay14, &Gameplay18, &Gameplay32, &Gameplay48},
                                           {&Mono14, &Mono18, &Mono32, &Mono48}};
    const int sizes[4] = {14, 18, 32, 48};
    for (auto& row : rows)
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(*row[i]);
            EXPECT_EQ((*row[i])->PixelSize(), sizes[i]);
        }
    // The monospaced face really is: narrow and wide letters advance alike.
    EXPECT_EQ(Mono18->Measure("iiiiii").advance, Mono18->Measure("MMMMMM").advance);
    EXPECT_NE(Regular18->Measure("iiiiii").advance, Regular18->Measure("MMMMMM").advance);
}

TEST(Images, LoadAssetsDecodesEverythingAndPicksAWallpaper) {
    LoadAssets();
    // The cursor and the lane cursor must be separate images, not one object shared by both
    // globals.
    for (auto* img : {&HitmarkerImage, &IconImage, &CursorImage, &LaneCursorImage}) ASSERT_TRUE(*img && **img);
    EXPECT_NE(CursorImage.get(), LaneCursorImage.get());
    ASSERT_EQ(Wallpapers().size(), 3u);
    // MenuWallpaper must be one of the loaded wallpapers.
    EXPECT_NE(std::find(Wallpapers().begin(), Wallpapers().end(), MenuWallpaper), Wallpapers().end());
    for (auto* p : {&ButtonSlices.TopLeft, &ButtonSlices.Top, &ButtonSlices.TopRight, &ButtonSlices.Left,
                    &ButtonSlices.Center, &ButtonSlices.Right, &ButtonSlices.BottomLeft, &ButtonSlices.Bottom,
                    &ButtonSlices.BottomRight}) {
        ASSERT_TRUE(*p);
        EXPECT_EQ((*p)->Width(), 8);
    }
    // A missing asset gives an error whose message starts with the file name.
    auto missing = tryLoadImage("nope.png");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().what().rfind("failed to open nope.png: ", 0), 0u);
}

// 64 fixed seeds must each pick an index below 3 and together reach all three, so no wallpaper is
// left out of the pick.
TEST(Images, EveryWallpaperCanBeTheOneOfARun) {
    std::set<size_t> seen;
    for (uint64_t seed = 0; seed < 64; ++seed) {
        std::mt19937_64 rng(seed);
        size_t i = PickWallpaperIndex(3, rng);
        ASSERT_LT(i, 3u);
        seen.insert(i);
    }
    EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace qv::assets
