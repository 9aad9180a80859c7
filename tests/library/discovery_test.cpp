/*
 * Tests DiscoverBeatmaps, which lists the difficulty files one folder below a beatmaps folder,
 * sorts them, and keeps a cache of parsed records keyed by content hash plus per-path file stamps.
 * Each test works in its own temporary folder. The fixture helpers open a fresh DB handle on every
 * call, so none may run while another handle is held. The tests cover which files count, that a
 * warm scan gives the same list, and when a file is read again. They also check that a damaged,
 * held, killed or stopped cache still yields a full list and a working cache. A last test checks
 * SortBeatmapInfos with ratings that are no numbers.
 */
#include <gtest/gtest.h>
// Fixtures name only the fields that matter to each case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include <signal.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <thread>
#include <functional>
#include <algorithm>

#include <sqlite3.h>

#include "core/md5.h"
#include "library/cache.h"
#include "library/discovery.h"
#include "library/offsets.h"
#include "osu_fixture.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace qv::library;
using qv::testing::OsuSpec;
using qv::testing::WriteOsu;
using namespace std::chrono_literals;

namespace {

class DiscoveryTest : public qv::testing::TempDirTest {
protected:
    // Enters the temporary folder so relative paths such as "beatmaps" land in it. Offsets are
    // cleared here and in TearDown so a value set by one test never reaches another.
    void SetUp() override {
        TempDirTest::SetUp();
        EnterDir();
        qv::offsets::Clear();
        fs::create_directories("beatmaps");
    }
    void TearDown() override {
        qv::offsets::Clear();
        TempDirTest::TearDown();
    }

    // A failed scan is reported with its error and gives an empty list, so callers index the
    // result only after checking its size.
    std::vector<BeatmapInfo> discover() {
        auto r = DiscoverBeatmaps("beatmaps");
        EXPECT_TRUE(r) << (r ? "" : r.error().what());
        return r ? *r : std::vector<BeatmapInfo>{};
    }
    static std::string hashOf(const std::string& path) { return *qv::FileMD5(path); }

