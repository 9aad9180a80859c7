// Starts the real game binary in a scratch folder (dummy video and audio
// drivers) and looks at what it leaves behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include <fmt/format.h>

#include "core/atomic_file.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string err;
};

struct Startup : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() /
              ("qv-start-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the game for a few frames in dir.
    Outcome run() {
        std::string cmd = fmt::format(
            "cd '{}' && XDG_CACHE_HOME='{}/.xdg-cache' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "
            "SDL_RENDER_DRIVER=software QV_MAX_FRAMES=3 '{}' 2>.stderr",
            dir.string(), dir.string(), QV_GAME_BINARY);
        Outcome r;
        int st = std::system(cmd.c_str());
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.err = qv::ReadFile((dir / ".stderr").string()).value_or("");
        fs::remove(dir / ".stderr");
        return r;
    }
};

TEST_F(Startup, FirstStartInAnEmptyFolderCreatesEverything) {
    Outcome r = run();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::is_regular_file(dir / "config.json"));
    EXPECT_TRUE(fs::is_directory(dir / "beatmaps"));
    EXPECT_TRUE(fs::is_directory(dir / "skins"));
    EXPECT_TRUE(fs::is_regular_file(dir / ".first_run"));
    EXPECT_EQ(qv::ReadFile((dir / "leaderboard.json").string()).value_or(""), "[]\n");
    EXPECT_FALSE(fs::exists(dir / "offsets.json"));
    EXPECT_NE(r.err.find("Loading settings from: " + (dir / "config.json").string() + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("config.json not found, created default config.\n"), std::string::npos);
    struct stat st{};
    ASSERT_EQ(::stat((dir / "config.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Startup, SecondStartLeavesTheMarkerAlone) {
    ASSERT_EQ(run().status, 0);
    std::ofstream(dir / ".first_run", std::ios::trunc) << "from the first start";
    Outcome r = run();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(qv::ReadFile((dir / ".first_run").string()).value_or(""), "from the first start");
    EXPECT_EQ(r.err.find("config.json not found"), std::string::npos);
}

TEST_F(Startup, MalformedSettingsAreFatal) {
    std::ofstream(dir / "config.json") << "{\"player_name\": ";
    Outcome r = run();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(\n\d{4}/\d\d/\d\d \d\d:\d\d:\d\d failed to load settings: )")))
        << r.err;
    // Nothing after the settings step ran.
    EXPECT_FALSE(fs::exists(dir / "beatmaps"));
    EXPECT_FALSE(fs::exists(dir / ".first_run"));
}

// Order: config.json, then beatmaps, then skins, then .first_run. A step that
// fails stops everything after it, so each failure shows what came before.
TEST_F(Startup, StepsRunInOrder) {
    fs::create_symlink(dir / "nowhere", dir / "beatmaps");
    Outcome a = run();
    EXPECT_EQ(a.status, 1);
    EXPECT_NE(a.err.find("failed to create beatmaps folder: "), std::string::npos) << a.err;
    EXPECT_TRUE(fs::exists(dir / "config.json"));
    EXPECT_FALSE(fs::exists(dir / "skins"));
    EXPECT_FALSE(fs::exists(dir / ".first_run"));

    fs::remove(dir / "beatmaps");
    fs::create_symlink(dir / "nowhere", dir / "skins");
    Outcome b = run();
    EXPECT_EQ(b.status, 1);
    EXPECT_NE(b.err.find("failed to create skins folder: "), std::string::npos) << b.err;
    EXPECT_TRUE(fs::is_directory(dir / "beatmaps"));
    EXPECT_FALSE(fs::exists(dir / ".first_run"));

    fs::remove(dir / "skins");
    Outcome c = run();
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_TRUE(fs::exists(dir / ".first_run"));
}

// What a kill or a bad download leaves behind does not stop the next start:
// temporary files of interrupted saves go, a corrupt offsets file is kept
// aside, an archive that cannot be unpacked is kept as .failed.
TEST_F(Startup, LeftoversAndDamagedFilesDoNotStopAStart) {
    ASSERT_EQ(run().status, 0);
    pid_t dead = ::fork();
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const std::string stale = fmt::format(".config.json.tmp-{}-0", dead);
    std::ofstream(dir / stale) << "{\"token\": \"secret\"}";
    std::ofstream(dir / "offsets.json") << "{\"set\": ";
    std::ofstream(dir / "beatmaps" / "broken.osz") << "not a zip";

    Outcome r = run();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(fs::exists(dir / stale));
    EXPECT_FALSE(fs::exists(dir / "offsets.json"));
    bool aside = false;
    for (auto& e : fs::directory_iterator(dir)) aside |= e.path().filename().string().starts_with("offsets.json.corrupt-");
    EXPECT_TRUE(aside);
    EXPECT_TRUE(fs::exists(dir / "beatmaps" / "broken.osz.failed"));
    EXPECT_NE(r.err.find("removed 1 temporary files of interrupted saves"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("started with no offsets"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kept as beatmaps/broken.osz.failed"), std::string::npos) << r.err;
}

}  // namespace
