#pragma once
// Background tasks of a service: each runs on its own thread, any number at
// once; the group joins them all when it is destroyed, after asking them to
// stop. Finished threads are reaped when the next task starts.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace qv::net {

class TaskGroup {
public:
    TaskGroup() = default;
    ~TaskGroup();
    TaskGroup(const TaskGroup&) = delete;
    TaskGroup& operator=(const TaskGroup&) = delete;

    // Starts fn on a new thread. Its token is stopped when the group is destroyed.
    void Run(std::function<void(std::stop_token)> fn);
    // Returns when every task started so far has finished.
    void Wait();
    // Tasks started and not yet finished.
    int Running() const;

    // Turns true when the group is being destroyed: give it to a request as
    // its Cancel flag so that shutdown does not wait for a time-out.
    const std::atomic<bool>& Stopping() const { return stopping_; }

private:
    struct Task {
        std::atomic<bool> done{false};
        std::jthread thread;  // last: joined before done goes away
    };
    void reap();  // with mu_ held

    mutable std::mutex mu_;
    std::condition_variable finished_;
    std::list<std::unique_ptr<Task>> tasks_;
    std::atomic<bool> stopping_{false};
};

}  // namespace qv::net