    // Each call opens and closes its own handle and looks the record up by the file's content
    // hash, not its path.
    std::optional<MapMeta> record(const std::string& path) {
        auto db = DB::Open();
        EXPECT_TRUE(db);
        if (!db) return std::nullopt;
        auto r = (*db)->GetMap(hashOf(path));
        EXPECT_TRUE(r);
        return r ? *r : std::nullopt;
    }
    // Changes one record's title so a result served from the cache shows.
    void retitleRecord(const std::string& path, const std::string& title) {
        // The handle inside record is closed before this one opens; holding both would make this
        // Open wait and time out.
        auto m = record(path);
        ASSERT_TRUE(m);
        m->Title = title;
        auto db = DB::Open();
        ASSERT_TRUE(db);
        ASSERT_TRUE((*db)->PutMap(*m));
    }
    std::size_t countRecords() { return countRawMapRecords(); }
    // Opens and drops a handle so the file and tables exist before the raw row is written.
    void putRawRecord(const std::string& key, const std::string& value) {
        ASSERT_TRUE(DB::Open());  // create the file and buckets, then close
        putRawMapRecord(key, value);
    }
};

// Formats each entry as "Title [Version]" so an order compares as plain strings.
std::vector<std::string> titlesAndVersions(const std::vector<BeatmapInfo>& infos) {
    std::vector<std::string> out;
    for (auto& i : infos) out.push_back(i.Title + " [" + i.Version + "]");
    return out;
}

TEST_F(DiscoveryTest, ScansSetFoldersOneLevelDeepAndSorts) {
    WriteOsu("beatmaps/1 Set/hard.osu", {.title = "Song", .version = "Hard", .hp = 6, .cs = 5, .od = 7, .ar = 8});
    WriteOsu("beatmaps/1 Set/easy.osu", {.title = "Song", .version = "Easy", .hp = 2, .cs = 3, .od = 2, .ar = 1});
    WriteOsu("beatmaps/2 Set/b.osu", {.title = "Beta"});
    WriteOsu("beatmaps/3 Set/a.osu", {.title = "alpha"});
    WriteOsu("beatmaps/4 Set/x.osu", {.title = "Ångström"});
    WriteOsu("beatmaps/4 Set/y.osu", {.title = "åland"});
    WriteOsu("beatmaps/4 Set/z.osu", {.title = "Zebra"});
    // None of these is a difficulty of a set folder.
    WriteOsu("beatmaps/2 Set/CAPS.OSU", {.title = "caps"});
    WriteOsu("beatmaps/2 Set/Mixed.Osu", {.title = "mixed"});
    WriteOsu("beatmaps/2 Set/kept.osu.bak", {.title = "backup"});
    WriteOsu("beatmaps/2 Set/deeper/d.osu", {.title = "nested"});
    WriteOsu("beatmaps/loose.osu", {.title = "loose"});
    fs::create_directories("beatmaps/2 Set/folder.osu");  // cannot be read: skipped

    // ASCII titles sort ignoring case (alpha before Beta), non-ASCII titles come after them, and
    // files written without a version list as Normal.
    const std::vector<std::string> want = {"alpha [Normal]", "Beta [Normal]", "Song [Easy]",  "Song [Hard]",
                                           "Zebra [Normal]", "åland [Normal]", "Ångström [Normal]"};
    // The first scan parses every file. The second, served from the cache, must match it exactly
    // as JSON, and so must a scan that never touches the cache.
    auto cold = discover();
    EXPECT_EQ(titlesAndVersions(cold), want);
    auto warm = discover();
    EXPECT_EQ(BeatmapInfosJSON(warm), BeatmapInfosJSON(cold));
    auto uncached = discoverNoCache("beatmaps");
    ASSERT_TRUE(uncached);
    EXPECT_EQ(BeatmapInfosJSON(*uncached), BeatmapInfosJSON(cold));
}

TEST_F(DiscoveryTest, InfoFieldsFromParseAndFromRecordAgree) {
    // The offset is stored under another file name in the same set folder and must still reach
    // this difficulty.
    qv::offsets::Set("beatmaps/77 Artist - Song/any.osu", -15);
    WriteOsu("beatmaps/77 Artist - Song/Artist - Song (Me) [Insane].osu",
             {.title = "Song", .artist = "Artist", .creator = "Me", .version = "Insane", .audio = "song.ogg",
              .background = "bg.png", .mode = 0, .setId = 77, .beatmapId = 1234, .hp = 5, .cs = 4, .od = 8,
              .ar = 9.5});
    for (int run = 0; run < 2; ++run) {  // cold, then served from the record
        auto infos = discover();
        ASSERT_EQ(infos.size(), 1u);
        const auto& i = infos[0];
        EXPECT_EQ(i.Path, "beatmaps/77 Artist - Song/Artist - Song (Me) [Insane].osu");
        EXPECT_EQ(i.Title, "Song");
        EXPECT_EQ(i.Artist, "Artist");
        EXPECT_EQ(i.Creator, "Me");
        EXPECT_EQ(i.Version, "Insane");
        EXPECT_EQ(i.AudioFilename, "song.ogg");
        EXPECT_EQ(i.BackgroundPath, "bg.png");
        EXPECT_EQ(i.Offset, -15);
        EXPECT_DOUBLE_EQ(i.StarRating, 6.625);
        EXPECT_EQ(i.BeatmapSetID, 77);
        EXPECT_EQ(i.BeatmapID, 1234);
        EXPECT_EQ(i.CircleSize, 4);
        EXPECT_EQ(i.ApproachRate, 9.5);
        EXPECT_EQ(i.OverallDifficulty, 8);
        EXPECT_EQ(i.HPDrainRate, 5);
        // Discovery makes no thumbnail, so both thumbnail fields stay empty.
        EXPECT_TRUE(i.ThumbnailPath.empty());
        EXPECT_FALSE(i.Thumbnail);
    }
}

TEST_F(DiscoveryTest, RecordWrittenForAFreshFile) {
    const std::string p = "beatmaps/S/x.osu";
    WriteOsu(p, {.title = "T", .version = "V", .background = "bg.jpg", .mode = 1, .setId = 3, .beatmapId = 4});
    // The background's time is set an hour back so it differs from the .osu file's, showing
    // BGModTime is read from the background itself.
    std::ofstream("beatmaps/S/bg.jpg") << "not really";
    fs::last_write_time("beatmaps/S/bg.jpg", fs::file_time_type::clock::now() - 1h);
    discover();
    auto m = record(p);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->MD5, hashOf(p));
    EXPECT_EQ(m->Path, p);
    EXPECT_EQ(m->Version, "V");
    EXPECT_EQ(m->OSUModTime, fileMTimeUnix(p));
    EXPECT_EQ(m->BGModTime, fileMTimeUnix("beatmaps/S/bg.jpg"));
    EXPECT_NE(m->BGModTime, m->OSUModTime);
    EXPECT_EQ(m->Mode, 1);
    EXPECT_EQ(m->BeatmapSetID, 3);
    EXPECT_EQ(m->BeatmapID, 4);
    EXPECT_EQ(m->AudioMSPath, "audio.mp3");
    EXPECT_EQ(m->BGPath, "bg.jpg");
    // Audio length and thumbnail size stay at zero after discovery.
    EXPECT_EQ(m->AudioMS, 0);
    EXPECT_EQ(m->ThumbW, 0);
}

