#pragma once
// Helpers for video tests: small videos made by ffmpeg itself, whose frame n
// (counting from 0 at the source rate) is grey level 4n, so a frame's
// picture tells which frame it is; and this process's children from /proc.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace qv::testing {

// A lossless w x h video at fps frames per second lasting seconds, every
// frame one grey level (4 x its number, wrapping at 256).
inline bool makeCountVideo(const std::filesystem::path& out, int w, int h, int fps, double seconds) {
    std::string cmd = fmt::format(
        "ffmpeg -y -loglevel error -f lavfi -i "
        "\"color=c=black:s={}x{}:r={}:d={},format=rgb24,geq=r='mod(N*4,256)':g='mod(N*4,256)':b='mod(N*4,256)'\" "
        "-c:v ffv1 '{}' </dev/null",
        w, h, fps, seconds, out.string());
    return std::system(cmd.c_str()) == 0 && std::filesystem::exists(out);
}

// The red channel of pixel (x, y) of an RGBA frame w pixels wide.
inline int redAt(const std::vector<std::uint8_t>& rgba, int w, int x, int y) {
    return rgba[(std::size_t(y) * std::size_t(w) + std::size_t(x)) * 4];
}

// Every process whose parent is this one, zombies included.
inline std::vector<pid_t> childPids() {
    std::vector<pid_t> out;
    const pid_t self = ::getpid();
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream f(e.path() / "stat");
        std::string line;
        if (!std::getline(f, line)) continue;
        // "pid (comm) state ppid ...": comm may hold blanks, so read after the last ')'.
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        char state = 0;
        long ppid = 0;
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &ppid) == 2 && ppid == self)
            out.push_back(pid_t(std::stol(name)));
    }
    return out;
}

// Polls cond every millisecond for up to limit; true when it held.
inline bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

}  // namespace qv::testing
