/*
 * Runs leaderboard writes on one worker thread, which starts on first use and takes jobs from a
 * queue guarded by mu_. run pops one job at a time and writes it without holding the lock. Wait
 * and WaitUntil sleep on the same condition variable until nothing is queued or being written.
 */
#include "leaderboard/recorder.h"

#include "core/log.h"

namespace qv::leaderboard {

Recorder::Recorder(std::string path) : path_(std::move(path)) {}

Recorder::~Recorder() {
    // Draining the queue first means the worker is stopped only when idle, so no queued score is
    // lost.
    Wait();
    if (worker_.joinable()) {
        worker_.request_stop();
        cv_.notify_all();
        worker_.join();
    }
}

void Recorder::Add(Entry entry, int limit) {
    std::lock_guard lk(mu_);
    queue_.push_back({std::move(entry), limit});
    if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token st) { run(st); });
    cv_.notify_all();
}

void Recorder::Wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return queue_.empty() && !busy_; });
}

std::size_t Recorder::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lk(mu_);
    cv_.wait_until(lk, deadline, [&] { return queue_.empty() && !busy_; });
    return queue_.size() + (busy_ ? 1 : 0);
}

void Recorder::run(std::stop_token stop) {
    std::unique_lock lk(mu_);
    for (;;) {
        cv_.wait(lk, stop, [&] { return !queue_.empty(); });
        if (queue_.empty()) return;  // stop requested
        Job job = std::move(queue_.front());
        queue_.pop_front();
        // busy_ covers the gap after a job leaves the queue and before its write ends. Without it,
        // Wait could return in the middle of a write.
        busy_ = true;
        lk.unlock();
        auto r = AddEntry(job.entry.BeatmapID, job.entry.PlayerName, job.entry.Score, job.entry.Timestamp, job.limit,
                          path_);
        if (!r) Logf("[leaderboard] score not recorded: {}", r.error().what());
        lk.lock();
        busy_ = false;
        cv_.notify_all();
    }
}

}  // namespace qv::leaderboard