TEST_F(DiscoveryTest, TouchingAFileInvalidatesItsRecord) {
    const std::string p = "beatmaps/S/x.osu";
    WriteOsu(p, {.title = "Parsed"});
    discover();
    // Changing only the stored title lets a result served from the cache be told apart from a
    // fresh parse.
    retitleRecord(p, "From the cache");
    EXPECT_EQ(discover().at(0).Title, "From the cache");

    // Moving the time ten seconds on makes the stamp differ, so the file is parsed again and its
    // record rewritten with the new time.
    fs::last_write_time(p, fs::last_write_time(p) + 10s);
    EXPECT_EQ(discover().at(0).Title, "Parsed");
    auto m = record(p);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Title, "Parsed");
    EXPECT_EQ(m->OSUModTime, fileMTimeUnix(p));
}

TEST_F(DiscoveryTest, RenamedFileKeepsItsRecord) {
    WriteOsu("beatmaps/S/old name.osu", {.title = "Parsed"});
    discover();
    retitleRecord("beatmaps/S/old name.osu", "From the cache");
    fs::rename("beatmaps/S/old name.osu", "beatmaps/S/new name.osu");  // content and time unchanged
    auto infos = discover();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].Path, "beatmaps/S/new name.osu");
    EXPECT_EQ(infos[0].Title, "From the cache");
    // Records are keyed by content hash, so the renamed file is served from the old record, which
    // keeps the path it was first written under.
    EXPECT_EQ(record("beatmaps/S/new name.osu")->Path, "beatmaps/S/old name.osu");
}

TEST_F(DiscoveryTest, RecordThatIsNotJsonIsRewritten) {
    const std::string p = "beatmaps/S/x.osu";
    WriteOsu(p, {.title = "Parsed"});
    // A record that is not JSON under the file's hash is treated as absent: the file is parsed and
    // the record rewritten.
    putRawRecord(hashOf(p), "{\"md5\": truncated");
    EXPECT_EQ(discover().at(0).Title, "Parsed");
    auto m = record(p);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->Title, "Parsed");
}

// Sets a file's modification time to Unix seconds + nanoseconds.
void setMTime(const std::string& path, std::int64_t sec, long nsec) {
    // UTIME_OMIT leaves the access time alone; only the second entry, the modification time,
    // changes.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(sec), nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct timespec mtimeOf(const std::string& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    // st_mtim keeps the nanoseconds the checks below compare.
    return st.st_mtim;
}

