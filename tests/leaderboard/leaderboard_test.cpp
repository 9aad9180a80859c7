// leaderboard.json: the kept entries per difficulty, the exact file form,
// the timestamps, and a file that does not decode.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "leaderboard/leaderboard.h"
#include "leaderboard/recorder.h"

namespace qv::leaderboard {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder, named after the process id and the test name, so separate test
// processes never share a leaderboard.json.
class LeaderboardFile : public ::testing::Test {
protected:
    void SetUp() override {
        auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() / ("qv-leaderboard-" + std::to_string(::getpid()) + "-" + info->name());
        // Cleared first, so a folder left behind by an earlier run with the same pid and test name
        // starts empty.
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The path names a file that does not exist yet, so every test begins in the missing-file
        // case.
        path = (dir / "leaderboard.json").string();
    }
    void TearDown() override { fs::remove_all(dir); }

    // Reads the whole file as bytes for exact comparison; if the file is missing, the stream fails
    // and this returns an empty string.
    std::string read() const {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // Opened in text mode with truncation, so the given text fully replaces whatever was there;
    // used to plant empty or broken contents.
    void write(const std::string& text) const { std::ofstream(path) << text; }
    Timestamp at(std::int64_t secs) const { return Timestamp{1767225600 + secs, 0, 3600}; }  // 2026-01-01, +01:00
    // Every entry uses player "p" and the kKeepPerMap limit; secs offsets the timestamp so entries
    // with equal scores can still be told apart.
    void add(const std::string& map, std::int64_t score, std::int64_t secs = 0) {
        ASSERT_TRUE(AddEntry(map, "p", score, at(secs), kKeepPerMap, path).has_value());
    }
    // Keeps the order stored in the file, so comparing these vectors also checks the sorting; it
    // dereferences without a check, so use it only on files that decode.
    std::vector<std::int64_t> scoresOf(const std::string& map) const {
        std::vector<std::int64_t> out;
        auto all = loadAll(path);
        for (const auto& e : *all)
            if (e.BeatmapID == map) out.push_back(e.Score);
        return out;
    }

    fs::path dir;
    std::string path;
};

TEST_F(LeaderboardFile, ExactForm) {
    ASSERT_TRUE(AddEntry("beatmaps/A <1> & B/x.osu", "Ann", 12345, Timestamp{1769847907, 250000000, 3600}, 10, path));
    EXPECT_EQ(read(),
              "[\n"
              "  {\n"
              "    \"beatmap_id\": \"beatmaps/A \\u003c1\\u003e \\u0026 B/x.osu\",\n"
              "    \"player_name\": \"Ann\",\n"
              "    \"score\": 12345,\n"
              "    \"timestamp\": \"2026-01-31T09:25:07.25+01:00\"\n"
              "  }\n"
              "]\n");
}

TEST_F(LeaderboardFile, KeepsTheBestTenPerMap) {
    for (int i = 1; i <= 10; ++i) add("a", i * 100, i);
    // The loop fills all ten slots with 100 through 1000; 50 is below the lowest, 100, so it is
    // not kept.
    add("a", 50);  // lower than all ten: dropped
    EXPECT_EQ(scoresOf("a"), (std::vector<std::int64_t>{1000, 900, 800, 700, 600, 500, 400, 300, 200, 100}));
    add("a", 150);  // drops the lowest
    EXPECT_EQ(scoresOf("a"), (std::vector<std::int64_t>{1000, 900, 800, 700, 600, 500, 400, 300, 200, 150}));
    // The new 900 is stamped at(0), yet the stored 900 from at(9) stays at index 1 and the new one
    // follows at index 2.
    add("a", 900);  // no dedup; ties keep their stored order
    auto all = *loadAll(path);
    EXPECT_EQ(all[1].Score, 900);
    EXPECT_EQ(all[2].Score, 900);
    EXPECT_EQ(all[1].Timestamp, at(9));
}

TEST_F(LeaderboardFile, TheMapWrittenLastMovesToTheEnd) {
    add("A", 10);
    add("B", 20);
    // Writing A again moves both A entries after B, best first: B 20, then A 30, then A 10.
    add("A", 30);
    auto all = *loadAll(path);
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].BeatmapID, "B");
    EXPECT_EQ(all[1].Score, 30);
    EXPECT_EQ(all[2].Score, 10);
    // Exact byte comparison: a path in other case is another map.
    add("a", 5);
    EXPECT_EQ(scoresOf("A").size(), 2u);
    EXPECT_EQ(scoresOf("a").size(), 1u);
}

