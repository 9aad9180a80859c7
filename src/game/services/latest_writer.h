#pragma once
// Saving a file off the game thread: the game thread hands over a snapshot
// of what the file should hold and goes on; one writer thread per file
// writes it (atomically, by the write function). Latest wins: a snapshot
// handed over while an older one is still waiting replaces it, so a burst of
// changes costs one or two writes, never a queue of stale ones.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include "core/error.h"
#include "core/log.h"

namespace qv::game::services {

template <class Snapshot>
class LatestWriter {
public:
    using WriteFn = std::function<Result<>(const Snapshot&)>;

    // name is for the log line of a failed write.
    LatestWriter(std::string name, WriteFn write) : name_(std::move(name)), write_(std::move(write)) {}
    // Writes what is still waiting, then stops.
    ~LatestWriter() {
        Flush();
        {
            std::lock_guard lk(mu_);
            stopping_ = true;
        }
        cv_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    LatestWriter(const LatestWriter&) = delete;
    LatestWriter& operator=(const LatestWriter&) = delete;

    // Any thread; never waits for the disk.
    void Submit(Snapshot s) {
        {
            std::lock_guard lk(mu_);
            waiting_ = std::move(s);
            ++submitted_;
            if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
        }
        cv_.notify_all();
    }

    // Returns when every snapshot handed over so far is written or replaced
    // by a written one (tests, the menu's Exit).
    void Flush() {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return done_ == submitted_; });
    }
    // Flush that gives up at deadline; false when a snapshot is still
    // waiting or being written then (a disk that does not answer).
    bool FlushUntil(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lk(mu_);
        return cv_.wait_until(lk, deadline, [&] { return done_ == submitted_; });
    }
    const std::string& Name() const { return name_; }

    // Writes made so far (a replaced snapshot is never written).
    std::uint64_t Writes() const {
        std::lock_guard lk(mu_);
        return writes_;
    }

    // Replaces the write function; only before the first Submit (benchmarks
    // put a slow disk here).
    void SetWriteFn(WriteFn write) { write_ = std::move(write); }

private:
    void run() {
        std::unique_lock lk(mu_);
        for (;;) {
            cv_.wait(lk, [&] { return waiting_.has_value() || stopping_; });
            if (!waiting_) return;
            Snapshot s = std::move(*waiting_);
            waiting_.reset();
            const std::uint64_t upTo = submitted_;
            lk.unlock();
            auto r = write_(s);
            if (!r) Logf("[save] {} not written: {}", name_, r.error().what());
            lk.lock();
            ++writes_;
            done_ = upTo;
            cv_.notify_all();
        }
    }

    std::string name_;
    WriteFn write_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::optional<Snapshot> waiting_;
    std::uint64_t submitted_ = 0;
    std::uint64_t done_ = 0;  // snapshots up to this number are on disk
    std::uint64_t writes_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace qv::game::services
