// Beatmaps dropped on the window: what each kind of drop does to the
// library folder and which toast tells the player, and the game's side (the
// import off the game thread, the reload, held back around a play).
#include <gtest/gtest.h>
#include <zip.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "game/game_parts.h"
#include "game/services/drop_import.h"
#include "game/services/library_store.h"
#include "support/small_osu.h"
#include "support/temp_dir.h"
#include "support/toast_watch.h"
#include "ui/notifications.h"

namespace qv::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testsupport::SmallOsuText;

// Writes a real archive from name and content pairs. In gtest a fatal assertion inside this void
// helper ends only the helper, and the calling test goes on.
void makeZip(const fs::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& [name, data] : entries) {
        // Given 0 for freeing, libzip does not take the string's buffer. The caller's strings stay
        // alive until zip_close writes them.
        zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
        ASSERT_GE(zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8), 0);
    }
    ASSERT_EQ(zip_close(z), 0);
}

// Creates any missing parent folders. The unnamed stream is closed at the end of the statement, so
// the file is complete before the next line reads it.
void writeFile(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// A fresh folder with the folder dropped from (in) and the library (lib).
struct Dir : testsupport::TempDir {
    Dir() : TempDir("qv_drop_") {
        fs::create_directories(path / "in");
        fs::create_directories(path / "lib");
    }
};

using testsupport::ToastWatch;

std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// One drop per row, each in a fresh folder. A set is named after the dropped archive's or folder's
// own name, without the extension.
TEST(DropImport, EachKindOfDrop) {
    struct Row {
        const char* what;
        // Makes what is dropped under in/ (and may seed the library); returns the path to drop.
        std::function<std::string(const fs::path& in, const fs::path& lib)> make;
        bool added;
        ui::Kind kind;
        std::string toast;
        std::set<std::string> library;  // the library folder afterwards
    };
    const std::vector<Row> rows = {
        {"archive",
         [](auto& in, auto&) {
             // "Set One.osz" becomes the library folder "Set One".
             makeZip(in / "Set One.osz", {{"one.osu", SmallOsuText("One")}, {"bg.png", "png"}});
             return (in / "Set One.osz").string();
         },
         true, ui::Kind::Success, "Imported Set One.osz.", {"Set One"}},
        {"archive with an upper-case extension",
         [](auto& in, auto&) {
             // The extension is recognised whatever its case: "LOUD.OSZ" becomes "LOUD".
             makeZip(in / "LOUD.OSZ", {{"x.osu", SmallOsuText("Loud")}});
             return (in / "LOUD.OSZ").string();
         },
         true, ui::Kind::Success, "Imported LOUD.OSZ.", {"LOUD"}},
        {"archive whose set is there already",
         [](auto& in, auto& lib) {
             // A set folder of the same name already exists, so nothing is added. The toast is
             // only Info, and the library is unchanged.
             fs::create_directories(lib / "Twice");
             makeZip(in / "Twice.osz", {{"x.osu", SmallOsuText("Twice")}});
             return (in / "Twice.osz").string();
         },
         false, ui::Kind::Info, "Twice.osz is already in the library.", {"Twice"}},
        {"damaged archive",
         [](auto& in, auto&) {
             // The one row where the library ends up holding something other than a set: the
             // unreadable archive, under its name plus ".failed".
             writeFile(in / "broken.osz", "not a zip at all");
             return (in / "broken.osz").string();
         },
         false, ui::Kind::Error, "Could not import broken.osz; kept it as broken.osz.failed", {"broken.osz.failed"}},
        {"folder of .osu files, trailing slash",
         [](auto& in, auto&) {
             writeFile(in / "My Set" / "a.osu", SmallOsuText("Mine"));
             writeFile(in / "My Set" / "sb" / "star.png", "png");
             // A link pointing outside the dropped folder, with a .osu name. The set is still
             // imported, and the trailing slash on the path does not change the set's name "My
             // Set".
             fs::create_symlink("/etc/hostname", in / "My Set" / "link.osu");
             return (in / "My Set").string() + "/";
         },
         true, ui::Kind::Success, "Imported My Set.", {"My Set"}},
        {"folder already in the library",
         [](auto& in, auto& lib) {
             writeFile(in / "Same" / "a.osu", SmallOsuText("Same"));
             fs::create_directories(lib / "Same");
             return (in / "Same").string();
         },
         false, ui::Kind::Info, "Same is already in the library.", {"Same"}},
        {"folder without .osu files",
         [](auto& in, auto&) {
             // A folder with no .osu file, a file of another kind and a missing path all get the
             // same Warn toast and leave the library empty.
             writeFile(in / "Photos" / "a.png", "png");
             return (in / "Photos").string();
         },
         false, ui::Kind::Warn, "Cannot import Photos: drop a .osz archive or a folder with .osu files.", {}},
        {"other file",
         [](auto& in, auto&) {
             writeFile(in / "notes.txt", "hello");
             return (in / "notes.txt").string();
         },
         false, ui::Kind::Warn, "Cannot import notes.txt: drop a .osz archive or a folder with .osu files.", {}},
        {"path that is gone",
         [](auto& in, auto&) { return (in / "gone.osz").string(); },
         false, ui::Kind::Warn, "Cannot import gone.osz: drop a .osz archive or a folder with .osu files.", {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        Dir d;
        services::LibraryStore store((d.path / "lib").string(), [](services::LibraryStore&) {});
        const std::string path = r.make(d.path / "in", d.path / "lib");
        // Watched only from here on, so the toasts counted are the import's. Each drop must give
        // exactly one.
        ToastWatch toasts;
        // {} gives the default limits.
        EXPECT_EQ(services::DropImporter::ImportOne(store, path, {}), r.added);
        auto got = toasts.since();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].Kind, r.kind);
        EXPECT_EQ(got[0].Text, r.toast);
        EXPECT_EQ(names(d.path / "lib"), r.library) << "nothing half-copied is left beside the sets";
    }
}

TEST(DropImport, ACopiedFolderKeepsFilesAndFoldersOnly) {
    Dir d;
    services::LibraryStore store((d.path / "lib").string(), [](services::LibraryStore&) {});
    writeFile(d.path / "in" / "S" / "a.osu", SmallOsuText("S"));
    writeFile(d.path / "in" / "S" / "sb" / "deep" / "x.png", "png");
    // A link named like a beatmap. Only regular files and folders are copied, so the link does not
    // appear in the set.
    fs::create_symlink("/etc/hostname", d.path / "in" / "S" / "escape.osu");
    ASSERT_TRUE(services::DropImporter::ImportOne(store, (d.path / "in" / "S").string(), {}));
    const fs::path set = d.path / "lib" / "S";
    // The set's top level keeps the .osu file and the sb folder, and the nested picture keeps its
    // bytes.
    EXPECT_EQ(names(set), (std::set<std::string>{"a.osu", "sb"}));
    std::ifstream png(set / "sb" / "deep" / "x.png");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(png), {}), "png");
}

