// Starts the real game binary in a scratch folder (dummy video and audio
// drivers) and looks at what it leaves behind.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "core/atomic_file.h"

namespace {

namespace fs = std::filesystem;

struct Outcome {
    int status = -1;
    std::string err, out;
};

// A beatmap archive of one small set.
void writeArchive(const fs::path& path) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    static const std::string osu =
        "osu file format v14\n\n[General]\nAudioFilename: audio.mp3\nMode: 0\n\n[Metadata]\nTitle:Handed In\n"
        "Artist:Nobody\nVersion:Normal\n\n[HitObjects]\n256,192,1000,1,0\n";
    zip_source_t* src = zip_source_buffer(z, osu.data(), osu.size(), 0);
    ASSERT_GE(zip_file_add(z, "normal.osu", src, ZIP_FL_ENC_UTF_8), 0);
    ASSERT_EQ(zip_close(z), 0);
}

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

    // The shell command that runs the game (in the shell's place) in from
    // with args, for a few frames unless env says otherwise; its log goes to
    // dir/.stderr and what it prints to dir/.stdout.
    std::string command(const std::string& args, const std::string& env, const fs::path& from) const {
        return fmt::format(
            "cd '{}' && exec env XDG_CACHE_HOME='{}/.xdg-cache' SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy "
            "SDL_RENDER_DRIVER=software QV_MAX_FRAMES=3 {} '{}' {} >'{}/.stdout' 2>'{}/.stderr'",
            from.string(), dir.string(), env, QV_GAME_BINARY, args, dir.string(), dir.string());
    }
    // Runs the game for a few frames in dir, its data folder.
    Outcome run(const std::string& args = "--data-dir .", const std::string& env = "", fs::path from = {}) {
        int st = std::system(command(args, env, from.empty() ? dir : from).c_str());
        Outcome r;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        r.err = qv::ReadFile((dir / ".stderr").string()).value_or("");
        r.out = qv::ReadFile((dir / ".stdout").string()).value_or("");
        fs::remove(dir / ".stderr");
        fs::remove(dir / ".stdout");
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

// No --data-dir, started from a folder without a library of its own: the
// settings go to the settings folder, everything else to the data folder,
// and the folder it was started from stays as it was.
TEST_F(Startup, AnInstalledGameKeepsItsFilesInTheUsualPlaces) {
    const fs::path home = dir / "home", start = dir / "start";
    fs::create_directories(start);
    struct Case {
        const char* what;
        std::string env;
        fs::path config, data;
    };
    const Case cases[] = {
        {"defaults under HOME", fmt::format("HOME='{}' XDG_CONFIG_HOME= XDG_DATA_HOME=", home.string()),
         home / ".config/quorvel", home / ".local/share/quorvel"},
        {"the XDG folders", fmt::format("HOME='{0}' XDG_CONFIG_HOME='{0}/cfg' XDG_DATA_HOME='{0}/data'", home.string()),
         home / "cfg/quorvel", home / "data/quorvel"},
    };
    for (const Case& c : cases) {
        Outcome r = run("", c.env, start);
        ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
        EXPECT_NE(r.err.find("Loading settings from: " + (c.config / "config.json").string() + "\n"), std::string::npos)
            << c.what << "\n" << r.err;
        struct stat st{};
        ASSERT_EQ(::stat((c.config / "config.json").c_str(), &st), 0) << c.what;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << c.what;
        EXPECT_FALSE(fs::exists(c.data / "config.json")) << c.what;
        EXPECT_TRUE(fs::is_regular_file(c.data / "beatmaps/Quorvel - First Light/Quorvel - First Light (Quorvel) [Easy].osu"))
            << c.what;
        EXPECT_TRUE(fs::is_directory(c.data / "skins")) << c.what;
        EXPECT_TRUE(fs::is_regular_file(c.data / ".first_run")) << c.what;
        EXPECT_TRUE(fs::is_regular_file(c.data / "leaderboard.json")) << c.what;
        EXPECT_TRUE(fs::is_empty(start)) << c.what;
    }
}

// A folder that already holds config.json and beatmaps/ goes on being the
// game's folder, whatever HOME says.
TEST_F(Startup, AFolderWithALibraryKeepsIt) {
    ASSERT_EQ(run().status, 0);
    std::ofstream(dir / "beatmaps" / "mine.txt") << "kept";
    Outcome r = run("", fmt::format("HOME='{}/home'", dir.string()));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("data folder: " + dir.string() + "\n"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir / "home"));
    EXPECT_TRUE(fs::exists(dir / "beatmaps" / "mine.txt"));
}

// --help and --version print and end before any window or file: with no
// display at all, and with nothing left in the folder or in HOME.
TEST_F(Startup, HelpAndVersionPrintAndEnd) {
    const std::string env = fmt::format("HOME='{}/home' SDL_VIDEODRIVER=x11 DISPLAY=", dir.string());
    Outcome help = run("--help", env);
    EXPECT_EQ(help.status, 0) << help.err;
    EXPECT_TRUE(help.out.starts_with("Usage: quorvel [--data-dir DIR] [FILE.osz...]\n")) << help.out;
    Outcome version = run("--version", env);
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_TRUE(std::regex_match(version.out, std::regex("Quorvel [0-9][^\n]*\n"))) << version.out;
    Outcome wrong = run("--no-such-option", env);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("quorvel: unknown option --no-such-option\n"), std::string::npos) << wrong.err;
    EXPECT_TRUE(fs::is_empty(dir));
}

// Archives named on the command line of a first start go in as a drop does:
// copied into the library and unpacked there; the archive itself stays.
TEST_F(Startup, ArchivesOnTheCommandLineAreImported) {
    const fs::path downloads = dir / "downloads";
    fs::create_directories(downloads);
    writeArchive(downloads / "Handed In.osz");
    const std::string cmd = command("--data-dir game ../downloads/'Handed In.osz'", "QV_MAX_FRAMES=0", downloads);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", cmd.c_str(), (char*)nullptr);
        ::_exit(127);
    }
    const fs::path imported = downloads / "game/beatmaps/Handed In/normal.osu";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!fs::exists(imported) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ::kill(pid, SIGTERM);
    int st = 0;
    ::waitpid(pid, &st, 0);
    const std::string err = qv::ReadFile((dir / ".stderr").string()).value_or("");
    EXPECT_TRUE(fs::exists(imported)) << err;
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << err;
    EXPECT_TRUE(fs::exists(downloads / "Handed In.osz"));
}

}  // namespace
