/*
 * These tests cover the atomic file helpers: whole-file replacement without a leftover temporary,
 * how permissions are set on new and existing files, errors that name the path, refusal of
 * non-regular or oversized files, moving a file aside under a time-stamped name, and removal of
 * temporaries left by dead writers. Each test gets a fresh scratch folder, created in SetUp and
 * removed in TearDown, so no test sees another's files.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.h"

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep parallel processes and separate tests out of each
        // other's folders; remove_all first clears leftovers from an aborted run.
        dir = fs::temp_directory_path() / ("qv-atomic-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

TEST_F(AtomicFileTest, ReplacesWholeFileAndLeavesNoTemporary) {
    auto p = (dir / "f.json").string();
    ASSERT_TRUE(qv::WriteFileAtomic(p, "first version, long text"));
    ASSERT_TRUE(qv::WriteFileAtomic(p, "second"));
    EXPECT_EQ(*qv::ReadFile(p), "second");
    // Exactly one entry means the write left no temporary file beside the target.
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1);
}

// The mode argument applies only when the file is created: after a chmod to 0640, a rewrite asking
// for 0600 still leaves 0640.
TEST_F(AtomicFileTest, NewFileTakesModeExistingKeepsItsOwn) {
    auto p = (dir / "secret.json").string();
    ASSERT_TRUE(qv::WriteFileAtomic(p, "x", 0600));
    struct stat st{};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
    ASSERT_TRUE(qv::WriteFileAtomic(p, "y", 0600));
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(AtomicFileTest, MissingFolderIsAnErrorNamingThePath) {
    // The parent folder does not exist, so the write fails and its message must contain the file
    // name.
    auto p = (dir / "nope" / "f.json").string();
    auto r = qv::WriteFileAtomic(p, "x");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("f.json"), std::string::npos);
    auto rd = qv::ReadFile(p);
    ASSERT_FALSE(rd);
}

TEST_F(AtomicFileTest, RegularFilesOnlyAndWithinTheLimit) {
    const auto p = (dir / "f.json").string();
    ASSERT_TRUE(qv::WriteFileAtomic(p, "0123456789"));
    // The size limit is inclusive: ten bytes read with a limit of 10 and fail with a limit of 9.
    EXPECT_EQ(*qv::ReadRegularFile(p, 10), "0123456789");
    auto big = qv::ReadRegularFile(p, 9);
    ASSERT_FALSE(big);
    EXPECT_NE(big.error().what().find("larger than 9 bytes"), std::string::npos) << big.error().what();

    // A FIFO without a writer, a device and a folder are refused at once.
    const auto fifo = (dir / "pipe.json").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    for (const std::string& bad : {fifo, std::string("/dev/zero"), dir.string()}) {
        auto r = qv::ReadRegularFile(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_NE(r.error().what().find("not a regular file"), std::string::npos) << r.error().what();
        EXPECT_FALSE(qv::IsRegularFile(bad));
    }
    EXPECT_TRUE(qv::IsRegularFile(p));

    // JSON files: 16 MiB is the most that is read.
    std::string json(qv::kMaxJSONFileBytes, ' ');
    // A file of exactly kMaxJSONFileBytes is accepted, and one byte more is refused.
    ASSERT_TRUE(qv::WriteFileAtomic(p, json));
    EXPECT_TRUE(qv::ReadJSONFile(p));
    ASSERT_TRUE(qv::WriteFileAtomic(p, json + " "));
    EXPECT_FALSE(qv::ReadJSONFile(p));
}

TEST_F(AtomicFileTest, SetAsideKeepsTheFileUnderAStampedName) {
    const auto p = (dir / "offsets.json").string();
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(qv::WriteFileAtomic(p, "content " + std::to_string(i)));
        // Each round rewrites the file first, because a successful set-aside moves it away and
        // leaves nothing at the original path.
        auto aside = qv::SetAsideFile(p, "corrupt");
        ASSERT_TRUE(aside) << aside.error().what();
        EXPECT_FALSE(fs::exists(p));
        EXPECT_EQ(*qv::ReadFile(*aside), "content " + std::to_string(i));
        names.push_back(fs::path(*aside).filename().string());
    }
    // offsets.json.corrupt-20260131T090507Z, then -2, -3 within the same second.
    const std::string& first = names[0];
    // The stamp has a fixed width; "offsets.json.corrupt-" is 21 characters and eight date digits
    // follow, so index 29 holds the 'T' before the time.
    ASSERT_EQ(first.size(), std::string("offsets.json.corrupt-20260131T090507Z").size()) << first;
    EXPECT_TRUE(first.starts_with("offsets.json.corrupt-2")) << first;
    EXPECT_EQ(first[29], 'T');
    EXPECT_EQ(first.back(), 'Z');
    // Three set-asides within the same second still give three distinct names.
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 3u);
    EXPECT_FALSE(qv::SetAsideFile(p, "corrupt")) << "nothing to set aside";
}

TEST_F(AtomicFileTest, StaleTemporaryFilesOfDeadWritersAreRemoved) {
    // A pid that is certainly gone: a child that has been reaped.
    pid_t dead = ::fork();
    // The child exits at once and is reaped, so its pid names no running writer.
    if (dead == 0) ::_exit(0);
    ::waitpid(dead, nullptr, 0);
    const std::string deadTmp = fmt::format(".config.json.tmp-{}-0", dead);
    const std::string liveTmp = fmt::format(".config.json.tmp-{}-3", ::getpid());
    // Each of these names fails to match a dead writer's temporary in some way: a live pid, no
    // temporary suffix, an empty or non-numeric pid, no leading dot, or a missing counter.
    const std::vector<std::string> kept = {liveTmp,  "config.json", ".config.json.tmp-",  ".config.json.tmp-x-1",
                                           "x.tmp-1-2", fmt::format(".a.tmp-{}-", dead), ".hidden"};
    for (const auto& n : kept) std::ofstream(dir / n) << "x";
    std::ofstream(dir / deadTmp) << "token";
    fs::create_directories(dir / fmt::format(".folder.tmp-{}-1", dead));  // only files are ours

    // The result lists only the names of the files it removed.
    auto removed = qv::RemoveStaleTempFiles(dir.string());
    EXPECT_EQ(removed, std::vector<std::string>{deadTmp});
    EXPECT_FALSE(fs::exists(dir / deadTmp));
    for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir / n)) << n;
    EXPECT_TRUE(fs::exists(dir / fmt::format(".folder.tmp-{}-1", dead)));
}
