/*
 * Tests the offsets table, which keeps one integer per beatmap set under a key taken from a
 * difficulty's path. They cover how that key is found, sharing between difficulties, a
 * case-insensitive fallback on reads, the exact bytes and file mode Save writes, how Load merges,
 * and how unreadable files are set aside. The table is process-wide state and its file name is
 * relative to the working directory, so the fixture enters a fresh folder and clears the table
 * around every test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/atomic_file.h"
#include "library/offsets.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
namespace off = qv::offsets;

namespace {

class OffsetsTest : public qv::testing::TempDirTest {
protected:
    // EnterDir must come before any Save or Load, because kFileName is resolved against the
    // working directory. Clear drops whatever an earlier test left in the shared table.
    void SetUp() override {
        TempDirTest::SetUp();
        EnterDir();
        off::Clear();
    }
    void TearDown() override {
        off::Clear();
        TempDirTest::TearDown();
    }
    // Writes the text exactly as given, with no newline added, and replaces any earlier file.
    void writeFile(const std::string& text) { std::ofstream(dir / off::kFileName) << text; }
};

// The key is the first path component after a leading "beatmaps/", or the first component when
// that prefix is absent. For "beatmaps/solo.osu" no second slash follows, so the key is the rest,
// "solo.osu"; "beatmaps/" leaves an empty key.
TEST(OffsetsKey, KeyRule) {
    struct Case {
        const char* path;
        const char* key;
    } cases[] = {
        {"beatmaps/123 Artist - Song/Artist - Song (Me) [Hard].osu", "123 Artist - Song"},
        {"123 Artist - Song/x.osu", "123 Artist - Song"},
        {"beatmaps/solo.osu", "solo.osu"},
        {"Beatmaps/Set/x.osu", "Beatmaps"},  // the library prefix is case-sensitive
        {"./beatmaps/Set/x.osu", "."},
        {"beatmaps\\Set\\x.osu", "beatmaps\\Set\\x.osu"},  // only "/" separates
        {"beatmaps/", ""},
        {"", ""},
    };
    for (auto& c : cases) EXPECT_EQ(off::extractBeatmapSet(c.path), c.key) << c.path;
}

TEST_F(OffsetsTest, DifficultiesOfOneSetShareAnEntry) {
    off::Set("beatmaps/Set One/a [Easy].osu", 15);
    EXPECT_EQ(off::Get("beatmaps/Set One/b [Hard].osu"), 15);
    EXPECT_EQ(off::Get("beatmaps/Set Two/a.osu"), 0);
    EXPECT_EQ(off::Snapshot().size(), 1u);
}

// Writes store the exact key, so Set with "alpha" adds a second entry beside "Alpha" rather than
// replacing it. Reads try the exact key first and fold case only when it is missing.
TEST_F(OffsetsTest, CaseInsensitiveFallbackOnlyOnRead) {
    off::Set("beatmaps/Alpha/x.osu", 20);
    EXPECT_EQ(off::Get("beatmaps/alpha/y.osu"), 20);
    off::Set("beatmaps/alpha/y.osu", -5);
    EXPECT_EQ(off::Get("beatmaps/alpha/y.osu"), -5);
    EXPECT_EQ(off::Get("beatmaps/Alpha/y.osu"), 20);
    EXPECT_EQ(off::Snapshot(), (std::map<std::string, int>{{"Alpha", 20}, {"alpha", -5}}));
}

// The near-miss and the shorter "été" both return 0, so the fallback compares whole folded keys
// and never prefixes.
TEST_F(OffsetsTest, FallbackFoldsBeyondAscii) {
    off::Set("beatmaps/ÉTÉ Ωmega/x.osu", 7);
    EXPECT_EQ(off::Get("beatmaps/été ωmega/x.osu"), 7);
    off::Set("beatmaps/\xE2\x84\xAA-set/x.osu", 3);  // Kelvin sign folds with k
    EXPECT_EQ(off::Get("beatmaps/k-set/x.osu"), 3);
    EXPECT_EQ(off::Get("beatmaps/été ωmegb/x.osu"), 0);
    EXPECT_EQ(off::Get("beatmaps/été/x.osu"), 0);
}

TEST_F(OffsetsTest, SaveWritesSortedEscapedObjectWithNewline) {
    ASSERT_TRUE(off::Save());
    EXPECT_EQ(*qv::ReadFile(off::kFileName), "{}\n");

    off::Set("beatmaps/b/x.osu", 10);
    off::Set("beatmaps/A <&> set/x.osu", -25);
    off::Set("beatmaps/a/x.osu", 0);
    ASSERT_TRUE(off::Save());
    EXPECT_EQ(*qv::ReadFile(off::kFileName),
              "{\n  \"A \\u003c\\u0026\\u003e set\": -25,\n  \"a\": 0,\n  \"b\": 10\n}\n");
    for (auto& e : fs::directory_iterator(dir)) {
        EXPECT_EQ(e.path().filename(), off::kFileName) << "a temporary file was left behind";
    }
    struct stat st{};
    ASSERT_EQ(::stat(off::kFileName, &st), 0);
    // The umask can only be read by setting it, so it is set to 0 and put back at once. The file
    // must have 0666 less that mask.
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);

    off::Clear();
    ASSERT_TRUE(off::Load());
    EXPECT_EQ(off::Get("beatmaps/A <&> set/y.osu"), -25);
    EXPECT_EQ(off::Get("beatmaps/b/y.osu"), 10);
}

// Entries from the file replace entries with the same key; keys found only in the table, such as
// "keep", stay.
TEST_F(OffsetsTest, LoadMergesIntoTheTable) {
    off::Set("beatmaps/keep/x.osu", 1);
    off::Set("beatmaps/replace/x.osu", 2);
    writeFile(R"({"replace": 30, "new": -40})");
    ASSERT_TRUE(off::Load());
    EXPECT_EQ(off::Snapshot(), (std::map<std::string, int>{{"keep", 1}, {"new", -40}, {"replace", 30}}));
}

// A missing file is a success with nothing loaded, not an error.
TEST_F(OffsetsTest, MissingFileIsNoOffsets) {
    ASSERT_TRUE(off::Load());
    EXPECT_TRUE(off::Snapshot().empty());
    EXPECT_FALSE(fs::exists(dir / off::kFileName)) << "loading must not create the file";
}

// Each bad text is, in order: unterminated, an array, a fractional value, a string, out of int
// range, empty, and nested too deep. In every case Load still succeeds but takes no entry, not
// even the valid "b": 2. The file is renamed whole, and one stderr line names it.
TEST_F(OffsetsTest, CorruptFilesAreSetAsideAndTheTableStartsEmpty) {
    // 17 << 20 is 17,825,792 opening brackets.
    const std::string big = "{\"a\": [" + std::string(std::size_t(17) << 20, '[');
    for (const std::string& text : {std::string("{\"a\": 1"), std::string("[1, 2]"), std::string("{\"b\": 2, \"a\": 1.5}"),
                                    std::string("{\"a\": \"10\"}"), std::string("{\"a\": 99999999999}"), std::string(""), big}) {
        SCOPED_TRACE(text.substr(0, 40));
        off::Clear();
        for (auto& e : fs::directory_iterator(dir)) {
            // Removes the file and any set-aside copy from earlier cases, so SetAsideAs and the
            // count of files refer only to this case.
            if (e.path().filename().string().starts_with("offsets.json")) fs::remove(e.path());
        }
        writeFile(text);
        ::testing::internal::CaptureStderr();
        auto r = off::Load();
        std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(r) << r.error().what();
        EXPECT_TRUE(off::Snapshot().empty()) << "no member of a bad file is taken";
        EXPECT_FALSE(fs::exists(dir / off::kFileName));
        ASSERT_TRUE(r->SetAsideAs.starts_with("offsets.json.corrupt-")) << r->SetAsideAs;
        EXPECT_EQ(fs::file_size(dir / r->SetAsideAs), text.size()) << "the player's file is kept whole";
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find(r->SetAsideAs), std::string::npos) << log;
        // The next start finds no file and no trouble.
        auto again = off::Load();
        ASSERT_TRUE(again);
        EXPECT_EQ(again->SetAsideAs, "");
    }
    // Unlike bad content, a path that cannot be read as a file makes Load fail, and nothing is
    // renamed.
    fs::create_directory(dir / off::kFileName);  // exists but cannot be read as a file: an error, left alone
    EXPECT_FALSE(off::Load());
    EXPECT_TRUE(fs::is_directory(dir / off::kFileName));
}

}  // namespace
