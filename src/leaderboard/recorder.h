#pragma once
// Records scores off the calling thread: AddEntry calls are queued and run
// one after another on a worker, so the game thread never waits on the disk
// and two writes never overlap.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "leaderboard/leaderboard.h"

namespace qv::leaderboard {

class Recorder {
public:
    explicit Recorder(std::string path = kFileName);
    // Finishes every queued write first.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Queues AddEntry(entry..., limit). A failure is logged.
    void Add(Entry entry, int limit);
    // Returns when every write queued so far is done.
    void Wait();
    // Wait that gives up at deadline; returns how many scores were still
    // queued or being written then.
    std::size_t WaitUntil(std::chrono::steady_clock::time_point deadline);

private:
    struct Job {
        Entry entry;
        int limit;
    };
    void run(std::stop_token stop);

    std::string path_;
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::deque<Job> queue_;
    bool busy_ = false;
    std::jthread worker_;
};

}  // namespace qv::leaderboard
