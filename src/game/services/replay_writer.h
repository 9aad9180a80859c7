#pragma once
// Writing recordings of plays (replays) off the game thread. The game
// thread hands over a finished play's recording and goes on; one writer
// thread hashes the difficulty file (its MD5 names the file and goes into
// the header) and writes replays/<UTC time>-<MD5>.qvr atomically. Unlike
// the settings' writer every recording is written: nothing is replaced.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "game/play/replay.h"

namespace qv::game::services {

struct ReplayJob {
    std::string mapPath;  // the .osu played; hashed and named on the writer thread
    std::int64_t unixSeconds = 0;  // when the play ended
    play::Replay replay;
};

class ReplayWriter {
public:
    // Writes job into dir; returns the path written. Replaceable for tests.
    using WriteFn = std::function<Result<std::string>(const std::string& dir, ReplayJob& job)>;

    explicit ReplayWriter(std::string dir = "replays");
    // Writes what is still waiting, then stops.
    ~ReplayWriter();
    ReplayWriter(const ReplayWriter&) = delete;
    ReplayWriter& operator=(const ReplayWriter&) = delete;

    // Any thread; never waits for the disk or the hash.
    void Submit(ReplayJob job);
    // Returns when everything handed over so far is written (or failed).
    void Flush();
    // Flush that gives up at deadline; returns how many recordings were
    // still waiting or being written then.
    std::size_t FlushUntil(std::chrono::steady_clock::time_point deadline);
    // Paths written so far, in order.
    std::vector<std::string> Written() const;
    // How long the last write took (hash, format, atomic write).
    std::chrono::nanoseconds LastWriteTime() const;
    void SetWriteFn(WriteFn fn) { write_ = std::move(fn); }

    // The standard write: MD5 of the map file and its name into the header,
    // a free name in dir, the folder made when missing, the text written
    // atomically.
    static Result<std::string> WriteToDir(const std::string& dir, ReplayJob& job);

private:
    void run();

    std::string dir_;
    WriteFn write_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<ReplayJob> queue_;
    std::uint64_t submitted_ = 0, done_ = 0;
    std::vector<std::string> written_;
    std::chrono::nanoseconds lastWrite_{};
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace qv::game::services
