#pragma once
// A fresh folder per test, removed afterwards, with XDG_CACHE_HOME pointed
// into it so no test touches the real cache file.
#include <gtest/gtest.h>
#include <lmdb.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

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

    // Writes value under key in the "maps" bucket of the cache file behind the
    // game's back, as a damaged or foreign writer would. The file must exist.
    void putRawMapRecord(const std::string& key, const std::string& value) {
        MDB_env* env;
        ASSERT_EQ(mdb_env_create(&env), 0);
        mdb_env_set_maxdbs(env, 2);
        ASSERT_EQ(mdb_env_open(env, (cacheDir() / kCacheFileName).c_str(), MDB_NOSUBDIR | MDB_NOLOCK, 0600), 0);
        MDB_txn* txn;
        MDB_dbi dbi;
        ASSERT_EQ(mdb_txn_begin(env, nullptr, 0, &txn), 0);
        ASSERT_EQ(mdb_dbi_open(txn, "maps", 0, &dbi), 0);
        MDB_val k{key.size(), const_cast<char*>(key.data())}, v{value.size(), const_cast<char*>(value.data())};
        ASSERT_EQ(mdb_put(txn, dbi, &k, &v, 0), 0);
        ASSERT_EQ(mdb_txn_commit(txn), 0);
        mdb_env_close(env);
    }

    std::filesystem::path dir, cacheHome, oldCwd;
};

}  // namespace qv::testing
