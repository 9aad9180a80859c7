#pragma once
// A fixed set of threads taking jobs from a bounded queue. A job that
// waited past the queue's patience, or that is still queued when the queue
// stops, runs with late = true and only answers (503): a flood of requests
// makes answers fail fast instead of piling up. Threads of heavy work
// (hashing, judging) run at a lower priority, so that on a busy machine the
// threads that answer reads are scheduled first.
#include <sys/resource.h>
#include <unistd.h>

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

    // nice: added to the threads' nice value (Linux schedules each thread
    // by its own).
    WorkQueue(int threads, std::size_t maxQueued, std::chrono::milliseconds patience, int nice = 0)
        : maxQueued_(maxQueued), patience_(patience) {
        for (int i = 0; i < threads; ++i)
            threads_.emplace_back([this, nice] {
                if (nice > 0) (void)::setpriority(PRIO_PROCESS, ::gettid(), ::getpriority(PRIO_PROCESS, 0) + nice);
                run();
            });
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
