// Sets downloaded from the game server: the archive streams into the
// library and is unpacked as a dropped one is; whatever goes wrong leaves
// nothing in the library folder and says why. And the online page's lists:
// only the newest request's answer counts.
#include <gtest/gtest.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "game/services/downloads.h"
#include "game/services/online_catalog.h"
#include "game/services/library_store.h"
#include "net/test_server.h"
#include "support/small_osu.h"
#include "support/temp_dir.h"
#include "support/toast_watch.h"

namespace qv::game {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testsupport::SmallOsuText;

// Builds a real archive with libzip in a file under dir, reads the whole file back as bytes and
// deletes it, so a test gets archive bytes without leaving the archive on disk. zip_source_buffer
// is given 0 for freeing, so the entries' strings stay the caller's and must live until zip_close
// writes them, which they do here.
std::string zipBytes(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& entries) {
    const fs::path path = dir / "made.zip";
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& [name, data] : entries)
        zip_file_add(z, name.c_str(), zip_source_buffer(z, data.data(), data.size(), 0), ZIP_FL_ENC_UTF_8);
    zip_close(z);
    std::ifstream f(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    fs::remove(path);
    return bytes;
}

// Only the direct children of dir, by name, so a test sees what landed at the library's top level.
// A set keeps the comparison independent of directory order.
std::set<std::string> names(const fs::path& dir) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
}

// A loopback server for the download route. Id 1 answers with a real archive, id 2 with bytes that
// begin like a zip ("PK") but are not one, and any other id with a 404 whose JSON error text the
// failing download must pass on to its toast.
struct Sets : qv::testing::LoopbackServer {
    std::string good, broken;
    Sets(const fs::path& dir) {
        // The 300000-byte picture makes the archive large, and the archive's exact size is what a
        // finished download's byte count is checked against.
        good = zipBytes(dir, {{"one.osu", SmallOsuText("One")}, {"bg.png", std::string(300000, 'p')}});
        broken = "PK not really a zip";
        svr.Get(R"(/api/beatmapsets/(\d+)/download)", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string id = req.matches[1];
            if (id == "1") res.set_content(good, "application/x-osu-beatmap-archive");
            else if (id == "2") res.set_content(broken, "application/x-osu-beatmap-archive");
            else {
                res.status = 404;
                res.set_content(R"({"error":"no such set"})", "application/json");
            }
        });
        // Started only after the route is registered, so no request can arrive before it exists.
        Start();
    }
    ~Sets() { Stop(); }
};

// Polls Busy at most 1000 times, 5 ms apart (about 5 s), then calls Adopt whether or not the work
// has finished. A download that hangs therefore fails the test's expectations instead of blocking
// it.
void waitIdle(services::SetDownloads& d) {
    for (int i = 0; i < 1000 && d.Busy(); ++i) std::this_thread::sleep_for(5ms);
    d.Adopt();
}

TEST(SetDownloads, ArchivesLandWholeOrNotAtAll) {
    struct Row {
        const char* what;
        std::int64_t id;
        services::DownloadStage stage;
        std::set<std::string> library;
        std::string toast;
    };
    // Every row queues under the same name "A - One". The toast is compared only on its first
    // characters, so the not-a-zip row checks just the prefix and leaves the reason free.
    const Row rows[] = {
        {"a set", 1, services::DownloadStage::Done, {"1 A - One"}, "Downloaded A - One."},
        {"not a zip", 2, services::DownloadStage::Failed, {}, "Could not download A - One: "},
        {"gone from the server", 3, services::DownloadStage::Failed, {}, "Could not download A - One: HTTP 404: no such set"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        testsupport::TempDir d("qv_dl_");
        fs::create_directories(d.path / "lib");
        Sets server(d.path);
        services::LibraryStore store((d.path / "lib").string(), [](services::LibraryStore&) {});
        std::atomic<bool> flag{false};
        // The flag is left false throughout.
        services::SetDownloads downloads(store, server.URL(), &flag);
        testsupport::ToastWatch toasts;
        // The file name for set 1 is "1 A - One.osz", and the set lands in the library as the
        // folder "1 A - One", the file name without its extension.
        downloads.Queue(r.id, "A - One", services::DownloadFileName(1, "A", "One"));
        ASSERT_NE(downloads.State(r.id), nullptr);
        // The stage is Queued straight after Queue, before the work has run.
        EXPECT_EQ(downloads.State(r.id)->stage, services::DownloadStage::Queued);
        waitIdle(downloads);
        EXPECT_EQ(downloads.State(r.id)->stage, r.stage);
        EXPECT_EQ(names(d.path / "lib"), r.library) << "no partial file, no .failed archive";
        const auto seen = toasts.since();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back().Text.substr(0, r.toast.size()), r.toast);
        // One hand-in for each download that reached Done, none for a failure.
        EXPECT_EQ(downloads.TakeHandIns().size(), r.stage == services::DownloadStage::Done ? 1u : 0u);
        if (r.stage == services::DownloadStage::Done) {
            EXPECT_TRUE(fs::exists(d.path / "lib" / "1 A - One" / "one.osu"));
            // got counts the bytes received, so it must equal the size of the archive the server
            // sent.
            EXPECT_EQ(downloads.State(r.id)->got, server.good.size());
        }
    }
}