TEST(DropImport, FolderOverTheLimitsOrHoldingTheLibraryIsRefused) {
    Dir d;
    services::LibraryStore store((d.path / "lib").string(), [](services::LibraryStore&) {});
    writeFile(d.path / "in" / "Big" / "a.osu", SmallOsuText("Big"));
    // 2000 bytes on their own are over the 1000-byte limit below, so the folder is refused with an
    // Error and nothing is copied.
    writeFile(d.path / "in" / "Big" / "b.bin", std::string(2000, 'b'));
    beatmap::ArchiveLimits small;
    small.bytes = 1000;
    ToastWatch toasts;
    EXPECT_FALSE(services::DropImporter::ImportOne(store, (d.path / "in" / "Big").string(), small));
    EXPECT_TRUE(names(d.path / "lib").empty());

    // The folder around the library, holding a .osu itself.
    writeFile(d.path / "top.osu", SmallOsuText("Top"));
    // d.path contains lib itself, so copying it would put the library inside itself. It is refused
    // and the library stays empty.
    EXPECT_FALSE(services::DropImporter::ImportOne(store, d.path.string(), {}));
    EXPECT_TRUE(names(d.path / "lib").empty());
    // The same watcher saw both refusals in order: the size limit first, then the folder that
    // holds the library.
    auto got = toasts.since();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Kind, ui::Kind::Error);
    EXPECT_NE(got[0].Text.find("more than 1000 bytes"), std::string::npos) << got[0].Text;
    EXPECT_NE(got[1].Text.find("holds the beatmaps folder"), std::string::npos) << got[1].Text;
}

