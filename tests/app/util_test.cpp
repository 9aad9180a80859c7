/*
 * Checks the helpers the game's start-up relies on, each against a scratch folder or fixed input.
 * It covers creating beatmaps/ and skins/ and the error text when that fails, writing the
 * first-run marker once with an RFC 3339 timestamp, and formatting local time under different TZ
 * settings. It also checks that RunGuarded turns an escaped exception into exit status 1 through
 * the default or an installed handler. Finally it checks when WriteDemoSetOnFirstStart places the
 * demo set, given a FirstRun result and what beatmaps/ already holds.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "app/crash_hook.h"
#include "app/util.h"
#include "core/atomic_file.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder, named by process id and test name, so concurrent runs and other
// tests never share files; it is wiped before use in case an earlier crash left it behind.
struct ScratchDir : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("qv-app-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
};

TEST(Clampf, Cases) {
    EXPECT_EQ(Clampf(5, 0, 1), 1);
    EXPECT_EQ(Clampf(-1, 0, 1), 0);
    EXPECT_EQ(Clampf(0.5, 0, 1), 0.5);
}

// A two-level path that does not exist yet shows that missing parents are made too; the second
// call checks that existing folders count as success.
TEST_F(ScratchDir, EnsurePathsCreatesBothFolders) {
    fs::path nested = dir / "a" / "b";
    ASSERT_TRUE(EnsurePaths(nested.string()));
    EXPECT_TRUE(fs::is_directory(nested / "beatmaps"));
    EXPECT_TRUE(fs::is_directory(nested / "skins"));
    auto mode = fs::status(nested / "beatmaps").permissions();
    EXPECT_EQ(mode & fs::perms::others_write, fs::perms::none);
    // Running again changes nothing and succeeds.
    EXPECT_TRUE(EnsurePaths(nested.string()));
}

// EnsureBeatmapsFolder only checks that something exists under the name, so a plain file passes
// and is left as it is.
TEST_F(ScratchDir, AFileNamedBeatmapsPasses) {
    std::ofstream(dir / "beatmaps") << "not a folder";
    auto r = EnsureBeatmapsFolder(dir.string());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, (dir / "beatmaps").string());
    EXPECT_TRUE(fs::is_regular_file(dir / "beatmaps"));
}

// skins fails while beatmaps is already made, which shows beatmaps is handled first and its folder
// stays when a later step fails.
TEST_F(ScratchDir, CreationFailuresNameTheFolder) {
    // A link to nowhere reads as missing but cannot be created over.
    fs::create_symlink(dir / "nowhere", dir / "skins");
    auto r = EnsurePaths(dir.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().what().rfind("failed to create skins folder: ", 0), 0u) << r.error().what();
    EXPECT_TRUE(fs::is_directory(dir / "beatmaps"));

    fs::create_symlink(dir / "nowhere", dir / "b2");
    fs::create_directories(dir / "x");
    fs::create_symlink(dir / "nowhere", dir / "x" / "beatmaps");
    auto b = EnsureBeatmapsFolder((dir / "x").string());
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().what().rfind("failed to create beatmaps folder: ", 0), 0u);
}

// The first call writes a timestamp with either Z or a signed hour:minute offset; the second call
// must see the marker and leave its contents alone.
TEST_F(ScratchDir, FirstRunMarkerIsWrittenOnce) {
    FirstRun a = CheckFirstRunOrMark(dir.string());
    EXPECT_TRUE(a.first);
    EXPECT_FALSE(a.error);
    auto text = ReadFile((dir / ".first_run").string());
    ASSERT_TRUE(text);
    EXPECT_TRUE(std::regex_match(*text, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))"))) << *text;

    std::ofstream(dir / ".first_run", std::ios::trunc) << "kept";
    FirstRun b = CheckFirstRunOrMark(dir.string());
    EXPECT_FALSE(b.first);
    EXPECT_FALSE(b.error);
    EXPECT_EQ(ReadFile((dir / ".first_run").string()).value_or(""), "kept");
}

TEST_F(ScratchDir, UnwritableMarkerStillCountsAsFirstRun) {
    // The folder's parent is a link to nowhere: the marker reads as missing,
    // but the folder cannot be made.
    fs::create_symlink(dir / "nowhere", dir / "gone");
    FirstRun r = CheckFirstRunOrMark((dir / "gone" / "x").string());
    EXPECT_TRUE(r.first);
    EXPECT_TRUE(r.error);
}

// POSIX TZ offsets count west as positive, so "XYZ-5:30" is UTC+05:30 and "ABC3" is UTC-03:00;
// epoch 0 therefore reads 05:30 on 1 January and 21:00 on 31 December 1969.
TEST(RFC3339, FormatsLocalTime) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    EXPECT_EQ(RFC3339Local(0), "1970-01-01T00:00:00Z");
    ::setenv("TZ", "XYZ-5:30", 1);  // 5 h 30 min east of UTC
    ::tzset();
    EXPECT_EQ(RFC3339Local(0), "1970-01-01T05:30:00+05:30");
    ::setenv("TZ", "ABC3", 1);
    ::tzset();
    EXPECT_EQ(RFC3339Local(0), "1969-12-31T21:00:00-03:00");
    ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
}  // namespace qv::app

namespace qv::app {
namespace {

// The death test runs the body in a child process; an uncaught exception must come out as "panic:
// " plus its message and exit status 1.
TEST(CrashWrapperDeathTest, EscapedFailureEndsWithStatusOne) {
    EXPECT_EXIT(RunGuarded([] { throw std::runtime_error("boom"); }), ::testing::ExitedWithCode(1), "panic: boom");
}

// The handler ends the process itself with status 1, as the death test expects, and flushes first
// because _Exit need not flush stdio buffers.
void recordingHandler(std::string_view failure) {
    std::fprintf(stderr, "handled: %.*s\n", int(failure.size()), failure.data());
    std::fflush(stderr);
    std::_Exit(1);
}

TEST(CrashWrapperDeathTest, InstalledHandlerReceivesTheFailure) {
    EXPECT_EXIT(
        {
            SetCrashHandler(recordingHandler);
            RunGuarded([] { throw std::logic_error("bad state"); });
        },
        ::testing::ExitedWithCode(1), "handled: bad state");
}

TEST(CrashWrapper, NormalReturnPassesThrough) {
    bool ran = false;
    RunGuarded([&] { ran = true; });
    EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace qv::app

namespace qv::app {
namespace {

// The demo set goes into an empty library on a first run only: never over
// a player's maps, never again once the marker is there, never when the
// marker could not be written (every start would look like the first).
TEST_F(ScratchDir, DemoSetOnlyIntoAnEmptyLibraryOnAFirstRun) {
    // One case per row: the FirstRun result passed in, an optional file placed under beatmaps/
    // first, and whether the demo set should appear.
    struct Row {
        const char* what;
        FirstRun run;
        const char* existing;  // a file put into beatmaps/ first, or null
        bool written;
    };
    // An .OSU extension in capitals still counts as the player's own set, while a lone archive
    // does not, so the library is judged by unpacked beatmap files.
    const Row rows[] = {
        {"first run, empty library", {true, std::nullopt}, nullptr, true},
        {"first run, a set of the player's own", {true, std::nullopt}, "Mine/a.OSU", false},
        {"first run, only an archive", {true, std::nullopt}, "pack.osz", true},
        {"later run", {false, std::nullopt}, nullptr, false},
        {"first run whose marker failed", {true, Error("read-only")}, nullptr, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Each row works in a subfolder named after it, so no row sees files left by another.
        const fs::path maps = dir / r.what / "beatmaps";
        fs::create_directories(maps);
        if (r.existing) {
            fs::create_directories((maps / r.existing).parent_path());
            std::ofstream(maps / r.existing) << "x";
        }
        EXPECT_EQ(WriteDemoSetOnFirstStart(maps.string(), r.run), r.written);
        EXPECT_EQ(fs::is_directory(maps / "Quorvel - First Light"), r.written);
    }
}

}  // namespace
}  // namespace qv::app