// A warm scan serves a file from its record without opening it while the
// file's size, modification time (to the nanosecond), inode and device are
// what the cache stamped. Any difference has the file read again.
TEST_F(DiscoveryTest, UnchangedFilesAreNotReadAgain) {
    const std::string p = "beatmaps/S/x.osu";
    const std::string other = "beatmaps/T/y.osu";
    // An hour in the past, well outside the two-second window in which files are read every time.
    const std::int64_t old = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count() - 3600;
    struct Case {
        const char* name;
        std::function<void()> change;
        std::size_t read;    // files read by the scan after the change
        std::size_t parsed;
        const char* title;   // of p as that scan lists it
    } cases[] = {
        {"untouched", [] {}, 0, 0, "Before"},
        {"same size, new content, new time",
         [&] {
             // "After!" has as many characters as "Before", so the file keeps its size.
             WriteOsu(p, {.title = "After!"});
             setMTime(p, old + 5, 0);
         },
         1, 1, "After!"},
        {"same size, new content, time one nanosecond later",
         [&] {
             WriteOsu(p, {.title = "After!"});
             // Only the nanosecond differs from the stamped 123.
             setMTime(p, old, 124);
         },
         1, 1, "After!"},
        {"time put back, other size",
         [&] {
             // "Afterwards" is longer than "Before", so the size alone gives the change away even
             // with the old time restored.
             WriteOsu(p, {.title = "Afterwards"});
             setMTime(p, old, 123);
         },
         1, 1, "Afterwards"},
        {"replaced by another file of the same size and time",
         [&] {
             // Written beside p and renamed over it, so p gets a new inode while its size and time
             // match the stamp.
             WriteOsu("beatmaps/S/x.new", {.title = "After!"});
             setMTime("beatmaps/S/x.new", old, 123);
             fs::rename("beatmaps/S/x.new", p);
         },
         1, 1, "After!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts without a cache. A cold scan reads both files and a warm one reads
        // none; then only p changes, so a read count of 1 means the other file stayed unread.
        fs::remove_all(cacheDir());
        WriteOsu(p, {.title = "Before"});
        WriteOsu(other, {.title = "Other"});
        setMTime(p, old, 123);
        setMTime(other, old, 0);

        DiscoveryStats st;
        ASSERT_TRUE(DiscoverBeatmaps("beatmaps", &st));
        // files counts what was found, read what was opened and hashed, parsed what was parsed
        // anew.
        EXPECT_EQ(st.files, 2u);
        EXPECT_EQ(st.read, 2u);
        EXPECT_EQ(st.parsed, 2u);
        ASSERT_TRUE(DiscoverBeatmaps("beatmaps", &st));
        EXPECT_EQ(st.read, 0u) << "a warm scan opens no unchanged file";

        c.change();
        auto infos = DiscoverBeatmaps("beatmaps", &st);
        ASSERT_TRUE(infos);
        ASSERT_EQ(infos->size(), 2u);
        EXPECT_EQ(st.read, c.read);
        EXPECT_EQ(st.parsed, c.parsed);
        auto it = std::find_if(infos->begin(), infos->end(), [&](const BeatmapInfo& i) { return i.Path == p; });
        ASSERT_NE(it, infos->end());
        EXPECT_EQ(it->Title, c.title);
        EXPECT_EQ(it->MD5, hashOf(p));
    }
}

// A file written within the last two seconds may yet be written again in
// the same timestamp tick, so it is read by every scan until it is older.
TEST_F(DiscoveryTest, RecentlyWrittenFilesAreReadEveryTime) {
    const std::string p = "beatmaps/S/x.osu";
    WriteOsu(p, {.title = "Before"});
    const auto written = mtimeOf(p);
    DiscoveryStats st;
    ASSERT_TRUE(DiscoverBeatmaps("beatmaps", &st));
    EXPECT_EQ(st.read, 1u);

    // Rewritten in the same tick: size and time as before.
    WriteOsu(p, {.title = "After!"});
    // Puts the time back to what the first scan stamped, so only the file's recency forces the
    // read.
    setMTime(p, written.tv_sec, written.tv_nsec);
    auto infos = DiscoverBeatmaps("beatmaps", &st);
    ASSERT_TRUE(infos);
    EXPECT_EQ(st.read, 1u);
    EXPECT_EQ(infos->at(0).Title, "After!");

    // Once it is old, one more read stamps it and the next scan skips it.
    setMTime(p, written.tv_sec - 10, written.tv_nsec);
    ASSERT_TRUE(DiscoverBeatmaps("beatmaps", &st));
    EXPECT_EQ(st.read, 1u);
    ASSERT_TRUE(DiscoverBeatmaps("beatmaps", &st));
    EXPECT_EQ(st.read, 0u);
}

// A cache written before files were stamped has records but no stamps: every
// file is read and hashed once, none is parsed again, and the scan after
// that reads nothing.
TEST_F(DiscoveryTest, RecordsWithoutStampsAreReadOnceThenStamped) {
    for (int i = 0; i < 3; ++i) {
        const auto f = fmt::format("beatmaps/{} Set/x.osu", i);
        WriteOsu(f, {.title = fmt::format("Song {}", i)});
        // Times far in the past keep the files out of the recent window.
        setMTime(f, 1'600'000'000 + i, 0);
    }
    discover();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2((cacheDir() / kCacheFileName).c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    // Dropping the stamps table leaves the records but no stamps, as in a cache from before
    // stamping.
    EXPECT_EQ(sqlite3_exec(raw, "DROP TABLE files", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);

    DiscoveryStats st;
    ASSERT_TRUE(DiscoverBeatmaps("beatmaps", &st));
    // Each file is read to learn its hash, which finds its record, so nothing is parsed.
    EXPECT_EQ(st.read, 3u);
    EXPECT_EQ(st.parsed, 0u);
    auto infos = DiscoverBeatmaps("beatmaps", &st);
    ASSERT_TRUE(infos);
    EXPECT_EQ(st.read, 0u);
    EXPECT_EQ(titlesAndVersions(*infos), (std::vector<std::string>{"Song 0 [Normal]", "Song 1 [Normal]", "Song 2 [Normal]"}));
}

// Damage of every kind: the scan still lists every file, never crashes, and
// leaves a working cache behind that the next scan is served from.
TEST_F(DiscoveryTest, DamagedCacheFilesAreReplaced) {
    constexpr int kFiles = 60;
    for (int i = 0; i < kFiles; ++i) {
        // Sixty notes each make the records large enough to fill several pages.
        WriteOsu(fmt::format("beatmaps/{:02} Set/x.osu", i), {.title = fmt::format("Title {:02}", i), .notes = 60});
    }
    // Writes patterned bytes over [from, to) in place, keeping the file's length.
    auto overwrite = [](const fs::path& f, std::uintmax_t from, std::uintmax_t to) {
        std::fstream io(f, std::ios::binary | std::ios::in | std::ios::out);
        io.seekp(std::streamoff(from));
        for (auto i = from; i < to; ++i) io.put(char((i * 2654435761u) >> 13));
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> damage;
    } cases[] = {
        {"garbage", [&](const fs::path& f) { overwrite(f, 0, fs::file_size(f)); }},
        {"truncated", [](const fs::path& f) { fs::resize_file(f, fs::file_size(f) / 2 + 100); }},
        {"pages overwritten, header intact", [&](const fs::path& f) { overwrite(f, 4096, fs::file_size(f)); }},
        {"one page overwritten", [&](const fs::path& f) { overwrite(f, 4096 * 2 + 100, 4096 * 3); }},
        {"not a database", [](const fs::path& f) { std::ofstream(f, std::ios::trunc) << "{\"maps\": []}"; }},
        {"a directory",
         [](const fs::path& f) {
             fs::remove(f);
             fs::create_directories(f);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cacheDir());
        auto want = BeatmapInfosJSON(discover());
        ASSERT_EQ(countRecords(), std::size_t(kFiles));
        // The file must span more than four 4096-byte blocks, so every overwrite above falls on
        // data.
        ASSERT_GT(fs::file_size(cacheDir() / kCacheFileName), 4u * 4096) << "the damage must land on data pages";
        c.damage(cacheDir() / kCacheFileName);

        ::testing::internal::CaptureStderr();
        // The first scan after the damage must still list everything, and the second must give the
        // same list. At most one log line across both means the replacement is reported once.
        EXPECT_EQ(BeatmapInfosJSON(discover()), want);
        EXPECT_EQ(BeatmapInfosJSON(discover()), want);
        std::string log = ::testing::internal::GetCapturedStderr();
        EXPECT_LE(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_EQ(countRecords(), std::size_t(kFiles)) << "the cache is whole again";
    }
}

// A FIFO or a device named like a difficulty would block a read forever.
TEST_F(DiscoveryTest, OnlyRegularFilesAreRead) {
    WriteOsu("beatmaps/S/real.osu", {.title = "Real"});
    ASSERT_EQ(::mkfifo("beatmaps/S/pipe.osu", 0644), 0);
    fs::create_symlink("/dev/zero", "beatmaps/S/zero.osu");
    // Both a cached and an uncached scan must skip the FIFO and the link to /dev/zero and list
    // only the real file.
    for (bool cached : {true, false}) {
        auto infos = cached ? DiscoverBeatmaps("beatmaps") : discoverNoCache("beatmaps");
        ASSERT_TRUE(infos);
        ASSERT_EQ(infos->size(), 1u);
        EXPECT_EQ(infos->at(0).Title, "Real");
    }
}

TEST_F(DiscoveryTest, CacheHeldElsewhereWaitsASecondThenScansWithoutIt) {
    WriteOsu("beatmaps/S/x.osu", {.title = "Parsed"});
    auto holder = DB::Open();
    ASSERT_TRUE(holder);
    auto t0 = std::chrono::steady_clock::now();
    // With the cache held, the scan waits out the one-second timeout and then scans without any
    // cache.
    auto infos = discover();
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 1s);
    ASSERT_EQ(infos.size(), 1u);
    // Read through the holder's own handle, since a new Open would time out as well.
    auto rec = (*holder)->GetMap(hashOf("beatmaps/S/x.osu"));
    ASSERT_TRUE(rec);
    EXPECT_FALSE(rec->has_value()) << "a scan without the cache writes no record";
}

TEST_F(DiscoveryTest, ListingFailures) {
    auto missing = DiscoverBeatmaps("no-such-folder");
    ASSERT_FALSE(missing);
    // The error names the folder that could not be listed.
    EXPECT_NE(missing.error().what().find("no-such-folder"), std::string::npos);
    EXPECT_FALSE(discoverNoCache("no-such-folder"));

    std::ofstream("a-file") << "x";
    // A regular file given as the library root is an error, not an empty library.
    EXPECT_FALSE(DiscoverBeatmaps("a-file"));

    // The fixture's beatmaps folder exists and is empty.
    EXPECT_TRUE(discover().empty()) << "an empty library is no error";
}

TEST_F(DiscoveryTest, SetFolderThatCannotBeListedIsSkipped) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not stop root from listing a folder";
    WriteOsu("beatmaps/open/x.osu", {.title = "Open"});
    WriteOsu("beatmaps/closed/x.osu", {.title = "Closed"});
    // With no permissions the folder cannot be listed. Rights are restored before any assert so
    // the temporary folder can still be removed.
    fs::permissions("beatmaps/closed", fs::perms::none);
    auto infos = discover();
    fs::permissions("beatmaps/closed", fs::perms::owner_all);
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_EQ(infos[0].Title, "Open");
}

TEST_F(DiscoveryTest, KilledMidwayTheNextScanFindsEverything) {
    constexpr int kSets = 60, kDiffs = 4;
    for (int s = 0; s < kSets; ++s) {
        for (int d = 0; d < kDiffs; ++d) {
            // 240 files of 200 notes each make the scan long enough to be killed midway.
            WriteOsu(fmt::format("beatmaps/{:03} Set/{}.osu", s, d),
                     {.title = fmt::format("Title {:03}", s), .version = std::to_string(d), .hp = double(d),
                      .notes = 200});
        }
    }
    for (int delayMs : {0, 30, 120}) {
        SCOPED_TRACE(delayMs);
        fs::remove_all(cacheDir());
        // Kill a scan in a child process a while after it opened the cache.
        pid_t parent = ::getpid();
        // The child scans again and again while its parent lives; once the parent dies getppid
        // changes, so an orphaned child ends on its own.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            while (::getppid() == parent) (void)DiscoverBeatmaps("beatmaps");
            ::_exit(0);  // the test died before killing us
        }
        auto deadline = std::chrono::steady_clock::now() + 20s;
        // Waits up to 20 s for the in-use marker, the sign the child has opened the cache, then
        // kills the child after the delay.
        while (std::chrono::steady_clock::now() < deadline && !fs::exists(cacheDir() / kCacheInUseName)) {
            std::this_thread::sleep_for(200us);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));

        // Whatever state the kill left, the next scan must list and record all 240 files; every
        // seventh set's first difficulty is then checked by hash.
        auto infos = discover();
        EXPECT_EQ(infos.size(), std::size_t(kSets * kDiffs));
        EXPECT_EQ(countRecords(), std::size_t(kSets * kDiffs));
        auto db = DB::Open();
        ASSERT_TRUE(db) << db.error().what();
        for (int s = 0; s < kSets; s += 7) {
            auto rec = (*db)->GetMap(hashOf(fmt::format("beatmaps/{:03} Set/0.osu", s)));
            ASSERT_TRUE(rec);
            ASSERT_TRUE(rec->has_value());
            EXPECT_EQ((*rec)->Title, fmt::format("Title {:03}", s));
        }
    }
}

// A scan told to stop (the game closing) ends early without listing, with
// what it parsed committed and the cache closed: the next scan reads only
// the files the stopped one did not get to, wherever the stop fell.
TEST_F(DiscoveryTest, StoppedScanKeepsWhatItReadForTheNext) {
    constexpr int kSets = 60, kDiffs = 4, kFiles = kSets * kDiffs;
    const std::int64_t old = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch()).count() - 3600;
    for (int s = 0; s < kSets; ++s) {
        for (int d = 0; d < kDiffs; ++d) {
            const std::string p = fmt::format("beatmaps/{:03} Set/{}.osu", s, d);
            WriteOsu(p, {.title = fmt::format("Title {:03}", s), .version = std::to_string(d), .notes = 200});
            setMTime(p, old, 0);  // older than a scan reads every time
        }
    }
    // -1 stops before the scan starts; the others stop after 0, 2 ms and 20 ms, so the stop may
    // fall before, during or after the work.
    for (int delayUs : {-1, 0, 2000, 20000}) {
        SCOPED_TRACE(delayUs);
        fs::remove_all(cacheDir());
        std::stop_source stop;
        if (delayUs < 0) stop.request_stop();  // stopped before it began
        // Joined explicitly before the checks, so the stop has been requested by the time they
        // run.
        std::jthread stopper([&] {
            if (delayUs < 0) return;
            std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
            stop.request_stop();
        });
        DiscoveryStats first;
        auto r = DiscoverBeatmaps("beatmaps", &first, stop.get_token());
        stopper.join();
        // Whether stopped or not, the scan has closed the cache and removed its marker.
        EXPECT_FALSE(fs::exists(cacheDir() / kCacheInUseName)) << "the cache is closed";
        if (r) {
            EXPECT_EQ(r->size(), std::size_t(kFiles)) << "a scan that ended before the stop is whole";
        } else {
            EXPECT_EQ(r.error().what(), kScanStopped);
        }
        DiscoveryStats next;
        auto infos = DiscoverBeatmaps("beatmaps", &next);
        ASSERT_TRUE(infos);
        EXPECT_EQ(infos->size(), std::size_t(kFiles));
        // Everything the stopped scan parsed was committed: if it parsed 100 files, the next scan
        // reads only the other 140.
        EXPECT_EQ(next.read, std::size_t(kFiles) - first.parsed) << "what the stopped scan parsed is not read again";
        EXPECT_EQ(countRecords(), std::size_t(kFiles));
    }
}

}  // namespace

