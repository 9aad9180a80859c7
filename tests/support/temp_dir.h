#pragma once
// A fresh folder under the system's temporary folder, named after the test
// binary's pid and a counter, removed with everything in it at the end.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

namespace qv::testsupport {

struct TempDir {
    std::filesystem::path path;
    explicit TempDir(const std::string& prefix) {
        static std::atomic<int> n{0};
        path = std::filesystem::temp_directory_path() /
               (prefix + std::to_string(::getpid()) + "_" + std::to_string(n++));
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::filesystem::path operator/(const std::string& s) const { return path / s; }
};

// A TempDir that is the working directory while it lives (the game reads and
// writes its files relative to it); the old one is restored before removal.
struct TempCwd : TempDir {
    std::filesystem::path old;
    explicit TempCwd(const std::string& prefix) : TempDir(prefix), old(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~TempCwd() {
        std::error_code ec;
        std::filesystem::current_path(old, ec);
    }
};

}  // namespace qv::testsupport