// The game in a scratch working folder: a drop on any tick goes to the
// importer, the library reloads once it is in, but not during a play.
class GameDrop : public ::testing::Test {
protected:
    // The working folder is changed before the Game exists, because the game finds its library at
    // the relative path "beatmaps", which is created here with one set. The cache also goes under
    // the temporary folder. The setup waits for the first discovery to finish, so each test starts
    // from a library holding only "Old".
    void SetUp() override {
        old = fs::current_path();
        fs::current_path(d.path);
        fs::create_directories("beatmaps/Old");
        writeFile("beatmaps/Old/old.osu", SmallOsuText("Old"));
        ::setenv("XDG_CACHE_HOME", (d.path / "cache").c_str(), 1);
        g = std::make_unique<Game>(std::make_shared<settings::Settings>(), clock);
        g->StartDiscovery();
        untilTrue([&] { return Parts(*g).discovery.beatmapDiscoveryDone; });
    }
    // The game is destroyed before the working folder is restored, so its relative paths still
    // point into the temporary folder while it shuts down.
    void TearDown() override {
        g.reset();
        fs::current_path(old);
    }
    // Each tick runs one update and moves the manual clock by 1 ms. The game's time moves only
    // here.
    void tick(const platform::Input& in = {}) {
        g->Update(in);
        clock.AdvanceMs(1);
    }
    // Ticks the game until f holds or 20 s of real time pass. Ticking is what lets the game pick
    // up work finished off its thread; the pause keeps the loop from spinning.
    void untilTrue(const std::function<bool()>& f) {
        auto end = std::chrono::steady_clock::now() + 20s;
        while (!f() && std::chrono::steady_clock::now() < end) {
            tick();
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_TRUE(f());
    }
    // The titles of the loaded beatmaps, read from the game's library, not from the folder.
    std::set<std::string> titles() const {
        std::set<std::string> out;
        for (const auto& i : Parts(*g).lib.beatmapInfos.items()) out.insert(i.Title);
        return out;
    }

    Dir d;
    fs::path old;
    ManualClock clock{TimePoint(std::chrono::hours(5))};
    std::unique_ptr<Game> g;
};

TEST_F(GameDrop, DroppedArchiveReloadsTheLibrary) {
    ASSERT_EQ(titles(), std::set<std::string>{"Old"});
    makeZip(d.path / "in" / "New.osz", {{"n.osu", SmallOsuText("New")}});
    // The drop is made on the song select screen, where a finished import is followed by a reload.
    Parts(*g).state.gameState = StateSelect;
    platform::Input in;
    in.dropped = {(d.path / "in" / "New.osz").string()};
    tick(in);
    untilTrue([&] { return titles().contains("New"); });
    EXPECT_EQ(titles(), (std::set<std::string>{"Old", "New"}));
    // Importing copies the set, so the dropped archive is still where it was.
    EXPECT_TRUE(fs::exists(d.path / "in" / "New.osz")) << "the dropped file itself stays where it was";
}

TEST_F(GameDrop, NoReloadFromPrepareToResults) {
    writeFile(d.path / "in" / "Later" / "l.osu", SmallOsuText("Later"));
    // From Prepare onwards the import still runs but the reload is held back.
    Parts(*g).state.gameState = StatePrepare;
    platform::Input in;
    in.dropped = {(d.path / "in" / "Later").string()};
    tick(in);
    // Waits until the import is done, then ticks 50 more times to show that no reload starts on
    // its own.
    untilTrue([&] { return !Parts(*g).drops.Busy(); });
    for (int i = 0; i < 50; ++i) tick();
    // The set is already in the folder but not yet among the loaded titles.
    EXPECT_TRUE(fs::is_directory("beatmaps/Later"));
    EXPECT_FALSE(Parts(*g).discovery.reloadingBeatmaps);
    EXPECT_EQ(titles(), std::set<std::string>{"Old"});
    // Back on select, the held-back reload runs and picks up the new set.
    Parts(*g).state.gameState = StateSelect;
    untilTrue([&] { return titles().contains("Later"); });
}

}  // namespace
}  // namespace qv::game
