#pragma once
// The content hash of one watched file, kept current off the game thread.
// Song select names the selected difficulty's file; the file is hashed when
// it becomes the watched one, and again only when its size or modification
// time changes (looked at every poll interval). The game thread reads the
// hash without waiting and never hashes.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include "game/services/inbox.h"

namespace qv::game::services {

class FileHashWatcher {
public:
    explicit FileHashWatcher(std::chrono::milliseconds poll = std::chrono::milliseconds(500));
    // Stops the watcher thread and waits for it.
    ~FileHashWatcher();
    FileHashWatcher(const FileHashWatcher&) = delete;
    FileHashWatcher& operator=(const FileHashWatcher&) = delete;

    // Game thread. The lower-case hex MD5 of path as last adopted; empty
    // until it is known, and while the file cannot be read. Another path
    // than the watched one is watched from this call on.
    std::string_view Hash(const std::string& path);
    // Game thread, at the start of a tick: takes in the hashes computed since.
    void Adopt();

    // How many times a file was hashed (tests).
    std::uint64_t Hashes() const { return hashes_.load(std::memory_order_acquire); }

private:
    void run(std::stop_token st);

    const std::chrono::milliseconds poll_;

    // Game thread.
    std::string watched_;
    std::string hash_;
    std::uint64_t wanted_ = 0;

    std::mutex mu_;  // guards the request
    std::condition_variable_any cv_;
    std::string reqPath_;
    std::uint64_t reqSeq_ = 0;
    struct Hashed {
        std::uint64_t seq;
        std::string hash;
    };
    Inbox<Hashed> inbox_;
    std::atomic<std::uint64_t> hashes_{0};

    std::jthread thread_;  // last: stopped first
};

}  // namespace qv::game::services
