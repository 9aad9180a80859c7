#pragma once
// Helpers for video tests: small videos made by ffmpeg itself, whose frame n
// (counting from 0 at the source rate) is grey level 4n, so a frame's
// picture tells which frame it is; this process's children from /proc; and
// a pacer that lets the reader on only when the test moves its clock.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/clock.h"
#include "support/sanitizers.h"
#include "video/pipe_player.h"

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

// Polls cond every millisecond until it holds; false once Patience(limit)
// has passed without.
inline bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + Patience(limit);
    while (std::chrono::steady_clock::now() < end) {
        if (cond()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return cond();
}

// A reader's clock in the test's hands. Every wait of the reader (after a
// shown frame, for the next frame's moment) is counted, and lasts until the
// clock reaches its moment: while it waits nothing else is read, so what the
// player shows stands still until the test moves the clock on.
class ManualPacer final : public video::FramePacer {
public:
    explicit ManualPacer(ManualClock& clock) : clock_(clock) {}

    TimePoint Now() const override { return clock_.Now(); }
    void WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, TimePoint due,
                   const std::function<bool()>& closed) const override {
        {
            std::lock_guard g(mu_);
            ++waits_;
            due_ = due;
        }
        changed_.notify_all();
        // The clock moves without waking cv: look again every millisecond.
        while (!closed() && clock_.Now() < due) cv.wait_for(lk, std::chrono::milliseconds(1));
        {
            std::lock_guard g(mu_);
            due_.reset();
        }
        changed_.notify_all();
    }

    // Waits the reader has begun.
    std::size_t Waits() const {
        std::lock_guard g(mu_);
        return waits_;
    }
    // The moment the reader waits for, while it waits.
    std::optional<TimePoint> Due() const {
        std::lock_guard g(mu_);
        return due_;
    }
    // Moves the clock to the moment the reader waits for; false when it
    // does not wait.
    bool Release() {
        const auto due = Due();
        if (!due) return false;
        if (clock_.Now() < *due) clock_.Set(*due);
        return true;
    }
    // Waits until the reader has begun its n-th wait; false when it has
    // not within Patience(limit).
    bool WaitForWait(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
        std::unique_lock g(mu_);
        return changed_.wait_for(g, Patience(limit), [&] { return waits_ >= n; });
    }
    // Lets the waiting reader read one more frame and waits until it waits
    // again; false when it does not (the stream ended, or it was paused).
    bool Step(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const std::size_t n = Waits();
        return Release() && WaitForWait(n + 1, limit);
    }

private:
    ManualClock& clock_;
    mutable std::mutex mu_;
    mutable std::condition_variable changed_;
    mutable std::size_t waits_ = 0;
    mutable std::optional<TimePoint> due_;
};

}  // namespace qv::testing
