#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/atomic_file.h"

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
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
    int entries = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++entries;
    EXPECT_EQ(entries, 1);
}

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
    auto p = (dir / "nope" / "f.json").string();
    auto r = qv::WriteFileAtomic(p, "x");
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().message.find("f.json"), std::string::npos);
    auto rd = qv::ReadFile(p);
    ASSERT_FALSE(rd);
}
