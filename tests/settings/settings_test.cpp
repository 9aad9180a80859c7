/*
 * Tests loading and saving the JSON settings file inside a scratch folder made for each test. A
 * missing file is written with the defaults, and known keys are laid over the defaults. A file is
 * rewritten in Save's form unless it holds fourteen keys, known or not. Values that don't fit keep
 * their defaults and are logged to stderr. A malformed file fails to load and is left untouched.
 * Save escapes text, round-trips reals, leaves the file at mode 0600 and leaves no other file
 * behind.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "core/atomic_file.h"
#include "settings/settings.h"

namespace qv::settings {
namespace {

namespace fs = std::filesystem;

// These are the exact bytes a load writes when there is no file: two-space indent, this key order
// and a final newline. Any change to Encode's layout breaks DefaultFileIsByteExact.
const char* kDefaultFile = R"({
  "key_left": "Z",
  "key_right": "X",
  "audio_buffer_size": 256,
  "skin_path": "skins/default/",
  "fullscreen": false,
  "window_width": 1280,
  "window_height": 720,
  "show_fps": true,
  "max_fps": 240,
  "vsync": false,
  "hit_offset": 0,
  "master_volume": 100,
  "hitsound_volume": 100,
  "background_dim": 75,
  "player_name": "Anonymous",
  "token": "",
  "background_video_path": "",
  "background_video_w": 0,
  "background_video_h": 0,
  "background_video_fps": 0
}
)";

// Fourteen known keys holding their defaults except what a case changes.
std::string fourteenKeys(const std::string& extra) {
    // Thirteen known keys are written here, with skin_path set to "s/" instead of its default.
    // extra brings the fourteenth and must start with a comma.
    return R"({"key_left": "Z", "key_right": "X", "audio_buffer_size": 256, "skin_path": "s/",
      "fullscreen": false, "window_width": 1280, "window_height": 720, "show_fps": true,
      "max_fps": 240, "vsync": false, "hit_offset": 0, "master_volume": 100,
      "hitsound_volume": 100)" + extra + "}";
}

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The folder name joins the process id and the test name, so tests and runs never share a
        // folder. remove_all clears anything left by an earlier run.
        dir = fs::temp_directory_path() / fs::path("qv-settings-" + std::to_string(::getpid()) + "-" +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        path = (dir / "config.json").string();
    }
    void TearDown() override { fs::remove_all(dir); }
    // The file is written in binary mode, so the file holds exactly the given bytes and read() can
    // compare them unchanged.
    void write(const std::string& s) { std::ofstream(path, std::ios::binary) << s; }
    // An unreadable or missing file reads as "<missing>", which no expected content equals.
    std::string read() { return ReadFile(path).value_or("<missing>"); }

    fs::path dir;
    std::string path;
};

TEST_F(SettingsFile, LoadCases) {
    // Each case names its file content (or no file), the edits to a default Settings it should
    // load as, and whether Load rewrites the file.
    struct Case {
        const char* name;
        std::optional<std::string> file;  // nullopt: no file
        std::function<void(Settings&)> expect;  // changes from the defaults
        bool rewritten;                          // the file ends up in Save's form
    };
    const Case cases[] = {
        {"missing file is created with defaults", std::nullopt, [](Settings&) {}, true},
        {"one key: overlaid and rewritten whole", R"({"player_name": "Mika"})",
         [](Settings& s) { s.PlayerName = "Mika"; }, true},
        {"fourteen keys, some missing: defaults, not rewritten", fourteenKeys(R"(, "background_dim": 20)"),
         [](Settings& s) { s.SkinPath = "s/"; s.BackgroundDim = 20; }, false},
        {"unknown keys count towards fourteen", R"({"a":1,"b":2,"c":3,"d":4,"e":5,"f":6,"g":7,"h":8,"i":9,"j":10,
           "k":11,"l":12,"m":13,"key_left":"q"})",
         [](Settings& s) { s.KeyLeft = Key::Q; }, false},
        {"key names ignore case", R"({"key_left": "z", "key_right": "arrowleft"})",
         [](Settings& s) { s.KeyRight = Key::ArrowLeft; }, true},
        {"bad values keep their defaults",
         R"({"key_left": "Nope", "key_right": 5, "window_width": "wide", "window_height": 720.5,
             "audio_buffer_size": 1e3, "fullscreen": "yes", "player_name": 7, "vsync": null,
             "max_fps": 99999999999})",
         [](Settings&) {}, true},
        {"reals and negative integers", R"({"master_volume": 55.5, "hitsound_volume": 0, "hit_offset": -12,
             "background_video_fps": 23.976})",
         [](Settings& s) { s.MasterVolume = 55.5; s.HitsoundVolume = 0; s.HitOffset = -12; s.BackgroundVideoFPS = 23.976; },
         true},
        {"keys are matched exactly", R"({"Player_Name": "X", "player_name": "Y"})",
         [](Settings& s) { s.PlayerName = "Y"; }, true},
        {"video and token read back", R"({"token": "t<k>&", "background_video_path": "v/a.mp4", "background_video_w": 640})",
         [](Settings& s) { s.Token = "t<k>&"; s.BackgroundVideoPath = "v/a.mp4"; s.BackgroundVideoW = 640; }, true},
        {"text after the object is not read", R"({"player_name": "Z"} trailing)",
         [](Settings& s) { s.PlayerName = "Z"; }, true},
        {"numbers beyond their fields keep their defaults", R"({"master_volume": 1e400, "hitsound_volume": -1E+999,
             "hit_offset": 99999999999, "background_dim": 1e-400, "player_name": "P1e400"})",
         [](Settings& s) { s.PlayerName = "P1e400"; }, true},
    };
    // Every case starts with no file. The loaded settings are compared through Encode against the
    // expected ones, and the file on disk must then be either Save's form or the bytes written.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(path);
        if (c.file) write(*c.file);
        auto got = Load(path);
        ASSERT_TRUE(got) << got.error().what();
        Settings want;
        c.expect(want);
        EXPECT_EQ(Encode(*got), Encode(want));
        if (c.rewritten) EXPECT_EQ(read(), Encode(want));
        else EXPECT_EQ(read(), *c.file);
    }
}

// A value that does not fit is skipped with a line that names its key.
TEST_F(SettingsFile, EachSkippedValueIsLogged) {
    // Three values here can't be stored, while show_fps is a valid boolean and must produce no log
    // line.
    write(R"({"master_volume": 1e400, "hit_offset": 99999999999, "vsync": "yes", "show_fps": true})");
    ::testing::internal::CaptureStderr();
    auto got = Load(path);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(got) << got.error().what();
    for (const char* key : {"master_volume", "hit_offset", "vsync"})
        EXPECT_NE(log.find(std::string(key) + " does not fit"), std::string::npos) << key << " in: " << log;
    EXPECT_EQ(log.find("show_fps does not fit"), std::string::npos) << log;
}

TEST_F(SettingsFile, MalformedFilesFail) {
    // The last: nested brackets past the 16 MiB that are read at most.
    const std::string deep = "{\"player_name\": " + std::string((std::size_t{16} << 20) + 1, '[');
    // The file is empty, blank, an array, a cut-off object, a bare string or a cut-off literal:
    // none is a whole JSON object.
    for (const std::string& bad : {std::string(""), std::string("   "), std::string("[1, 2]"),
                                   std::string("{\"player_name\": "), std::string("\"text\""), std::string("nul"), deep}) {
        SCOPED_TRACE(bad.substr(0, 40));
        write(bad);
        auto got = Load(path);
        ASSERT_FALSE(got);
        if (bad == deep) {
            EXPECT_NE(got.error().what().find("larger than 16777216 bytes"), std::string::npos) << got.error().what();
        }
        // The file's bytes must be unchanged after the failed load.
        EXPECT_EQ(read(), bad) << "a failed load must not touch the file";
    }
}

TEST_F(SettingsFile, DefaultFileIsByteExact) {
    ASSERT_TRUE(Load(path));
    EXPECT_EQ(read(), kDefaultFile);
}

TEST_F(SettingsFile, SaveEscapesAndRoundTrips) {
    Settings s;
    s.KeyLeft = Key::Digit7;
    s.KeyRight = Key::NumpadEnter;
    s.PlayerName = "<a&b>";
    s.Token = "secret";
    // 0.1 and 1e-7 check that reals are written in their shortest form, "0.1" and "1e-7", and
    // still read back equal.
    s.MasterVolume = 0.1;
    s.BackgroundVideoFPS = 1e-7;
    ASSERT_TRUE(Save(s, path));
    std::string text = read();
    EXPECT_NE(text.find(R"("player_name": "\u003ca\u0026b\u003e")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("key_right": "NumpadEnter")"), std::string::npos);
    EXPECT_NE(text.find(R"("master_volume": 0.1,)"), std::string::npos);
    EXPECT_NE(text.find(R"("background_video_fps": 1e-7)"), std::string::npos);
    auto back = Load(path);
    ASSERT_TRUE(back);
    // Every field has to survive the save and the load.
    EXPECT_EQ(*back, s);
}

TEST_F(SettingsFile, FileIsPrivateToItsOwner) {
    ASSERT_TRUE(Load(path));
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The permission bits are masked with 0777 and must be owner read and write only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A readable file from an older version is tightened on the next save.
    ::chmod(path.c_str(), 0644);
    ASSERT_TRUE(Save(Settings{}, path));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsFile, SaveLeavesNoTemporaryFiles) {
    ASSERT_TRUE(Save(Settings{}, path));
    ASSERT_TRUE(Save(Settings{}, path));
    int files = 0;
    // After two saves, config.json must be the only entry in the folder.
    for (auto& e : fs::directory_iterator(dir)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

}  // namespace
}  // namespace qv::settings
