// Archive import and the beatmap upload request.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include <sys/stat.h>
#include <algorithm>
#include <thread>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>
#include <zip.h>

#include "beatmap/osz.h"
#include "beatmap/osz_pack.h"
#include "core/md5.h"
#include "net/test_server.h"

namespace qv::beatmap {
namespace {

namespace fs = std::filesystem;

// One archive member to write: a file with its contents, or a folder entry when dir is set.
struct Entry {
    std::string name;
    std::string data;
    bool dir = false;
    std::uint32_t unixMode = 0;  // 0: whatever libzip writes
};

// Builds a real zip at path from entries in the given order, so tests can place odd names, folder
// entries and Unix modes exactly. An ASSERT failure returns from this helper only, so the caller
// goes on with whatever was written.
void makeZip(const fs::path& path, const std::vector<Entry>& entries) {
    int err = 0;
    // ZIP_TRUNCATE discards any archive already at the path, so a loop can rebuild the same file
    // each round.
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(z, nullptr);
    for (const auto& e : entries) {
        zip_int64_t idx;
        if (e.dir) {
            idx = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            // The buffer is not copied and freep is 0, so e.data must stay alive until zip_close;
            // the caller's entries vector outlives that call.
            zip_source_t* src = zip_source_buffer(z, e.data.data(), e.data.size(), 0);
            // Names are stored as raw bytes, so entries such as "../outside.txt" or "/rooted.txt"
            // reach the archive exactly as written. A repeated name replaces the earlier entry.
            idx = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
        }
        ASSERT_GE(idx, 0) << e.name << ": " << zip_strerror(z);
        // The Unix mode sits in the high 16 bits of the external attributes. A mode of 0 keeps
        // libzip's default, so 0100000 (a regular file with no permission bits) must still be
        // written out.
        if (e.unixMode) zip_file_set_external_attributes(z, zip_uint64_t(idx), 0, ZIP_OPSYS_UNIX, e.unixMode << 16);
    }
    // The archive reaches the disk only at close, so a failed close leaves no usable file.
    ASSERT_EQ(zip_close(z), 0);
}

// Reads a whole file as bytes; a path that cannot be opened gives an empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A fresh folder with a beatmaps subfolder under the system temp directory; the destructor removes
// it with everything in it.
class TempDir {
public:
    TempDir() {
        // The counter plus the process id keeps every instance apart, within one process and
        // across forked children and parallel test binaries.
        static std::atomic<int> n{0};
        path_ = fs::temp_directory_path() / ("qv_osz_" + std::to_string(::getpid()) + "_" + std::to_string(n++));
        // Clears leftovers from an earlier run that had the same process id.
        fs::remove_all(path_);
        fs::create_directories(path_ / "beatmaps");
    }
    ~TempDir() { fs::remove_all(path_); }
    fs::path root() const { return path_; }
    fs::path maps() const { return path_ / "beatmaps"; }

private:
    fs::path path_;
};

// A small set of an audio file, one difficulty, an explicit folder entry and a file inside that
// folder, reused by most tests.
const std::vector<Entry> kSet = {
    {"song.mp3", "ID3 fake audio"},
    {"Artist - Title (Me) [Hard].osu", "osu file format v14\n"},
    {"sb/", "", true},
    {"sb/bg.png", "png bytes"},
};

// A set folder packed for upload unpacks to the same files, always packs to
// the same bytes (so the server knows it again), and leaves out links.
TEST(PackSetFolder, RepeatableAndUnpacksToTheSameSet) {
    TempDir t;
    makeZip(t.maps() / "S.osz", kSet);
    // Extracting S.osz is the quickest way to get a real set folder S to pack.
    ASSERT_TRUE(ExtractAndUploadOSZInDir(t.maps().string(), "", ""));
    const fs::path set = t.maps() / "S";
    // A symbolic link inside the set; the unpacked copy further down must not contain it.
    fs::create_symlink("/etc/hostname", set / "link.osu");
    const fs::path a = t.root() / "a.osz", b = t.root() / "b.osz";
    ASSERT_TRUE(PackSetFolder(set.string(), a.string()));
    // Moves one file's modification time back five hours between the two packs, so equal archives
    // show that file times do not reach the packed bytes.
    fs::last_write_time(set / "song.mp3", fs::file_time_type::clock::now() - std::chrono::hours(5));
    ASSERT_TRUE(PackSetFolder(set.string(), b.string()));
    EXPECT_EQ(slurp(a), slurp(b)) << "file times do not change the archive";

    fs::create_directories(t.root() / "again");
    // Moves the packed archive into a fresh library folder, so the importer unpacks it as S again.
    fs::rename(a, t.root() / "again" / "S.osz");
    ASSERT_TRUE(ExtractAndUploadOSZInDir((t.root() / "again").string(), "", ""));
    EXPECT_EQ(slurp(t.root() / "again" / "S" / "sb" / "bg.png"), "png bytes");
    EXPECT_EQ(slurp(t.root() / "again" / "S" / "Artist - Title (Me) [Hard].osu"), "osu file format v14\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(t.root() / "again" / "S" / "link.osu"))) << "links are not packed";

    // With at most 2 entries, this set of more than two files plus a folder is refused, and no
    // partial c.osz is left.
    ArchiveLimits small;
    small.entries = 2;
    EXPECT_FALSE(PackSetFolder(set.string(), (t.root() / "c.osz").string(), small));
    EXPECT_FALSE(fs::exists(t.root() / "c.osz"));
    // A source folder that does not exist makes packing fail.
    EXPECT_FALSE(PackSetFolder((t.root() / "missing").string(), (t.root() / "d.osz").string()));
}

TEST(ImportOSZ, CapitalExtensionExtractedThenDeleted) {
    TempDir t;
    makeZip(t.maps() / "123 Artist - Title.OSZ", kSet);
    std::vector<ArchiveOutcome> seen;
    // The callback receives one ArchiveOutcome for each archive tried.
    auto r = ExtractAndUploadOSZInDir(t.maps().string(), "", "", [&](const ArchiveOutcome& o) { seen.push_back(o); });
    ASSERT_TRUE(r) << r.error().what();
    // The set folder takes the archive's name without its extension, whatever case the extension
    // has.
    const fs::path set = t.maps() / "123 Artist - Title";
    EXPECT_FALSE(fs::exists(t.maps() / "123 Artist - Title.OSZ"));
    EXPECT_EQ(slurp(set / "song.mp3"), "ID3 fake audio");
    EXPECT_EQ(slurp(set / "sb" / "bg.png"), "png bytes");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_TRUE(seen[0].Extracted);
    EXPECT_TRUE(seen[0].Deleted);
    // Target holds the full path of the set folder.
    EXPECT_EQ(seen[0].Target, set.string());
}

TEST(ImportOSZ, ExistingFolderIsNotOverwrittenAndTheArchiveGoes) {
    TempDir t;
    fs::create_directories(t.maps() / "Set");
    // The user's own file, in a folder that has the archive's name.
    std::ofstream(t.maps() / "Set" / "song.mp3") << "mine";
    makeZip(t.maps() / "Set.osz", kSet);
    bool extracted = true;
    // extracted starts true, so the check below proves that the callback ran and reported false.
    ASSERT_TRUE(ExtractAndUploadOSZInDir(t.maps().string(), "", "", [&](const ArchiveOutcome& o) { extracted = o.Extracted; }));
    EXPECT_FALSE(extracted);
    // The existing folder is left alone: no file is replaced and no archive file is added, yet the
    // archive is still removed.
    EXPECT_EQ(slurp(t.maps() / "Set" / "song.mp3"), "mine");
    EXPECT_FALSE(fs::exists(t.maps() / "Set" / "sb"));
    EXPECT_FALSE(fs::exists(t.maps() / "Set.osz"));
}

TEST(ImportOSZ, EntriesLeavingTheTargetAreSkipped) {
    TempDir t;
    // Every name that would resolve outside Evil is dropped, including one that climbs out and
    // back into a sibling folder "Evil2". Names that stay inside after cleaning are kept, and a
    // leading slash is taken as relative to the set.
    makeZip(t.maps() / "Evil.osz", {
                                       {"../outside.txt", "x"},
                                       {"../../outside2.txt", "x"},
                                       {"sub/../../outside3.txt", "x"},
                                       {"../Evil2/x.txt", "x"},
                                       {"./", "", true},
                                       {"sub/../inside.txt", "kept"},
                                       {"/rooted.txt", "kept too"},
                                   });
    // The import as a whole still succeeds; bad entries are skipped rather than failing the
    // archive.
    ASSERT_TRUE(ExtractAndUploadOSZInDir(t.maps().string(), "", ""));
    EXPECT_FALSE(fs::exists(t.maps() / "outside.txt"));
    EXPECT_FALSE(fs::exists(t.root() / "outside2.txt"));
    EXPECT_FALSE(fs::exists(t.maps() / "outside3.txt"));
    EXPECT_FALSE(fs::exists(t.maps() / "Evil2"));
    EXPECT_EQ(slurp(t.maps() / "Evil" / "inside.txt"), "kept");
    EXPECT_EQ(slurp(t.maps() / "Evil" / "rooted.txt"), "kept too");
}

TEST(ImportOSZ, EmptyFolderEntriesAreCreated) {
    TempDir t;
    // Folder entries with no files below them still become folders, nested ones included.
    makeZip(t.maps() / "Set.osz", {{"empty/", "", true}, {"deep/er/", "", true}, {"a.osu", "x"}});
    ASSERT_TRUE(ExtractAndUploadOSZInDir(t.maps().string(), "", ""));
    EXPECT_TRUE(fs::is_directory(t.maps() / "Set" / "empty"));
    EXPECT_TRUE(fs::is_directory(t.maps() / "Set" / "deep" / "er"));
}

TEST(ImportOSZ, PermissionsFromTheArchiveWithoutSpecialBits) {
    TempDir t;
    // 0104777 is a regular file with the setuid bit and every permission bit; 0100000 is a regular
    // file with no permission bits.
    makeZip(t.maps() / "Set.osz", {{"setuid.sh", "#!/bin/sh\n", false, 0104777}, {"locked.osu", "x", false, 0100000}});
    ASSERT_TRUE(ExtractAndUploadOSZInDir(t.maps().string(), "", ""));
    struct stat st;
    ASSERT_EQ(::stat((t.maps() / "Set" / "setuid.sh").c_str(), &st), 0);
    // The setuid, setgid and sticky bits are all cleared on extraction.
    EXPECT_EQ(st.st_mode & 07000, 0u);
    EXPECT_EQ(st.st_mode & 0100, 0100u);  // executable bit kept
    ASSERT_EQ(::stat((t.maps() / "Set" / "locked.osu").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0600, 0600u);  // the owner can still read it
}

// Names left in the library folder, sorted.
std::vector<std::string> namesIn(const fs::path& dir) {
    std::vector<std::string> out;
    // Sorting makes the result independent of the order the directory is iterated in.
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ImportOSZ, BadArchiveIsKeptAsFailedAndTheRestGoOn) {
    TempDir t;
    makeZip(t.maps() / "a.osz", kSet);
    // Not a zip at all, so opening it fails before anything is written.
    std::ofstream(t.maps() / "b.osz") << "this is not a zip file";
    // "x" is a file, so "x/y" cannot be written below it: half written.
    makeZip(t.maps() / "c.osz", {{"a.osu", "first"}, {"x", "file"}, {"x/y", "fails"}, {"z.osu", "never"}});
    makeZip(t.maps() / "d.osz", kSet);
    // Neither a folder nor a FIFO with an archive's name produces an outcome or gets renamed; both
    // stay as they were.
    fs::create_directories(t.maps() / "folder.osz");  // folders are not archives
    ASSERT_EQ(::mkfifo((t.maps() / "pipe.osz").c_str(), 0644), 0);  // nor is a FIFO: reading it would block
    std::vector<ArchiveOutcome> seen;
    ::testing::internal::CaptureStderr();
    // Stderr is captured so the test can count the log lines the import writes.
    auto r = ExtractAndUploadOSZInDir(t.maps().string(), "", "", [&](const ArchiveOutcome& o) { seen.push_back(o); });
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << r.error().what();
    // Good archives become folders and vanish. Each failed one is renamed with a .failed suffix,
    // and c's half-written set folder is not left behind.
    EXPECT_EQ(namesIn(t.maps()), (std::vector<std::string>{"a", "b.osz.failed", "c.osz.failed", "d", "folder.osz", "pipe.osz"}));
    EXPECT_EQ(slurp(t.maps() / "d" / "song.mp3"), "ID3 fake audio");
    // One log line for each failed archive, b and c.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    // Outcomes come in name order a, b, c, d; the folder and the FIFO add none.
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[1].FailedAs, (t.maps() / "b.osz.failed").string());
    // The error text names the archive it is about.
    EXPECT_NE(seen[1].Error.find("b.osz"), std::string::npos) << seen[1].Error;
    EXPECT_FALSE(seen[1].Deleted);
    // FailedArchiveText builds the user's message from the outcome's archive name and its failed
    // name.
    EXPECT_EQ(FailedArchiveText(seen[2]), "Could not import c.osz; kept it as c.osz.failed");
    EXPECT_TRUE(seen[3].Extracted && seen[3].Deleted);

    // The failed ones are not tried again.
    seen.clear();
    // Names ending in .failed are no longer taken as archives, so a second run finds nothing to
    // do.
    ASSERT_TRUE(ExtractAndUploadOSZInDir(t.maps().string(), "", "", [&](const ArchiveOutcome& o) { seen.push_back(o); }));
    EXPECT_TRUE(seen.empty());
}

TEST(ImportOSZ, ArchivesBeyondTheLimitsAreRefusedBeforeWriting) {
    // Default limits are 2 << 30 = 2147483648 bytes of unpacked data and 100,000 entries.
    EXPECT_EQ(ArchiveLimits{}.bytes, std::uint64_t{2} << 30);
    EXPECT_EQ(ArchiveLimits{}.entries, 100'000);
    TempDir t;
    // One entry whose stated size is near 4 GiB (the central directory is
    // patched; the data is a few bytes): refused under the real limits.
    makeZip(t.maps() / "huge.osz", {{"big.bin", "tiny"}});
    {
        std::string z = slurp(t.maps() / "huge.osz");
        // The signature of a central directory header, here the only entry's.
        auto cd = z.find("PK\x01\x02");
        ASSERT_NE(cd, std::string::npos);
        const char size[4] = {'\x00', '\x00', '\x00', '\xF0'};
        // Offset 24 in a central directory header holds the 4-byte little-endian uncompressed
        // size, so only the stated size changes while the stored data stays as it was.
        z.replace(cd + 24, 4, size, 4);
        // Written back in binary mode so no byte of the archive is altered on the way.
        std::ofstream(t.maps() / "huge.osz", std::ios::binary | std::ios::trunc) << z;
    }
    // With small limits: four entries where three are allowed, and 1,001
    // bytes where 1,000 are.
    makeZip(t.maps() / "many.osz", {{"a/", "", true}, {"a/1", "x"}, {"a/2", "y"}, {"3", "z"}});
    // 600 + 401 = 1001 stated bytes, one over the limit.
    makeZip(t.maps() / "big.osz", {{"a", std::string(600, 'a')}, {"b", std::string(401, 'b')}});
    // 600 + 400 = 1000 bytes and three entries, the folder included. Both limits are inclusive, so
    // this archive is imported.
    makeZip(t.maps() / "fits.osz", {{"a/", "", true}, {"a/1", std::string(600, 'a')}, {"b", std::string(400, 'b')}});

    std::vector<ArchiveOutcome> seen;
    ::testing::internal::CaptureStderr();
    // ArchiveLimits{1000, 3} sets the byte limit first, then the entry limit.
    ASSERT_TRUE(ExtractAndUploadOSZInDir(t.maps().string(), "", "", [&](const ArchiveOutcome& o) { seen.push_back(o); },
                                         ArchiveLimits{1000, 3}));
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(seen.size(), 4u);  // big, fits, huge, many
    EXPECT_NE(seen[0].Error.find("more than 1000 bytes"), std::string::npos) << seen[0].Error;
    EXPECT_EQ(seen[1].Error, "");
    EXPECT_NE(seen[2].Error.find("more than 1000 bytes"), std::string::npos) << seen[2].Error;
    EXPECT_NE(seen[3].Error.find("more than 3 entries"), std::string::npos) << seen[3].Error;
    // Each refused archive is kept as .failed and gets no set folder, because the checks run
    // before anything is written.
    EXPECT_EQ(namesIn(t.maps()), (std::vector<std::string>{"big.osz.failed", "fits", "huge.osz.failed", "many.osz.failed"}));

    ASSERT_TRUE(fs::exists(t.maps() / "huge.osz.failed"));
    // Renamed back so the next run tries huge.osz again, now under the default limits.
    fs::rename(t.maps() / "huge.osz.failed", t.maps() / "huge.osz");
    seen.clear();
    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(ExtractAndUploadOSZInDir(t.maps().string(), "", "", [&](const ArchiveOutcome& o) { seen.push_back(o); }));
    ::testing::internal::GetCapturedStderr();
    ASSERT_EQ(seen.size(), 1u);
    // Even against 2147483648 bytes, the patched stated size is too large.
    EXPECT_NE(seen[0].Error.find("more than 2147483648 bytes"), std::string::npos) << seen[0].Error;
}

// A kill at any point of an import, then the next start's import: there is
// always either the archive or the whole set, never a part of a set.
TEST(ImportOSZ, KilledAtAnyPointLeavesTheArchiveOrTheWholeSet) {
    TempDir t;
    std::vector<Entry> entries;
    // 150 files of 40,000 bytes each, about 6 MB, so one extraction lasts long enough for kills to
    // land at several stages.
    for (int i = 0; i < 150; ++i) entries.push_back({"f" + std::to_string(i) + ".osu", std::string(40000, char('a' + i % 26))});
    const fs::path archive = t.maps() / "Set.osz", set = t.maps() / "Set";
    // True only if every file holds its expected bytes and nothing else is in the folder.
    auto whole = [&] {
        for (int i = 0; i < 150; ++i) {
            if (slurp(set / ("f" + std::to_string(i) + ".osu")) != entries[std::size_t(i)].data) return false;
        }
        return namesIn(set).size() == 150;
    };
    // Delays from 0 to 60 ms spread the kill over the start, middle and end of one import.
    for (int delayUs : {0, 200, 1000, 3000, 8000, 20000, 60000}) {
        SCOPED_TRACE(delayUs);
        // Each round starts with the archive present and no set folder.
        fs::remove_all(set);
        makeZip(archive, entries);
        // The import runs in a child process, so a SIGKILL stops it at an arbitrary point with no
        // cleanup.
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        // _exit skips destructors and atexit handlers, so the child's copy of TempDir cannot
        // delete the folder the parent still checks.
        if (pid == 0) {
            (void)ExtractAndUploadOSZInDir(t.maps().string(), "", "");
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        // Checked right after the kill, before any recovery run.
        if (fs::exists(set)) {
            EXPECT_TRUE(whole()) << "a set folder is only ever whole";
        }
        if (!fs::exists(archive)) {
            EXPECT_TRUE(fs::exists(set)) << "the archive goes only after its set is in place";
        }

        // A fresh import must finish the job from whatever state the kill left.
        ASSERT_TRUE(ExtractAndUploadOSZInDir(t.maps().string(), "", ""));
        EXPECT_TRUE(whole());
        // Neither the archive nor any working file or folder of the killed import may remain.
        EXPECT_EQ(namesIn(t.maps()), std::vector<std::string>{"Set"}) << "no archive, no unfinished import left";
    }
}

TEST(ImportOSZ, ListingErrorIsReturned) {
    // A library folder that cannot be listed makes the whole call fail.
    EXPECT_FALSE(ExtractAndUploadOSZInDir("/nonexistent/beatmaps", "", ""));
}

TEST(CleanPath, ResolvesLikeALexicalJoin) {
    struct {
        const char* in;
        const char* want;
    } cases[] = {
        {"", "."},          {"a//b/./c/", "a/b/c"}, {"a/../../b", "../b"},
        {"/../x", "/x"},    {"/", "/"},             {"t/x/../..", "."},
        {"t/sub/..//ok", "t/ok"},
    };
    // For example, "a/../../b" keeps the ".." that climbs above a relative start, "/../x" drops
    // the one above the root, and an empty path becomes ".".
    for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

// ---- upload ----

struct Part {
    // One multipart part as received. content starts empty at the part's header and is filled by
    // the data callback.
    std::string name, filename, contentType, content;
};

// Test server for the upload endpoint. It records the last request's parts, Content-Type and path,
// and answers with whatever status and body the test has set.
struct UploadServer : qv::testing::LoopbackServer {
    // mu guards every field below, because the handler runs on a server thread.
    std::mutex mu;
    std::vector<Part> parts;
    std::string contentType, path;
    int requests = 0;
    int status = 200;
    std::string answer = "{\"ok\":true}";
    // When true, the handler waits on gate after the answer is set.
    bool held = false;
    // A held answer waits here until the test ends.
    qv::testing::Gate gate;

    // Counts the requests handled so far, read under the lock.
    int Requests() {
        std::lock_guard lock(mu);
        return requests;
    }

    // hold: the answer is sent only once the test is over.
    void Answer(int st, std::string body, bool hold = false) {
        std::lock_guard lock(mu);
        status = st;
        answer = std::move(body);
        held = hold;
    }

    // The handler is registered before Start, so the very first request already finds it.
    UploadServer() {
        svr.Post("/api/beatmaps/upload",
                 [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& read) {
                     std::vector<Part> got;
                     // The first callback opens a new part at each part header and the second
                     // appends data to the newest part, so the parts keep their order.
                     read([&](const httplib::MultipartFormData& f) {
                             got.push_back({f.name, f.filename, f.content_type, ""});
                             return true;
                         },
                         [&](const char* data, size_t len) {
                             got.back().content.append(data, len);
                             return true;
                         });
                     // Results are published under the lock only once the whole body has been
                     // read.
                     std::unique_lock lock(mu);
                     parts = std::move(got);
                     contentType = req.get_header_value("Content-Type");
                     path = req.path;
                     ++requests;
                     // held is copied under the lock, so a later Answer call cannot change what
                     // this request does.
                     const bool hold = held;
                     res.status = status;
                     res.set_content(answer, "text/plain");
                     // The lock is dropped before waiting, so Requests() and Answer() stay usable
                     // while an answer is held.
                     lock.unlock();
                     // The wait is bounded at ten seconds, so a held request cannot stall the
                     // server indefinitely.
                     if (hold) gate.Wait(std::chrono::seconds(10));
                 });
        Start();
    }
    ~UploadServer() {
        // Opening the gate first releases any held handler, which Stop would otherwise wait on.
        gate.Open();
        Stop();
    }
};

TEST(UploadOSZ, SendsFileMd5AndUploaderInOrder) {
    TempDir t;
    const fs::path archive = t.maps() / "My Set.osz";
    makeZip(archive, kSet);
    const std::string bytes = slurp(archive);
    UploadServer s;
    // A trailing double slash on the base URL still produces the exact endpoint path checked
    // below.
    auto h = UploadOSZ(archive.string(), s.URL() + "//", "alice");
    ASSERT_TRUE(h) << h.error().what();
    // The returned value is the MD5 hex of the archive bytes as sent.
    EXPECT_EQ(*h, MD5Hex(bytes));
    // Locked so the handler's writes are seen complete.
    std::lock_guard lock(s.mu);
    EXPECT_EQ(s.path, "/api/beatmaps/upload");
    EXPECT_TRUE(s.contentType.starts_with("multipart/form-data; boundary=")) << s.contentType;
    // The parts come in this order: the file, its md5, then the uploader name.
    ASSERT_EQ(s.parts.size(), 3u);
    EXPECT_EQ(s.parts[0].name, "file");
    EXPECT_EQ(s.parts[0].filename, "My Set.osz");
    EXPECT_EQ(s.parts[0].contentType, "application/octet-stream");
    EXPECT_EQ(s.parts[0].content, bytes);
    EXPECT_EQ(s.parts[1].name, "md5");
    EXPECT_EQ(s.parts[1].content, *h);
    EXPECT_EQ(s.parts[2].name, "uploader");
    EXPECT_EQ(s.parts[2].content, "alice");
}

TEST(UploadOSZ, NoUploaderPartWhenTheNameIsEmpty) {
    TempDir t;
    makeZip(t.maps() / "s.osz", kSet);
    UploadServer s;
    // An empty uploader name drops that part, leaving only the file and the md5.
    ASSERT_TRUE(UploadOSZ((t.maps() / "s.osz").string(), s.URL(), ""));
    std::lock_guard lock(s.mu);
    ASSERT_EQ(s.parts.size(), 2u);
    EXPECT_EQ(s.parts[1].name, "md5");
}

TEST(UploadOSZ, NonSuccessAnswerIsAnHttpError) {
    TempDir t;
    makeZip(t.maps() / "s.osz", kSet);
    UploadServer s;
    struct {
        int status;
        const char* body;
        const char* want;
    } cases[] = {
        {404, "missing", "http Not Found: missing"},
        // The server's text cannot move the terminal: control characters are shown escaped.
        {500, "boom\nline two\x1b[2J", "http Internal Server Error: boom\\x0aline two\\x1b[2J"},
        {302, "", "http Found: "},
        {299, "odd but fine", nullptr},
    };
    // Every status from 200 to 299 counts as success, 299 included, while 302 comes back as an
    // error carrying its status text.
    for (const auto& c : cases) {
        // Answer changes the status and body between requests on the same server.
        s.Answer(c.status, c.body);
        auto r = UploadOSZ((t.maps() / "s.osz").string(), s.URL(), "bob");
        if (!c.want) {
            EXPECT_TRUE(r) << c.status;
            continue;
        }
        ASSERT_FALSE(r) << c.status;
        EXPECT_EQ(r.error().what(), c.want);
    }
    // A long answer is cut short in the message, a huge one is not even read.
    s.Answer(500, std::string(20000, 'e'));
    auto longer = UploadOSZ((t.maps() / "s.osz").string(), s.URL(), "bob");
    ASSERT_FALSE(longer);
    // A 20,000-byte body is shortened in the message to under 400 characters.
    EXPECT_LT(longer.error().what().size(), 400u);
    // An 8 MiB body fails even with status 200, because answers over 65536 bytes are not read.
    s.Answer(200, std::string(8u << 20, '\x1b'));
    auto huge = UploadOSZ((t.maps() / "s.osz").string(), s.URL(), "bob");
    ASSERT_FALSE(huge);
    EXPECT_NE(huge.error().what().find("larger than 65536"), std::string::npos) << huge.error().what().substr(0, 200);
}

TEST(UploadOSZ, TimesOutAndReportsTransportErrors) {
    EXPECT_EQ(UploadClientOptions().Timeout, std::chrono::seconds(30));
    TempDir t;
    const std::string archive = (t.maps() / "s.osz").string();
    makeZip(archive, kSet);
    UploadServer s;
    // The answer is held until the test ends, so only the client's time-out can end the call.
    s.Answer(200, "late", true);
    net::ClientOptions quick;
    quick.Timeout = std::chrono::milliseconds(200);
    // A client with a 200 ms time-out is passed in place of the default one.
    auto r = UploadOSZ(archive, s.URL(), "", net::Client(quick));
    ASSERT_FALSE(r) << "the upload waited for an answer held back past its time-out";
    EXPECT_NE(r.error().what().find("timed out"), std::string::npos) << r.error().what();

    std::string closed;
    {
        // Started, then destroyed at the end of the block, so its URL points at a port with no
        // listener.
        qv::testing::LoopbackServer gone;
        gone.Start();
        closed = gone.URL();
    }
    // A refused connection and an archive that does not exist both come back as errors.
    EXPECT_FALSE(UploadOSZ(archive, closed, ""));
    EXPECT_FALSE(UploadOSZ((t.maps() / "absent.osz").string(), s.URL(), ""));
}

TEST(ImportOSZ, FailedUploadIsLoggedAndTheImportGoesOn) {
    TempDir t;
    makeZip(t.maps() / "Set.osz", kSet);
    UploadServer s;
    // The server now refuses every upload with 503.
    s.Answer(503, "busy");
    ::testing::internal::CaptureStderr();
    std::vector<ArchiveOutcome> seen;
    auto r = ExtractAndUploadOSZInDir(t.maps().string(), s.URL(), "carol", [&](const auto& o) { seen.push_back(o); });
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r);
    // The upload error is logged and stored in UploadError, and the set is still extracted.
    EXPECT_NE(log.find("upload failed, continuing locally: http Service Unavailable: busy"), std::string::npos) << log;
    EXPECT_TRUE(fs::exists(t.maps() / "Set" / "song.mp3"));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].UploadError, "http Service Unavailable: busy");
}

TEST(ImportOSZ, UploadsEachArchiveWhenAServerIsGiven) {
    TempDir t;
    makeZip(t.maps() / "a.osz", kSet);
    makeZip(t.maps() / "b.osz", kSet);
    UploadServer s;
    std::vector<std::string> hashes;
    // Each outcome carries the MD5 hex of its archive, 32 hex digits long.
    ASSERT_TRUE(ExtractAndUploadOSZInDir(t.maps().string(), s.URL(), "", [&](const auto& o) { hashes.push_back(o.UploadHash); }));
    EXPECT_EQ(s.Requests(), 2);
    ASSERT_EQ(hashes.size(), 2u);
    EXPECT_EQ(hashes[0].size(), 32u);
    // Without a server address nothing is sent.
    makeZip(t.maps() / "c.osz", kSet);
    // An empty server address imports c.osz without sending any request.
    ASSERT_TRUE(ExtractAndUploadOSZInDir(t.maps().string(), "", ""));
    EXPECT_EQ(s.Requests(), 2);
    EXPECT_TRUE(fs::exists(t.maps() / "c" / "song.mp3"));
}

}  // namespace
}  // namespace qv::beatmap
