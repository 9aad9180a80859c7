/*
 * Each task owns a jthread and a done flag, kept in a list under mu_. The thread's wrapper sets
 * done under mu_ and signals finished_. Wait sleeps until every flag is set, and reap joins and
 * erases the finished entries whenever Run or Wait runs.
 */
#include "net/tasks.h"

namespace qv::net {

TaskGroup::~TaskGroup() {
    // Set before stop is requested, so requests given Stopping() as their Cancel flag give up
    // instead of running into a time-out.
    stopping_.store(true, std::memory_order_release);
    std::list<std::unique_ptr<Task>> all;
    {
        std::lock_guard lk(mu_);
        // The tasks are taken out under the lock and joined outside it, because each wrapper locks
        // mu_ to set done and would deadlock against a join made while mu_ is held.
        all.swap(tasks_);
    }
    for (auto& t : all) t->thread.request_stop();
    all.clear();  // joins
}

void TaskGroup::reap() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
        if ((*it)->done.load(std::memory_order_acquire)) {
            (*it)->thread.join();
            it = tasks_.erase(it);
        } else {
            ++it;
        }
    }
}

// The task goes into the list before its thread starts, and list nodes never move, so the pointer
// t stays valid for the wrapper.
void TaskGroup::Run(std::function<void(std::stop_token)> fn) {
    std::lock_guard lk(mu_);
    reap();
    auto task = std::make_unique<Task>();
    Task* t = task.get();
    tasks_.push_back(std::move(task));
    t->thread = std::jthread([this, t, fn = std::move(fn)](std::stop_token st) {
        fn(st);
        // Setting done under mu_ means Wait cannot miss the notification between checking its
        // predicate and going to sleep.
        std::lock_guard done(mu_);
        t->done.store(true, std::memory_order_release);
        finished_.notify_all();
    });
}

void TaskGroup::Wait() {
    std::unique_lock lk(mu_);
    finished_.wait(lk, [&] {
        for (const auto& t : tasks_)
            if (!t->done.load(std::memory_order_acquire)) return false;
        return true;
    });
    reap();
}

int TaskGroup::Running() const {
    std::lock_guard lk(mu_);
    int n = 0;
    for (const auto& t : tasks_)
        if (!t->done.load(std::memory_order_acquire)) ++n;
    return n;
}

}  // namespace qv::net
