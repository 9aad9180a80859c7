/*
 * Tests the map cache's JSON record format and its on-disk database handle. The first group
 * encodes and decodes MapMeta records and their RFC 3339 times under fixed time zones. The second
 * opens DB handles in a fresh cache folder from the TempDirTest fixture. It checks the files a
 * handle leaves, how records, thumbnails and file stamps persist between handles, and how a second
 * handle waits on the first. It also checks that a damaged file or a leftover in-use marker is
 * replaced by a fresh cache with one log line. Each DB test opens and closes its own handles in
 * turn, since a second handle opened beside a live one times out.
 */
#include <gtest/gtest.h>

#include <map>

#include <limits>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <functional>
#include <algorithm>
#include <sqlite3.h>

#include "library/cache.h"
#include "support/sanitizers.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace qv::library;
using namespace std::chrono_literals;

namespace {

// Runs a block with TZ set, restoring the zone afterwards.
class ScopedTZ {
public:
    // Saves the current TZ, if any, before overwriting it; tzset makes the C library's local-time
    // conversions take up the new zone at once, so formatting inside the scope sees it.
    explicit ScopedTZ(const char* tz) {
        if (const char* old = std::getenv("TZ")) old_ = old;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // Puts back the saved zone, or removes TZ when none was set, and calls tzset again so later
    // code formats in the zone it started with.
    ~ScopedTZ() {
        if (old_) ::setenv("TZ", old_->c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    // Empty when TZ was unset on entry, which tells the destructor to unset it rather than restore
    // a value.
    std::optional<std::string> old_;
};

// Builds a wall-clock time from whole Unix seconds plus extra nanoseconds, e.g. at(1, 5) is
// 1'000'000'005 ns after the epoch.
WallTime at(std::int64_t unixSeconds, std::int64_t nanos = 0) {
    return WallTime(std::chrono::nanoseconds(unixSeconds * 1'000'000'000 + nanos));
}

// One record with every base field set, a title that needs JSON escaping, and times carrying
// nanoseconds so the trimmed fraction shows up in the encoding.
MapMeta sampleMeta() {
    MapMeta m;
    m.MD5 = "0123456789abcdef0123456789abcdef";
    m.Path = "beatmaps/1 A - B/A - B (C) [Hard].osu";
    m.Title = "Tom & \"Jerry\" <3";
    m.Artist = "Artist";
    m.Creator = "Mapper";
    m.Version = "Hard";
    m.StarRating = 5.125;
    m.CS = 4;
    m.AR = 9.3;
    m.OD = 8;
    m.HP = 0.1;
    m.OSUModTime = 1769850307;
    m.BGModTime = 1769850000;
    m.CreatedAt = at(1769850307, 123456789);
    m.LastVerified = at(1769850307, 500000000);
    return m;
}

TEST(MapMetaJson, TimesAreLocalRFC3339WithTrimmedFraction) {
    struct Case {
        const char* tz;
        std::int64_t secs, nanos;
        const char* want;
    } cases[] = {
        {"UTC0", 1769850307, 0, "2026-01-31T09:05:07Z"},
        {"UTC0", 1769850307, 120000000, "2026-01-31T09:05:07.12Z"},
        {"UTC0", 1769850307, 1, "2026-01-31T09:05:07.000000001Z"},
        {"CET-1", 1769850307, 0, "2026-01-31T10:05:07+01:00"},
        {"EST5", 1769850307, 999999999, "2026-01-31T04:05:07.999999999-05:00"},
        {"IST-5:30", 0, 0, "1970-01-01T05:30:00+05:30"},
    };
    // Each case formats in its own zone and must parse back to the same instant, because the
    // offset written in the text fixes the moment. The fraction drops trailing zeros, so 120000000
    // ns prints as .12, and a whole second prints no fraction at all.
    for (auto& c : cases) {
        ScopedTZ tz(c.tz);
        auto text = FormatRFC3339Local(at(c.secs, c.nanos));
        EXPECT_EQ(text, c.want) << c.tz;
        auto back = ParseRFC3339(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(*back, at(c.secs, c.nanos)) << text;
    }
    // Each is refused: empty text, a date alone, a time without a zone, month 13, a dot with no
    // digits, an offset without a colon, and characters after a valid stamp.
    for (const char* bad : {"", "2026-01-31", "2026-01-31T09:05:07", "2026-13-01T00:00:00Z", "2026-01-31T09:05:07.Z",
                            "2026-01-31T09:05:07+0100", "2026-01-31T09:05:07Zjunk"}) {
        EXPECT_FALSE(ParseRFC3339(bad)) << bad;
    }
}

// A record's date past what 64-bit nanoseconds hold is refused like any
// unreadable date (the record is then rebuilt), not wrapped around.
TEST(MapMetaJson, DatesBeyondTheNanosecondRangeAreRefused) {
    // The last instant a signed 64-bit nanosecond count can hold, which must still parse exactly.
    auto last = ParseRFC3339("2262-04-11T23:47:16.854775807Z");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->time_since_epoch().count(), std::numeric_limits<std::int64_t>::max());
    // One nanosecond past it, and later years, fail rather than wrap to an earlier time.
    for (const char* far : {"2262-04-11T23:47:16.854775808Z", "4052-01-31T09:05:07Z", "9999-12-31T23:59:59.999999999Z"}) {
        EXPECT_FALSE(ParseRFC3339(far)) << far;
    }
    MapMeta m;
    m.MD5 = "0123456789abcdef0123456789abcdef";
    std::string text = EncodeMapMeta(m);
    // Finds the created_at value: 14 is the length of the quoted key, the colon and the opening
    // quote, so the next four characters are the year, which is swapped for one out of range.
    const auto at = text.find("\"created_at\":\"") + 14;
    text.replace(at, 4, "4052");
    EXPECT_FALSE(DecodeMapMeta(text)) << text;
}

TEST(MapMetaJson, ExactFormAndRoundTrip) {
    ScopedTZ tz("UTC0");
    MapMeta m = sampleMeta();
    EXPECT_EQ(EncodeMapMeta(m),
              R"({"md5":"0123456789abcdef0123456789abcdef","path":"beatmaps/1 A - B/A - B (C) [Hard].osu",)"
              R"("title":"Tom \u0026 \"Jerry\" \u003c3","artist":"Artist","creator":"Mapper","version":"Hard",)"
              R"("stars":5.125,"cs":4,"ar":9.3,"od":8,"hp":0.1,"audio_ms":0,"thumb_w":0,"thumb_h":0,)"
              R"("osu_mtime":1769850307,"bg_mtime":1769850000,"created_at":"2026-01-31T09:05:07.123456789Z",)"
              R"("last_verified":"2026-01-31T09:05:07.5Z"})");
    m.Mode = 3;
    m.BeatmapID = 75;
    m.BeatmapSetID = 1;
    m.AudioMSPath = "audio.mp3";
    m.BGPath = "bg.jpg";
    auto text = EncodeMapMeta(m);
    EXPECT_TRUE(text.ends_with(
        R"("mode":3,"bid":75,"sid":1,"audio_path":"audio.mp3","bg_path":"bg.jpg"})"))
        << text;
    // Decoding the full encoding must give back an equal record, nanosecond times included.
    auto back = DecodeMapMeta(text);
    ASSERT_TRUE(back) << back.error().what();
    EXPECT_EQ(*back, m);
}

TEST(MapMetaJson, DecodeRejectsWhatItCannotRead) {
    // Each is refused: non-JSON, empty text, a non-object, a number where a string belongs and the
    // reverse, a fraction for an integer field, and a time that is not RFC 3339.
    for (const char* bad : {"not json", "", "[]", R"({"md5": 5})", R"({"stars": "high"})", R"({"osu_mtime": 1.5})",
                            R"({"created_at": "yesterday"})"}) {
        EXPECT_FALSE(DecodeMapMeta(bad)) << bad;
    }
    // Unknown keys and missing keys are fine: older and newer records still read.
    auto m = DecodeMapMeta(R"({"md5":"aa","osu_mtime":12,"extra":[1,2]})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->MD5, "aa");
    EXPECT_EQ(m->OSUModTime, 12);
}

// Each test gets a temporary user cache folder from the fixture, so DB::Open writes nowhere real.
class CacheDBTest : public qv::testing::TempDirTest {};

TEST_F(CacheDBTest, OpenMakesOneFileInTheUserCacheFolder) {
    auto db = DB::Open();
    ASSERT_TRUE(db) << db.error().what();
    EXPECT_EQ((*db)->basePath(), cacheDir().string());
    struct stat st{};
    ASSERT_EQ(::stat(cacheDir().c_str(), &st), 0);
    // The umask can only be read by setting it, so it is set to zero and put straight back. The
    // folder is then expected at 0755 minus the umask, while the cache file must be 0600 whatever
    // the umask.
    mode_t mask = ::umask(0);
    ::umask(mask);
    EXPECT_EQ(st.st_mode & 0777, 0755u & ~mask);
    ASSERT_EQ(::stat((cacheDir() / kCacheFileName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // While open, the folder holds the database, its write-ahead journal, the in-use marker and
    // the lock file.
    EXPECT_EQ(cacheFilesStartingWith(""),
              (std::vector<std::string>{kCacheFileName, std::string(kCacheFileName) + "-wal", kCacheInUseName, kCacheLockName}));
    (*db)->Close();
    EXPECT_EQ(cacheFilesStartingWith(""), (std::vector<std::string>{kCacheFileName, kCacheLockName}))
        << "closing removes the in-use marker and the journal";
}

TEST_F(CacheDBTest, OpenFailsWithoutAUserCacheFolder) {
    ::unsetenv("XDG_CACHE_HOME");
    // Without XDG_CACHE_HOME or HOME no user cache folder can be found.
    const char* home = std::getenv("HOME");
    std::string saved = home ? home : "";
    ::unsetenv("HOME");
    auto db = DB::Open();
    // HOME is restored only when it was set and non-empty, and before the check, so later tests
    // see it as before.
    if (!saved.empty()) ::setenv("HOME", saved.c_str(), 1);
    EXPECT_FALSE(db);
}

TEST_F(CacheDBTest, RecordsPersistAcrossHandles) {
    MapMeta m = sampleMeta();
    // Taken before the write, so the stamp PutMap puts on the record must be no earlier.
    auto before = std::chrono::system_clock::now();
    {
        // This handle is dropped at the end of the block, before the next Open; two open at once
        // would time out.
        auto db = DB::Open();
        ASSERT_TRUE(db);
        ASSERT_TRUE((*db)->PutMap(m));
        // The thumbnail holds a zero byte, so its length of 9 is passed explicitly and the bytes
        // must come back whole.
        ASSERT_TRUE((*db)->PutThumbPNG(m.MD5, std::string("\x89PNG\0data", 9)));
    }
    auto db = DB::Open();
    ASSERT_TRUE(db);
    auto got = (*db)->GetMap(m.MD5);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ((*got)->Title, m.Title);
    // PutMap overwrites both times with the moment of writing, so the sample's fixed times do not
    // survive.
    EXPECT_EQ((*got)->CreatedAt, (*got)->LastVerified);
    EXPECT_GE((*got)->CreatedAt, before) << "PutMap stamps the time of writing";
    EXPECT_EQ(**(*db)->GetThumbPNG(m.MD5), std::string("\x89PNG\0data", 9));

    // A key never written reads as success holding no record, unlike a stored record that cannot
    // be read.
    auto missing = (*db)->GetMap("ffffffffffffffffffffffffffffffff");
    ASSERT_TRUE(missing);
    EXPECT_FALSE(*missing);

    ASSERT_TRUE((*db)->DeleteMap(m.MD5));
    ASSERT_TRUE((*db)->DeleteMap(m.MD5)) << "deleting a missing key is no error";
    ASSERT_TRUE((*db)->DeleteThumb(m.MD5));
    EXPECT_FALSE((*db)->GetMap(m.MD5)->has_value());
    EXPECT_FALSE((*db)->GetThumbPNG(m.MD5)->has_value());
}

TEST_F(CacheDBTest, RecordThatIsNotJsonReadsAsMissingWithAnError) {
    // Opens and drops a handle so the file and tables exist before a raw row is put in beside the
    // cache.
    ASSERT_TRUE(DB::Open());  // create the file and buckets, then close
    putRawMapRecord("0123456789abcdef0123456789abcdef", "\x01garbage{");
    auto db = DB::Open();
    ASSERT_TRUE(db);
    // A row that is not JSON makes GetMap fail rather than report the key as absent; a later
    // PutMap under the same key replaces it.
    EXPECT_FALSE((*db)->GetMap("0123456789abcdef0123456789abcdef"));
    ASSERT_TRUE((*db)->PutMap(sampleMeta()));
    auto got = (*db)->GetMap("0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(got && *got);
}

TEST_F(CacheDBTest, SecondHandleWaitsASecondThenTimesOut) {
    auto first = DB::Open();
    ASSERT_TRUE(first);
    auto t0 = std::chrono::steady_clock::now();
    // With the first handle still open, the default one-second wait runs out and Open fails with
    // the text "timeout".
    auto second = DB::Open();
    auto waited = std::chrono::steady_clock::now() - t0;
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().what(), "timeout");
    EXPECT_GE(waited, 1s);
    // Given up at the second, not at a multiple of it (with room for a slow run).
    EXPECT_LT(waited, 1s + qv::testing::Scaled(800ms));

    // A handle closed while another waits lets that one in then, not at the
    // end of its wait (which here would take two minutes).
    std::jthread closer([&] {
        std::this_thread::sleep_for(200ms);
        (*first)->Close();
    });
    t0 = std::chrono::steady_clock::now();
    // The second argument is how long to wait; the jthread closes the first handle after 200 ms
    // and is joined when the test ends.
    auto third = DB::Open("", 120s);
    waited = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(third) << third.error().what();
    EXPECT_LT(waited, 60s);
    EXPECT_TRUE((*third)->PutMap(sampleMeta()));
}

// Whatever lies where the cache file should be, Open starts a fresh cache and
// keeps the old file under a stamped name, with one log line.
TEST_F(CacheDBTest, DamagedFileIsSetAsideAndReplaced) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
    } cases[] = {
        {"garbage",
         [](const fs::path& f) {
             // Twenty thousand patterned bytes replace the whole file, so nothing of the SQLite
             // header survives.
             std::ofstream out(f, std::ios::binary | std::ios::trunc);
             for (int i = 0; i < 20000; ++i) out.put(char((i * 7919) ^ (i >> 3)));
         }},
        {"text file", [](const fs::path& f) { std::ofstream(f, std::ios::trunc) << "just some notes\n"; }},
        {"header overwritten",
         [](const fs::path& f) {
             // Only the first bytes are overwritten, leaving every page after the header as it
             // was.
             std::fstream io(f, std::ios::binary | std::ios::in | std::ios::out);
             io.seekp(0);
             io << "NOT AN SQLITE FILE!!";
         }},
        {"a directory",
         [](const fs::path& f) {
             // A directory where the file should be cannot be opened as a database at all.
             fs::remove(f);
             fs::create_directories(f / "inside");
         }},
        {"someone else's database",
         [](const fs::path& f) {
             // A valid SQLite file whose maps table has a shape this cache did not create.
             fs::remove(f);
             sqlite3* db = nullptr;
             sqlite3_open(f.c_str(), &db);
             sqlite3_exec(db, "CREATE TABLE maps(a INTEGER, b INTEGER, c INTEGER)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty cache folder, so exactly one set-aside file can appear.
        fs::remove_all(cacheDir());
        {
            // A record is written and the handle closed first, so the damage hits a real cache
            // file holding data.
            auto db = DB::Open();
            ASSERT_TRUE(db);
            ASSERT_TRUE((*db)->PutMap(sampleMeta()));
        }
        c.damage(cacheDir() / kCacheFileName);
        ::testing::internal::CaptureStderr();
        auto db = DB::Open();
        std::string log = ::testing::internal::GetCapturedStderr();
        ASSERT_TRUE(db) << db.error().what();
        // Exactly one log line, and it names the set-aside file.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find("started a fresh cache"), std::string::npos) << log;
        auto aside = cacheFilesStartingWith(std::string(kCacheFileName) + ".corrupt-");
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_NE(log.find(aside[0]), std::string::npos) << log;
        // 20260131T090507Z
        EXPECT_EQ(aside[0].size(), std::string(kCacheFileName).size() + std::string(".corrupt-").size() + 16);
        EXPECT_EQ(aside[0].back(), 'Z');
        // The fresh cache starts empty, so the record written before the damage is gone, yet new
        // writes work.
        auto missing = (*db)->GetMap(sampleMeta().MD5);
        ASSERT_TRUE(missing);
        EXPECT_FALSE(*missing);
        ASSERT_TRUE((*db)->PutMap(sampleMeta()));
        EXPECT_TRUE((*db)->GetMap(sampleMeta().MD5)->has_value());
    }
}

TEST_F(CacheDBTest, MarkerLeftByADeadHandleStartsAFreshCache) {
    {
        auto db = DB::Open();
        ASSERT_TRUE(db);
        ASSERT_TRUE((*db)->PutMap(sampleMeta()));
    }
    // A handle whose process died keeps its marker.
    std::ofstream(cacheDir() / kCacheInUseName) << "12345\n";
    ::testing::internal::CaptureStderr();
    // With a marker present but no live handle, Open logs that the owner ended and starts fresh,
    // dropping the record written above.
    auto db = DB::Open();
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(db) << db.error().what();
    EXPECT_NE(log.find("in use by a process that ended"), std::string::npos) << log;
    EXPECT_FALSE((*db)->GetMap(sampleMeta().MD5)->has_value());
    (*db)->Close();

    // A clean close leaves no marker: the next open keeps what it finds.
    {
        auto again = DB::Open();
        ASSERT_TRUE(again);
        ASSERT_TRUE((*again)->PutMap(sampleMeta()));
    }
    ::testing::internal::CaptureStderr();
    auto third = DB::Open();
    log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(third);
    // No log and the record kept: the clean close removed the marker.
    EXPECT_EQ(log, "");
    EXPECT_TRUE((*third)->GetMap(sampleMeta().MD5)->has_value());
}

TEST_F(CacheDBTest, ManyRecordsInOneTransaction) {
    // 600 copies of the sample, each keyed by its index as 32 hex digits, e.g. index 5 gives 31
    // zeros then 5.
    std::vector<MapMeta> ms(600, sampleMeta());
    for (std::size_t i = 0; i < ms.size(); ++i) ms[i].MD5 = fmt::format("{:032x}", i);
    auto db = DB::Open();
    ASSERT_TRUE(db);
    // All go in through one call; an empty list is accepted too.
    ASSERT_TRUE((*db)->PutMaps(ms));
    ASSERT_TRUE((*db)->PutMaps({}));
    // Every 97th record is read back: indexes 0, 97, 194 and on up to 582.
    for (std::size_t i = 0; i < ms.size(); i += 97) {
        auto got = (*db)->GetMap(ms[i].MD5);
        ASSERT_TRUE(got && *got);
        EXPECT_EQ((*got)->MD5, ms[i].MD5);
    }
    (*db)->Close();
    // Counted straight from the file after Close, so no record may be missing or doubled.
    EXPECT_EQ(countRawMapRecords(), ms.size());
}

// Stamps keep every bit of their numbers (inode and device are unsigned,
// times before 1970 are negative) and are replaced by path.
TEST_F(CacheDBTest, FileStampsRoundTripByPath) {
    // The second stamp holds a negative time and unsigned values of 2^63 and above, which do not
    // fit a signed 64-bit integer, so any lost bit shows up on reading.
    const std::pair<std::string, FileStamp> stamps[] = {
        {"beatmaps/a/x.osu", {"0123456789abcdef0123456789abcdef", 1234, 1'700'000'000'123'456'789, 42, 2049}},
        {"beatmaps/b/y.osu", {"fedcba9876543210fedcba9876543210", 0, -5'000'000'001, UINT64_MAX, 1ull << 63}},
    };
    const MapMeta meta = sampleMeta();
    {
        auto db = DB::Open();
        ASSERT_TRUE(db);
        // The record and both stamps go in through one call.
        ASSERT_TRUE((*db)->PutMapsAndStamps(std::span(&meta, 1), stamps));
    }
    auto db = DB::Open();
    ASSERT_TRUE(db);
    for (const auto& [path, want] : stamps) {
        auto got = (*db)->GetFileStamp(path);
        ASSERT_TRUE(got && *got) << path;
        EXPECT_EQ(**got, want) << path;
    }
    EXPECT_TRUE((*db)->GetMap(meta.MD5)->has_value()) << "the record went in with the stamps";
    EXPECT_FALSE((*db)->GetFileStamp("beatmaps/c/z.osu")->has_value());

    // Writing a stamp for a path that already has one replaces it, and an empty record list is
    // allowed.
    FileStamp changed = stamps[0].second;
    changed.Size = 99;
    const std::pair<std::string, FileStamp> update{stamps[0].first, changed};
    ASSERT_TRUE((*db)->PutMapsAndStamps({}, std::span(&update, 1)));
    EXPECT_EQ(*(*db)->GetFileStamp(stamps[0].first).value(), changed);
}

// A whole library's stamps come in one read: exactly the paths under the
// prefix (byte-wise, neighbours sharing its letters left out), each with the
// record its hash names or none.
TEST_F(CacheDBTest, StampsUnderAPrefixComeWithTheirRecords) {
    MapMeta meta = sampleMeta();
    // All stamps share the same numbers and differ only in path and hash.
    auto stamp = [&](const char* md5) { return FileStamp{md5, 1, 2, 3, 4}; };
    const std::string noRecord(32, 'f');
    // Alongside two paths under "beatmaps/" are paths sharing its letters but not its slash, the
    // bare word, and a path of 0xFF bytes. The 0xFF bytes are the largest byte value and test the
    // prefix match at the top of the byte range.
    const std::pair<std::string, FileStamp> stamps[] = {
        {"beatmaps/a/x.osu", stamp(meta.MD5.c_str())},  {"beatmaps/b/y.osu", stamp(noRecord.c_str())},
        {"beatmaps0/c/z.osu", stamp(meta.MD5.c_str())}, {"beatmaps-d/w.osu", stamp(meta.MD5.c_str())},
        {"beatmaps", stamp(meta.MD5.c_str())},          {"\xFF\xFF/e.osu", stamp(meta.MD5.c_str())},
    };
    auto db = DB::Open();
    ASSERT_TRUE(db);
    ASSERT_TRUE((*db)->PutMapsAndStamps(std::span(&meta, 1), stamps));
    // Collects each reported path with its stamp and, when the stamp's hash names a stored record,
    // that record's raw text copied into an owned string.
    auto read = [&](std::string_view prefix) {
        std::map<std::string, std::pair<FileStamp, std::optional<std::string>>> got;
        auto r = (*db)->ForEachFileStamp(prefix, [&](std::string_view path, const FileStamp& f, const std::string_view* rec) {
            got[std::string(path)] = {f, rec ? std::optional<std::string>(*rec) : std::nullopt};
        });
        EXPECT_TRUE(r);
        return got;
    };
    // Only the two paths below "beatmaps/" match; the neighbours and the bare word do not.
    auto under = read("beatmaps/");
    ASSERT_EQ(under.size(), 2u);
    EXPECT_EQ(under["beatmaps/a/x.osu"].first, stamps[0].second);
    ASSERT_TRUE(under["beatmaps/a/x.osu"].second);
    auto decoded = DecodeMapMeta(*under["beatmaps/a/x.osu"].second);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->Title, meta.Title);
    // The stamp whose hash has no record comes with a null record pointer.
    EXPECT_FALSE(under["beatmaps/b/y.osu"].second);
    // An empty prefix matches all six paths.
    EXPECT_EQ(read("").size(), std::size(stamps));
    EXPECT_EQ(read("\xFF\xFF").size(), 1u);
    EXPECT_EQ(read("nothing/").size(), 0u);
}

TEST_F(CacheDBTest, FolderThatIsAFileIsAnError) {
    // A regular file takes the place of the cache folder, so Open cannot create its files there.
    fs::create_directories(cacheHome);
    std::ofstream(cacheDir()) << "x";
    EXPECT_FALSE(DB::Open());
}

}  // namespace