TEST(SetDownloads, QueuedOnceUnlessItFailed) {
    testsupport::TempDir d("qv_dl_");
    fs::create_directories(d.path / "lib");
    Sets server(d.path);
    services::LibraryStore store((d.path / "lib").string(), [](services::LibraryStore&) {});
    std::atomic<bool> flag{false};
    services::SetDownloads downloads(store, server.URL(), &flag);
    // Set 3 gets a 404 and fails.
    downloads.Queue(3, "gone", "3 gone.osz");
    downloads.Queue(1, "A - One", services::DownloadFileName(1, "A", "One"));
    downloads.Queue(1, "A - One", services::DownloadFileName(1, "A", "One"));
    waitIdle(downloads);
    // The second Queue of set 1 does nothing while set 1 is already known, so only one archive is
    // handed in.
    EXPECT_EQ(downloads.TakeHandIns().size(), 1u) << "the second press did not fetch it again";
    EXPECT_EQ(downloads.State(3)->stage, services::DownloadStage::Failed);
    // Queuing a failed set again puts it straight back to Queued.
    downloads.Queue(3, "gone", "3 gone.osz");
    EXPECT_EQ(downloads.State(3)->stage, services::DownloadStage::Queued) << "a failed one can be tried again";
    // Waits for the retry to settle before the downloader, server and folder are destroyed.
    waitIdle(downloads);
}

// A search answered after a newer one was asked is dropped, however late;
// a failed list keeps the last good one and says why.
TEST(OnlineCatalog, OnlyTheNewestSearchCounts) {
    // The gate holds back the answer to "slow" for up to 5 s, so "fast" is answered first. broken
    // counts how many requests reached the failing search.
    qv::testing::LoopbackServer server;
    qv::testing::Gate slow;
    std::atomic<int> broken{0};
    server.svr.Get("/api/beatmapsets", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string q = req.get_param_value("q");
        if (q == "slow") slow.Wait(5s);
        if (q == "broken") {
            ++broken;
            res.status = 500;
            res.set_content(R"({"error":"the database is away"})", "application/json");
            return;
        }
        // The reply's one set is titled with the query itself, so the test can tell which search's
        // answer was adopted.
        res.set_content(R"({"page":1,"pages":1,"total":1,"sets":[{"id":1,"title":")" + q + R"("}]})",
                        "application/json");
    });
    server.svr.set_keep_alive_max_count(1);  // no idle connection holds up the stop
    server.Start();
    std::atomic<bool> flag{false};
    services::OnlineCatalog catalog(server.URL(), &flag);
    auto settle = [&] {
        catalog.WaitIdle();
        catalog.Adopt();
    };
    catalog.SearchSets("slow", 1);
    catalog.SearchSets("fast", 1);
    // Adopts until the first answer ("fast") appears, for up to 500 rounds of 2 ms. The "slow"
    // answer is still held at the gate meanwhile.
    for (int i = 0; i < 500 && !catalog.Sets().value; ++i) {
        std::this_thread::sleep_for(2ms);
        catalog.Adopt();
    }
    // Only now is the older search answered. After settling, the title must still be "fast".
    slow.Open();
    settle();
    ASSERT_TRUE(catalog.Sets().value);
    EXPECT_EQ(catalog.Sets().value->Sets[0].Title, "fast") << "the older search came last and was dropped";
    EXPECT_FALSE(catalog.Sets().loading);

    catalog.SearchSets("broken", 1);
    // loading turns true as soon as a search is asked, before any answer arrives.
    EXPECT_TRUE(catalog.Sets().loading);
    settle();
    // Exactly one request reached the server, so a failed search is not retried on its own.
    EXPECT_EQ(broken.load(), 1);
    EXPECT_EQ(catalog.Sets().value->Sets[0].Title, "fast") << "the last good list stays";
    EXPECT_NE(catalog.Sets().error.find("the database is away"), std::string::npos) << catalog.Sets().error;
    EXPECT_FALSE(catalog.Sets().loading);
    server.Stop();
}

// Characters a file name cannot hold are removed: "AC/DC" becomes "ACDC", and the backslash and
// control byte vanish from the title. Dots and spaces at the end of the name are stripped: "9 .. -
// .." becomes "9 .. -" and "10  - trailing. " becomes "10  - trailing". A dot inside the name
// stays. An empty artist leaves the two spaces around it.
TEST(SetDownloads, FileNamesHoldWhatAFolderCan) {
    struct {
        std::int64_t id;
        const char* artist;
        const char* title;
        const char* want;
    } cases[] = {
        {7, "Artist", "Song", "7 Artist - Song.osz"},
        {8, "AC/DC", "Back\\In\x01" "Black", "8 ACDC - BackInBlack.osz"},
        {9, "..", "..", "9 .. -.osz"},
        {10, "", "trailing. ", "10  - trailing.osz"},
    };
    for (const auto& c : cases) EXPECT_EQ(services::DownloadFileName(c.id, c.artist, c.title), c.want);
    // Long names are cut between characters.
    std::string longTitle;
    // 100 two-byte characters make a 200-byte title. The name is cut to at most 120 bytes, and it
    // must still end in a whole "é" before ".osz", never half of one.
    for (int i = 0; i < 100; ++i) longTitle += "\xc3\xa9";  // é
    const std::string name = services::DownloadFileName(1, "A", longTitle);
    EXPECT_LE(name.size(), 120u);
    EXPECT_TRUE(name.ends_with("\xc3\xa9.osz")) << name;
}

}  // namespace
}  // namespace qv::game