TEST_F(LeaderboardFile, MissingAndEmptyFiles) {
    // A missing file loads as an empty list, not as an error.
    auto none = loadAll(path);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
    add("m", 7);
    EXPECT_EQ(scoresOf("m"), (std::vector<std::int64_t>{7}));

    write("[]\n");
    EXPECT_TRUE(loadAll(path)->empty());
}

TEST_F(LeaderboardFile, EnsureFileCreatesOnlyWhenMissing) {
    ::umask(022);
    ASSERT_TRUE(EnsureFile(path).has_value());
    EXPECT_EQ(read(), "[]\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    // Contents that do not decode must survive a second EnsureFile, which leaves any existing file
    // alone.
    write("not touched");
    ASSERT_TRUE(EnsureFile(path).has_value());
    EXPECT_EQ(read(), "not touched");
}

TEST_F(LeaderboardFile, DecodingRules) {
    struct Row {
        const char* json;
        bool ok;
    };
    // Rows that pass: unknown keys, null elements and null fields. Rows that fail: a non-array top
    // level, a non-object element, a string or fractional score, a bad timestamp, and truncated
    // JSON.
    for (Row r : {Row{"[{\"beatmap_id\":\"x\",\"score\":5,\"extra\":true}]", true},
                  Row{"[null, {\"score\":null}]", true},
                  Row{"{}", false},
                  Row{"[1]", false},
                  Row{"[{\"score\":\"5\"}]", false},
                  Row{"[{\"score\":1.5}]", false},
                  Row{"[{\"timestamp\":\"yesterday\"}]", false},
                  Row{"[", false}}) {
        SCOPED_TRACE(r.json);
        EXPECT_EQ(Decode(r.json).has_value(), r.ok);
    }
    // Absent fields are zero values, written back as such.
    auto e = Decode("[{\"beatmap_id\":\"x\"}]");
    ASSERT_TRUE(e.has_value());
    // With no timestamp in the file, the zero value formats as year one in UTC.
    EXPECT_EQ(FormatTimestamp((*e)[0].Timestamp), "0001-01-01T00:00:00Z");
}

TEST_F(LeaderboardFile, CorruptFileIsSetAsideAndTheScoreKept) {
    write("[{\"beatmap_id\": \"old\", \"score\": 1");  // cut off mid-write by an older version
    testing::internal::CaptureStderr();
    ASSERT_TRUE(AddEntry("new", "p", 99, at(0), 10, path).has_value());
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("leaderboard.json"), std::string::npos);
    // Exactly one log line, and it names the file that was set aside.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);

    auto all = loadAll(path);
    ASSERT_TRUE(all.has_value());
    ASSERT_EQ(all->size(), 1u);
    EXPECT_EQ((*all)[0].Score, 99);
    int asides = 0;
    // Every file other than leaderboard.json must be a copy with the corrupt- prefix, holding the
    // old bytes unchanged.
    for (const auto& f : fs::directory_iterator(dir)) {
        std::string name = f.path().filename().string();
        if (name == "leaderboard.json") continue;
        ASSERT_TRUE(name.starts_with("leaderboard.json.corrupt-")) << name;
        std::ifstream in(f.path());
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_EQ(ss.str(), "[{\"beatmap_id\": \"old\", \"score\": 1");
        ++asides;
    }
    EXPECT_EQ(asides, 1);

    // A second bad file in the same second gets its own name.
    write("garbage");
    ASSERT_TRUE(AddEntry("new", "p", 1, at(0), 10, path).has_value());
    int files = 0;
    for ([[maybe_unused]] const auto& f : fs::directory_iterator(dir)) ++files;
    // The folder now holds leaderboard.json plus two set-aside copies.
    EXPECT_EQ(files, 3);

    // Past the 16 MiB that are read at most: set aside unparsed, like any bad file.
    write(std::string((std::size_t{16} << 20) + 1, '['));
    testing::internal::CaptureStderr();
    ASSERT_TRUE(AddEntry("new", "p", 2, at(0), 10, path).has_value());
    log = testing::internal::GetCapturedStderr();
    // 16 << 20 is 16777216, the byte limit the log names.
    EXPECT_NE(log.find("larger than 16777216 bytes"), std::string::npos) << log;
    ASSERT_TRUE(loadAll(path).has_value());
    EXPECT_EQ(loadAll(path)->size(), 1u);
    files = 0;
    for ([[maybe_unused]] const auto& f : fs::directory_iterator(dir)) ++files;
    // A third set-aside copy joins the two from earlier.
    EXPECT_EQ(files, 4);
}