namespace qv::library {
namespace {

// A list holding ratings that are no numbers still sorts into one order:
// by title, then by rating with NaN first, whatever order the list came in.
TEST(SortBeatmapInfos, RatingsThatAreNoNumbersStillOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const double ratings[] = {10, nan, 1.75, 2, nan, -inf, inf, 0, 3.5};
    std::vector<BeatmapInfo> infos;
    for (double r : ratings) {
        BeatmapInfo i;
        i.Title = "Same Title";
        i.StarRating = r;
        infos.push_back(i);
    }
    BeatmapInfo other;
    other.Title = "another";
    other.StarRating = nan;
    infos.push_back(other);
    // NaN ratings map to minus infinity so they compare at or below every number, -inf included.
    auto key = [inf](const BeatmapInfo& i) { return std::isnan(i.StarRating) ? -inf : i.StarRating; };
    // The same list in its own order and reversed, so the result cannot depend on input order.
    std::vector<std::vector<BeatmapInfo>> orders = {infos, {infos.rbegin(), infos.rend()}};
    for (auto& v : orders) {
        SortBeatmapInfos(v);
        // "another" comes first though 'a' sorts after 'S' by byte value, so titles compare
        // ignoring case.
        EXPECT_EQ(v.front().Title, "another");
        // From index 2 on, each neighbouring pair in the Same Title run must not go down; index 0
        // is "another".
        for (std::size_t i = 2; i < v.size(); ++i) EXPECT_LE(key(v[i - 1]), key(v[i])) << "at " << i;
    }
}

}  // namespace
}  // namespace qv::library
