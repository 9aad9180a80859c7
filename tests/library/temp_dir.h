#pragma once
// A fresh folder per test, removed afterwards, with XDG_CACHE_HOME pointed
// into it so no test touches the real cache file.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <algorithm>
#include <vector>

#include "library/cache.h"

namespace qv::testing {

using qv::library::kCacheFileName;

class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::temp_directory_path() /
              ("qv-library-" + std::to_string(::getpid()) + "-" + info->test_suite_name() + "-" + info->name());
        fs::remove_all(dir);
        fs::create_directories(dir);
        cacheHome = dir / "xdg-cache";
        ::setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1);
        oldCwd = fs::current_path();
    }
    void TearDown() override {
        std::filesystem::current_path(oldCwd);
        std::filesystem::remove_all(dir);
    }
    // Makes the temporary folder the working directory for this test.
    void EnterDir() { std::filesystem::current_path(dir); }
    std::filesystem::path cacheDir() const { return cacheHome / "Quorvel"; }

    // Writes value under key in the "maps" table of the cache file behind the
    // game's back, as a damaged or foreign writer would. The file must exist.
    void putRawMapRecord(const std::string& key, const std::string& value) {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2((cacheDir() / kCacheFileName).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO maps(k, v) VALUES(?1, ?2)", -1, &st, nullptr),
                  SQLITE_OK);
        sqlite3_bind_blob(st, 1, key.data(), int(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 2, value.data(), int(value.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
        sqlite3_close(db);
    }

    // The number of records in "maps", read behind the game's back; 0 when
    // the file cannot be read.
    std::size_t countRawMapRecords() {
        sqlite3* db = nullptr;
        std::size_t n = 0;
        if (sqlite3_open_v2((cacheDir() / kCacheFileName).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* st = nullptr;
            if (sqlite3_prepare_v2(db, "SELECT count(*) FROM maps", -1, &st, nullptr) == SQLITE_OK &&
                sqlite3_step(st) == SQLITE_ROW) {
                n = std::size_t(sqlite3_column_int64(st, 0));
            }
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return n;
    }

    // Files in the cache folder whose names start with prefix.
    std::vector<std::string> cacheFilesStartingWith(const std::string& prefix) const {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(cacheDir(), ec)) {
            auto name = e.path().filename().string();
            if (name.starts_with(prefix)) out.push_back(name);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::filesystem::path dir, cacheHome, oldCwd;
};

}  // namespace qv::testing
