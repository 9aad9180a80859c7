#pragma once
// A fresh folder per test, removed afterwards, with XDG_CACHE_HOME pointed
// into it so no test touches the real cache file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qv::testing {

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

    std::filesystem::path dir, cacheHome, oldCwd;
};

}  // namespace qv::testing
