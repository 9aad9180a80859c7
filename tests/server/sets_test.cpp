// Beatmap sets: how an uploaded archive is read for listing (its first
// difficulty's metadata, every difficulty, a preview of its background,
// the archives refused), and the search words.
#include <gtest/gtest.h>

#include "core/md5.h"
#include "platform/image.h"
#include "set_fixtures.h"
#include "sets.h"

namespace qv::server {
namespace {

namespace ts = qv::testsupport;

// Builds the archive with MakeZip, holds it in an unlinked file and reads it through the
// descriptor, as an upload is read; the md5 argument is a fixed 32-character hex value.
Result<NewSet> readZip(const std::vector<std::pair<std::string, std::string>>& entries) {
    ts::HeldBytes held(ts::MakeZip(entries));
    return ReadSet(held.fd, "0123456789abcdef0123456789abcdef");
}

TEST(ReadSet, TheFirstDifficultyNamesTheSetAndEveryDifficultyIsListed) {
    const std::string hard = ts::OsuText({.title = "Song", .artist = "Band", .creator = "Mapper", .version = "Hard",
                                          .tags = "  rock  live ", .hp = 6, .cs = 4, .od = 8, .ar = 9});
    const std::string easy = ts::OsuText({.title = "Other title", .version = "Easy", .hp = 2, .cs = 3, .od = 3, .ar = 4});
    const std::string insane = ts::OsuText({.version = "Insane", .hp = 7, .cs = 4, .od = 8, .ar = 8});
    // Stars: Easy (2+3+3+4)/4 = 3, while Hard (6+4+8+9)/4 and Insane and Another (7+4+8+8)/4 all
    // come to 6.75. The tie is broken by version: Another, Hard, Insane.
    const std::string also = ts::OsuText({.version = "Another", .hp = 7, .cs = 4, .od = 8, .ar = 8});
    // In name order "a.osu" comes first, whatever the archive's order.
    auto set = readZip({{"c.osu", insane}, {"b.osu", easy}, {"a.osu", hard}, {"Z.osu", also}, {"song.mp3", "x"}});
    ASSERT_TRUE(set) << set.error().what();
    // "Z.osu" sorts before "a.osu" bytewise: its metadata names the set.
    EXPECT_EQ(set->title, "Title");
    // Without Z.osu, a.osu (hard) comes first and gives title, artist and creator; b.osu's "Other
    // title" is not used.
    auto named = readZip({{"c.osu", insane}, {"b.osu", easy}, {"a.osu", hard}});
    ASSERT_TRUE(named);
    EXPECT_EQ(named->title, "Song");
    EXPECT_EQ(named->artist, "Band");
    EXPECT_EQ(named->creator, "Mapper");
    // The outer spaces of the tags are trimmed, and the double space inside is kept.
    EXPECT_EQ(named->tags, "rock  live");
    // search holds the title folded to lower case.
    EXPECT_NE(named->search.find("song"), std::string::npos) << named->search;

    // By stars ((HP + CS + OD + AR) / 4), then version.
    EXPECT_EQ(set->difficulties, (std::vector<SetDifficultyRow>{{"Easy", 3, MD5Hex(easy)},
                                                                {"Another", 6.75, MD5Hex(also)},
                                                                {"Hard", 6.75, MD5Hex(hard)},
                                                                {"Insane", 6.75, MD5Hex(insane)}}));
}

TEST(ReadSet, ADifficultyThatDoesNotParseNamesNothingAndHasNoStars) {
    const std::string good = ts::OsuText({.title = "Kept", .version = "Good", .hp = 4, .cs = 4, .od = 4, .ar = 4});
    // Starts with PNG's signature byte and lacks the osu header; its HPDrainRate line does not
    // give it stars.
    const std::string junk = "\x89PNG not an osu file\n[Difficulty]\nHPDrainRate:9\n";
    // a.osu sorts first but does not parse, so the title comes from b.osu. Both rows are still
    // listed, the junk one first with 0 stars and Good at 4·4/4 = 4.
    auto set = readZip({{"a.osu", junk}, {"b.osu", good}});
    ASSERT_TRUE(set) << set.error().what();
    EXPECT_EQ(set->title, "Kept");
    ASSERT_EQ(set->difficulties.size(), 2u);
    EXPECT_EQ(set->difficulties[0], (SetDifficultyRow{"", 0, MD5Hex(junk)}));
    EXPECT_EQ(set->difficulties[1], (SetDifficultyRow{"Good", 4, MD5Hex(good)}));
    // None that parses: listed all the same, without names.
    auto none = readZip({{"a.osu", junk}});
    ASSERT_TRUE(none);
    EXPECT_EQ(none->title, "");
    EXPECT_EQ(none->difficulties.size(), 1u);
}

TEST(ReadSet, APreviewOfTheBackgroundFitsIn160By90) {
    const std::string png = ts::PNGOf(320, 240), wide = ts::PNGOf(400, 100);
    // 16 MiB and one byte: its header says 4 x 4.
    std::string huge = ts::PNGOf(4, 4);
    // (16u << 20) + 1 = 16 777 217 bytes, one more than 16 MiB. The zero padding leaves the 4 x 4
    // header as it was.
    huge.resize((16u << 20) + 1, '\0');
    // Expected sizes keep the aspect ratio within 160 x 90. 320 x 240 scales by min(160/320,
    // 90/240) = 0.375 to 120 x 90, and 400 x 100 scales by min(0.4, 0.9) = 0.4 to 160 x 40.
    struct {
        const char* what;
        std::string bg;  // the [Events] name
        std::vector<std::pair<std::string, std::string>> files;
        int width, height;  // 0: no preview
    } cases[] = {
        {"a 4:3 picture", "bg.png", {{"bg.png", png}}, 120, 90},
        {"a wide one", "sub/../Wide.png", {{"Wide.png", wide}}, 160, 40},
        {"no background named", "", {{"bg.png", png}}, 0, 0},
        {"the named file missing", "gone.png", {{"bg.png", png}}, 0, 0},
        {"a name in another case", "BG.png", {{"bg.png", png}}, 0, 0},
        {"a header stating 60000 x 60000", "bg.png", {{"bg.png", ts::PNGClaiming(60000, 60000)}}, 0, 0},
        {"a file over 16 MiB", "bg.png", {{"bg.png", huge}}, 0, 0},
        {"not PNG or JPEG", "bg.gif", {{"bg.gif", "GIF89a\x10\0\x10\0"}}, 0, 0},
        {"a name leading out of the set", "../bg.png", {{"bg.png", png}}, 0, 0},
    };
    for (const auto& c : cases) {
        auto entries = c.files;
        // a.osu is added to every case, so the set has a difficulty whose [Events] line names
        // c.bg.
        entries.push_back({"a.osu", ts::OsuText({.background = c.bg})});
        auto set = readZip(entries);
        ASSERT_TRUE(set) << c.what << ": " << set.error().what();
        if (c.width == 0) {
            EXPECT_TRUE(set->preview.empty()) << c.what;
            continue;
        }
        auto bmp = platform::DecodeImage(
            std::span(reinterpret_cast<const std::uint8_t*>(set->preview.data()), set->preview.size()));
        ASSERT_TRUE(bmp) << c.what;
        // The preview is expected as PNG whatever the source picture's format.
        EXPECT_TRUE(set->preview.starts_with("\x89PNG")) << c.what;
        EXPECT_EQ(bmp->width, c.width) << c.what;
        EXPECT_EQ(bmp->height, c.height) << c.what;
    }
}

TEST(ReadSet, HostileArchivesAreRefused) {
    const std::string osu = ts::OsuText({});
    std::vector<std::pair<std::string, std::string>> many;
    // i runs from 0 to 500 inclusive: 501 entries, one over the limit. The appended number makes
    // each text, and so each MD5, different.
    for (int i = 0; i <= 500; ++i) many.push_back({std::to_string(i) + ".osu", osu + std::to_string(i)});
    // StatedBomb(40, 64 MiB) states 40 × 64 MiB = 2560 MiB = 2.5 GiB while holding one deflated
    // run. A .osu only inside sub/ is expected to count as none, and 5000 bytes of 'z' as no ZIP.
    struct {
        const char* what;
        std::string zip;
        const char* why;
    } cases[] = {
        {"an entry leading out of the set folder", ts::MakeZip({{"a.osu", osu}, {"../../evil.sh", "x"}}), "leads out"},
        {"a directory stating 2.5 GiB", ts::StatedBomb(40, 64u << 20), "unpacks to more than"},
        {"no difficulty", ts::MakeZip({{"song.mp3", "x"}, {"sub/a.osu", osu}}), "no .osu"},
        {"501 difficulties", ts::MakeZip(many), "more than 500 difficulties"},
        {"not a ZIP", std::string(5000, 'z'), "not a ZIP"},
    };
    for (const auto& c : cases) {
        ts::HeldBytes held(c.zip);
        auto set = ReadSet(held.fd, "0123456789abcdef0123456789abcdef");
        // Each refusal must carry its own reason, matched as a substring of the error text.
        ASSERT_FALSE(set) << c.what;
        EXPECT_NE(set.error().what().find(c.why), std::string::npos) << c.what << ": " << set.error().what();
    }
    // A path that only passes through a folder stays inside.
    EXPECT_TRUE(readZip({{"x/../a.osu", osu}}));
}

TEST(SearchWords, SplitFoldedAndOnce) {
    // Words are split on ASCII and full-width (U+3000) spaces and folded to lower case, with
    // full-width letters folded to ASCII. Repeats are dropped in first-seen order, so "Hello
    // WORLD hello" gives hello, world. %, _ and backslash stay inside words.
    struct {
        std::string q;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {" \t ", {}},
        {"Hello  WORLD hello", {"hello", "world"}},
        {"ÉCOLE\u3000ｆｕｌｌ", {"école", "full"}},
        {"50% a_b \\", {"50%", "a_b", "\\"}},
    };
    for (const auto& c : cases) {
        auto w = SearchWords(c.q);
        ASSERT_TRUE(w) << c.q;
        EXPECT_EQ(*w, c.words) << c.q;
    }
    // Refused: a lone 0xE9 byte (not valid UTF-8), an embedded NUL, and an ESC control sequence.
    for (std::string bad : {std::string("caf\xE9"), std::string("a\0b", 3), std::string("a\x1b[31m")})
        EXPECT_FALSE(SearchWords(bad)) << bad;
    // The stored side folds the same way.
    EXPECT_EQ(SearchText("École", "ＢＡＮＤ", "x", "Tag"), "école\nband\nx\ntag");
}

TEST(ListedText, ValidUTF8WithoutControlsWithinItsBytes) {
    // The invalid byte becomes U+FFFD instead of the text being refused.
    EXPECT_EQ(ListedText("Caf\xE9 ok", 100), "Caf\uFFFD ok");
    // Six bytes are given explicitly so the NUL counts. NUL, tab and DEL are dropped, leaving abc.
    EXPECT_EQ(ListedText(std::string("a\0b\tc\x7f", 6), 100), "abc");
    // Each é takes two bytes, so a limit of 5 holds two (4 bytes), and the third is dropped whole.
    EXPECT_EQ(ListedText("ééé", 5), "éé");  // not half a character
}

}  // namespace
}  // namespace qv::server