TEST_F(LeaderboardFile, AnUnreadableFileIsAnErrorAndUntouched) {
    fs::create_directory(path);  // cannot be read as a file
    // A directory at the path fails to read for a reason other than not-found, so AddEntry returns
    // an error rather than setting it aside.
    EXPECT_FALSE(AddEntry("m", "p", 1, at(0), 10, path).has_value());
    EXPECT_TRUE(fs::is_directory(path));
}

TEST_F(LeaderboardFile, RecorderWritesInOrderOffThread) {
    {
        Recorder rec(path);
        // Twenty adds are queued with a limit of 10, so only scores 10 to 19 remain, best first.
        for (int i = 0; i < 20; ++i) rec.Add(Entry{"m", "p", i, at(i)}, 10);
    }  // the destructor finishes the queue
    EXPECT_EQ(scoresOf("m"), (std::vector<std::int64_t>{19, 18, 17, 16, 15, 14, 13, 12, 11, 10}));
}

TEST(Timestamps, RoundTrip) {
    struct Row {
        const char* text;
        Timestamp t;
    };
    // Offsets are in seconds: 3600 is +01:00, -18000 is -05:00, 19800 is +05:30. The third row is
    // half a second after epoch 0, and the fourth checks a leap day.
    for (Row r : {Row{"2026-01-31T09:05:07+01:00", {1769846707, 0, 3600}},
                  Row{"2026-01-31T08:05:07.123456789Z", {1769846707, 123456789, 0}},
                  Row{"1969-12-31T19:00:00.5-05:00", {0, 500000000, -18000}},
                  Row{"2024-02-29T23:59:59+05:30", {1709231399, 0, 19800}}}) {
        SCOPED_TRACE(r.text);
        auto parsed = ParseTimestamp(r.text);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(*parsed, r.t);
        EXPECT_EQ(FormatTimestamp(r.t), r.text);
    }
    // Rejected, in order: a day that does not exist, a space instead of T, a missing zone, an
    // empty fraction, ten fraction digits, hour 24, and a one-digit offset hour.
    for (const char* bad : {"2026-02-30T00:00:00Z", "2026-01-31 09:05:07Z", "2026-01-31T09:05:07", "2026-01-31T09:05:07.Z",
                            "2026-01-31T09:05:07.1234567890Z", "2026-01-31T24:00:00Z", "2026-01-31T09:05:07+1:00"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(ParseTimestamp(bad).has_value());
    }
    auto now = TimestampNow();
    // Round-tripping the current time checks that formatting keeps its nanoseconds and offset
    // without loss.
    EXPECT_EQ(ParseTimestamp(*FormatTimestamp(now)), now);
}

}  // namespace
}  // namespace qv::leaderboard
