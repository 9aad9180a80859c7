// What a start of the game decides before anything else: its command line,
// where its files live, which archives it takes, and whether it is the game
// on its data folder or hands its files to the one already running there.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "app/command_line.h"
#include "app/open_files.h"
#include "app/places.h"
#include "platform/hand_in.h"
#include "settings/settings.h"
#include "support/temp_dir.h"

namespace qv::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Action = CommandLine::Action;
using Strings = std::vector<std::string>;

CommandLine parse(std::vector<const char*> args) {
    args.insert(args.begin(), "quorvel");
    return ParseCommandLine(int(args.size()), args.data());
}

TEST(CommandLine, OptionsAndFiles) {
    struct Case {
        std::vector<const char*> args;
        Action action;
        std::optional<std::string> dataDir;
        Strings files;
    };
    const Case cases[] = {
        {{}, Action::Run, std::nullopt, {}},
        {{"a.osz", "/tmp/b.OSZ"}, Action::Run, std::nullopt, {"a.osz", "/tmp/b.OSZ"}},
        {{"--data-dir", "games/q", "a.osz"}, Action::Run, "games/q", {"a.osz"}},
        {{"--data-dir=/srv/q"}, Action::Run, "/srv/q", {}},
        {{"--", "--help", "-x.osz"}, Action::Run, std::nullopt, {"--help", "-x.osz"}},
        {{"-"}, Action::Run, std::nullopt, {"-"}},
        {{"--version"}, Action::Version, std::nullopt, {}},
        {{"a.osz", "--help"}, Action::Help, std::nullopt, {"a.osz"}},
        {{"--version", "-h"}, Action::Help, std::nullopt, {}},
        {{"--data-dir"}, Action::Error, std::nullopt, {}},
        {{"--data-dir="}, Action::Error, std::nullopt, {}},
        {{"--data-dir", "a", "--data-dir", "b"}, Action::Error, "a", {}},
        {{"--fullscreen"}, Action::Error, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        const CommandLine cl = parse(c.args);
        std::string shown;
        for (const char* a : c.args) shown += std::string(a) + " ";
        EXPECT_EQ(cl.action, c.action) << shown;
        if (c.action == Action::Error) {
            EXPECT_FALSE(cl.error.empty()) << shown;
            continue;
        }
        EXPECT_EQ(cl.dataDir, c.dataDir) << shown;
        EXPECT_EQ(cl.files, c.files) << shown;
    }
    EXPECT_NE(HelpText().find("--data-dir DIR"), std::string::npos);
    EXPECT_TRUE(VersionText().starts_with("Quorvel 0.")) << VersionText();
}

struct PlacesTest : ::testing::Test {
    testsupport::TempDir start{"qv-places-"};
    const UserDirs user{"/home/p/.local/share", "/home/p/.config"};
};

TEST_F(PlacesTest, EachWayOfStartingFindsItsFolders) {
    using K = Places::Kind;
    const std::string s = start.path.string();
    struct Case {
        const char* what;
        bool config, beatmaps;  // what the start folder holds
        std::optional<std::string> arg;
        K kind;
        std::string data, configFile;
    };
    const Case cases[] = {
        {"an empty folder", false, false, std::nullopt, K::Installed, "/home/p/.local/share/quorvel",
         "/home/p/.config/quorvel/config.json"},
        {"a library from before", true, true, std::nullopt, K::Existing, s, s + "/config.json"},
        {"settings without a library", true, false, std::nullopt, K::Installed, "/home/p/.local/share/quorvel",
         "/home/p/.config/quorvel/config.json"},
        {"a library without settings", false, true, std::nullopt, K::Installed, "/home/p/.local/share/quorvel",
         "/home/p/.config/quorvel/config.json"},
        {"--data-dir, relative", true, true, "port/able/", K::Portable, s + "/port/able", s + "/port/able/config.json"},
        {"--data-dir, full", false, false, "/media/stick/q", K::Portable, "/media/stick/q",
         "/media/stick/q/config.json"},
        {"--data-dir .", false, false, ".", K::Portable, s, s + "/config.json"},
    };
    for (const Case& c : cases) {
        fs::remove_all(start.path / "config.json");
        fs::remove_all(start.path / "beatmaps");
        if (c.config) std::ofstream(start.path / "config.json") << "{}";
        if (c.beatmaps) fs::create_directory(start.path / "beatmaps");
        auto p = ResolvePlaces(c.arg, s, user);
        ASSERT_TRUE(p) << c.what << ": " << p.error().what();
        EXPECT_EQ(p->kind, c.kind) << c.what;
        EXPECT_EQ(p->dataDir, c.data) << c.what;
        EXPECT_EQ(p->configFile, c.configFile) << c.what;
    }
    // Without a home folder only --data-dir tells where to go.
    EXPECT_FALSE(ResolvePlaces(std::nullopt, s, UserDirs{}));
    EXPECT_TRUE(ResolvePlaces(std::string("q"), s, UserDirs{}));
}

// An installed game's folders are made for its user alone, its data folder
// becomes the working directory, and the settings are read and written in
// the settings folder, not in the data folder.
TEST_F(PlacesTest, EnteringMakesTheFoldersAndPointsTheSettingsThere) {
    const fs::path old = fs::current_path();
    const fs::path home = start.path / "home";
    auto p = ResolvePlaces(std::nullopt, start.path.string(),
                           {(home / ".local/share").string(), (home / ".config").string()});
    ASSERT_TRUE(p);
    ASSERT_TRUE(EnterPlaces(*p));
    EXPECT_EQ(fs::current_path(), home / ".local/share/quorvel");
    for (const char* made : {".local", ".local/share", ".local/share/quorvel", ".config", ".config/quorvel"}) {
        struct stat st{};
        ASSERT_EQ(::stat((home / made).c_str(), &st), 0) << made;
        EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
    }
    EXPECT_EQ(settings::FilePath(), (home / ".config/quorvel/config.json").string());
    // The saved sign-in is kept with the settings.
    EXPECT_EQ(settings::FileBeside("login.json"), (home / ".config/quorvel/login.json").string());
    ASSERT_TRUE(settings::Load());
    EXPECT_TRUE(fs::is_regular_file(home / ".config/quorvel/config.json"));
    EXPECT_FALSE(fs::exists(home / ".local/share/quorvel/config.json"));

    // A data folder that cannot be made is an error, not a start elsewhere.
    std::ofstream(start.path / "file") << "x";
    Places blocked = *p;
    blocked.dataDir = (start.path / "file/quorvel").string();
    EXPECT_FALSE(EnterPlaces(blocked));

    settings::SetFilePath(settings::kConfigFile);
    EXPECT_EQ(settings::FileBeside("login.json"), "login.json");
    fs::current_path(old);
}

TEST(OpenFiles, OnlyRegularArchivesByFullPathAreTaken) {
    testsupport::TempDir dir("qv-open-");
    const std::string d = dir.path.string();
    std::ofstream(dir / "set.osz") << "zip";
    std::ofstream(dir / "LOUD.OSZ") << "zip";
    std::ofstream(dir / "notes.txt") << "text";
    fs::create_directory(dir / "folder.osz");
    ::mkfifo((dir / "pipe.osz").c_str(), 0600);
    fs::create_symlink(dir / "set.osz", dir / "link.osz");
    fs::create_symlink(dir / "gone", dir / "dangling.osz");

    struct Case {
        std::string path;
        bool taken;
    };
    const Case cases[] = {
        {d + "/set.osz", true},       {d + "/LOUD.OSZ", true},      {d + "/link.osz", true},
        {"set.osz", false},           {d + "/notes.txt", false},    {d + "/folder.osz", false},
        {d + "/pipe.osz", false},     {d + "/missing.osz", false},  {d + "/dangling.osz", false},
        {"", false},
    };
    Strings all, want;
    for (const Case& c : cases) {
        all.push_back(c.path);
        if (c.taken) want.push_back(c.path);
    }
    const CheckedFiles got = CheckArchives(all);
    EXPECT_EQ(got.archives, want);
    ASSERT_EQ(got.refused.size(), all.size() - want.size());
    for (const Refusal& r : got.refused) EXPECT_FALSE(r.why.empty()) << r.path;

    EXPECT_EQ(AbsolutePaths({"a.osz", "../b.osz", "/c.osz"}, "/home/p/dl"),
              (Strings{"/home/p/dl/a.osz", "/home/p/b.osz", "/c.osz"}));
}

// Two starts on one data folder in one process (the lock is per open file):
// the first claims it, the second hands its archives over and is told to
// end; what was refused is named in the answer and the exit status.
TEST(OpenFiles, ASecondStartHandsItsArchivesToTheFirst) {
    testsupport::TempDir dir("qv-hand-");
    testsupport::TempDir runtime("qv-run-");
    ::chmod(runtime.path.c_str(), 0700);
    const char* oldRuntime = std::getenv("XDG_RUNTIME_DIR");
    const std::string savedRuntime = oldRuntime ? oldRuntime : "";
    ::setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);
    std::ofstream(dir / "one.osz") << "zip";
    const std::string data = (dir / "data").string();
    (void)platform::detail::TakeHandedIn();

    Launch first = ClaimOrHandOver(data, {});
    ASSERT_TRUE(first.listener);
    ASSERT_FALSE(first.exitStatus);
    first.listener->Start([](Strings paths) { return TakeFiles(std::move(paths), true); });

    Launch second = ClaimOrHandOver(data, {(dir / "one.osz").string()});
    EXPECT_FALSE(second.listener);
    EXPECT_EQ(second.exitStatus, 0);
    Launch third = ClaimOrHandOver(data, {(dir / "notes.txt").string()});
    EXPECT_EQ(third.exitStatus, 1);
    platform::detail::HandedIn handed = platform::detail::TakeHandedIn();
    EXPECT_EQ(handed.paths, Strings{(dir / "one.osz").string()});
    EXPECT_TRUE(handed.raise);

    // A game whose loop has ended takes nothing more: a start waits for it
    // to be gone and then becomes the game itself.
    (void)platform::detail::CloseHandIn();
    std::thread closing([&] {
        std::this_thread::sleep_for(300ms);
        first.listener.reset();
    });
    Launch fourth = ClaimOrHandOver(data, {(dir / "one.osz").string()}, 10s);
    closing.join();
    EXPECT_TRUE(fourth.listener);
    EXPECT_FALSE(fourth.exitStatus);
    platform::detail::ReopenHandIn();

    // A game that holds the folder and never answers is given up on.
    fourth.listener->Stop();
    Launch fifth = ClaimOrHandOver(data, {}, 300ms);
    EXPECT_EQ(fifth.exitStatus, 1);

    if (oldRuntime) ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace qv::app
