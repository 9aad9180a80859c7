#pragma once
// A fixed set of threads taking jobs from a bounded queue. A job that
// waited past the queue's patience, or that is still queued when the queue
// stops, runs with late = true and only answers (503): a flood of requests
// makes answers fail fast instead of piling up.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qv::server {

class WorkQueue {
public:
    using Job = std::function<void(bool late)>;

    WorkQueue(int threads, std::size_t maxQueued, std::chrono::milliseconds patience)
        : maxQueued_(maxQueued), patience_(patience) {
        for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { run(); });
    }
    ~WorkQueue() { Stop(); }
    WorkQueue(const WorkQueue&) = delete;
    WorkQueue& operator=(const WorkQueue&) = delete;

    // False when the queue is full or stopped: the job is not taken.
    bool Post(Job job) {
        std::lock_guard lk(mu_);
        if (stopped_ || jobs_.size() >= maxQueued_) return false;
        jobs_.push_back({std::move(job), Clock::now()});
        cv_.notify_one();
        return true;
    }

    // Jobs still queued run late; returns when every thread has finished.
    void Stop() {
        {
            std::lock_guard lk(mu_);
            if (stopped_) return;
            stopped_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Item {
        Job job;
        Clock::time_point queued;
    };

    void run() {
        for (;;) {
            Item it;
            bool late;
            {
                std::unique_lock lk(mu_);
                cv_.wait(lk, [&] { return stopped_ || !jobs_.empty(); });
                if (jobs_.empty()) return;
                it = std::move(jobs_.front());
                jobs_.pop_front();
                late = stopped_ || Clock::now() - it.queued > patience_;
            }
            it.job(late);
        }
    }

    const std::size_t maxQueued_;
    const std::chrono::milliseconds patience_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Item> jobs_;
    bool stopped_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace qv::server
