// The selected file's hash: known a little after a file is named, hashed
// again only when the file changes, and empty for a file that cannot be read.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

#include "core/md5.h"
#include "game/services/file_hash.h"
#include "support/sanitizers.h"

namespace qv::game::services {
namespace {

// What a tick sees: the path asked for, the hand-ins taken, the hash read.
std::string_view seen(services::FileHashWatcher& w, const std::string& path) {
    w.Hash(path);
    w.Adopt();
    return w.Hash(path);
}

using namespace std::chrono_literals;
namespace fs = std::filesystem;

template <class Pred>
bool eventually(Pred pred) {
    auto end = std::chrono::steady_clock::now() + qv::testing::Patience(10s);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(2ms);
    }
    return pred();
}

class FileHash : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("qv_file_hash_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Whole at once, as an editor saves: a watcher never finds the file
    // emptied and half written (which would be a change of its own).
    std::string write(const std::string& name, const std::string& text) {
        auto p = (dir / name).string();
        std::ofstream(p + ".part", std::ios::binary) << text;
        fs::rename(p + ".part", p);
        return p;
    }
    fs::path dir;
};

TEST_F(FileHash, HashesOnceAndAgainWhenTheFileChanges) {
    FileHashWatcher w(20ms);
    const auto a = write("a.osu", "first");
    const auto b = write("b.osu", "second");
    ASSERT_TRUE(eventually([&] { return seen(w, a) == MD5Hex("first"); }));
    EXPECT_EQ(w.Hashes(), 1u);
    std::this_thread::sleep_for(100ms);  // several polls of an unchanged file
    EXPECT_EQ(seen(w, a), MD5Hex("first"));
    EXPECT_EQ(w.Hashes(), 1u);

    // Another file: empty until its own hash is known, never the old one.
    std::string_view first = seen(w, b);
    EXPECT_TRUE(first.empty() || first == MD5Hex("second"));
    ASSERT_TRUE(eventually([&] { return seen(w, b) == MD5Hex("second"); }));

    // The watched file changes size: hashed again.
    write("b.osu", "second, edited");
    ASSERT_TRUE(eventually([&] { return seen(w, b) == MD5Hex("second, edited"); }));
    EXPECT_EQ(w.Hashes(), 3u);
}

TEST_F(FileHash, UnreadableFileHasNoHashUntilItAppears) {
    FileHashWatcher w(20ms);
    const auto gone = (dir / "missing.osu").string();
    EXPECT_TRUE(seen(w, gone).empty());
    ASSERT_TRUE(eventually([&] { seen(w, gone); return w.Hashes() >= 1; }));
    EXPECT_TRUE(seen(w, gone).empty());
    // It appears: the next look finds it.
    write("missing.osu", "now here");
    ASSERT_TRUE(eventually([&] { return seen(w, gone) == MD5Hex("now here"); }));
}

}  // namespace
}  // namespace qv::game::services
