/*
 * Writes replay files on one lazily started thread. Submit queues a job and counts it in
 * submitted_. run takes jobs one at a time, calls write_ with mu_ released, then relocks mu_ to
 * record the path, the duration and done_. Flush and FlushUntil wait on cv_ for done_ to reach
 * submitted_, and the destructor flushes before telling the thread to stop.
 */
#include "game/services/replay_writer.h"

#include <sys/stat.h>

#include <cerrno>
#include <fmt/format.h>

#include <filesystem>

#include "core/atomic_file.h"
#include "core/log.h"
#include "core/md5.h"

namespace qv::game::services {

// write_ starts as the standard WriteToDir; SetWriteFn can swap it out for tests.
ReplayWriter::ReplayWriter(std::string dir) : dir_(std::move(dir)), write_(&ReplayWriter::WriteToDir) {}

ReplayWriter::~ReplayWriter() {
    Flush();
    {
        std::lock_guard lk(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void ReplayWriter::Submit(ReplayJob job) {
    {
        std::lock_guard lk(mu_);
        queue_.push_back(std::move(job));
        ++submitted_;
        // The thread starts with the first job, so a writer that is never given work never starts
        // one.
        if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    cv_.notify_all();
}

void ReplayWriter::Flush() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return done_ == submitted_; });
}

std::size_t ReplayWriter::FlushUntil(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lk(mu_);
    cv_.wait_until(lk, deadline, [&] { return done_ == submitted_; });
    // Counts the jobs still queued or in hand at the deadline; 0 when all finished in time.
    return std::size_t(submitted_ - done_);
}

std::vector<std::string> ReplayWriter::Written() const {
    std::lock_guard lk(mu_);
    return written_;
}

std::chrono::nanoseconds ReplayWriter::LastWriteTime() const {
    std::lock_guard lk(mu_);
    return lastWrite_;
}

void ReplayWriter::run() {
    std::unique_lock lk(mu_);
    for (;;) {
        cv_.wait(lk, [&] { return !queue_.empty() || stopping_; });
        // Stopping ends the loop only once the queue is empty, so queued jobs are still written.
        if (queue_.empty()) return;
        ReplayJob job = std::move(queue_.front());
        queue_.pop_front();
        lk.unlock();
        const auto t0 = std::chrono::steady_clock::now();
        auto r = write_(dir_, job);
        const auto took = std::chrono::steady_clock::now() - t0;
        // A failure is logged and still counted in done_, so Flush does not keep waiting on it.
        if (!r) Logf("[replay] not written: {}", r.error().what());
        lk.lock();
        if (r) written_.push_back(*r);
        lastWrite_ = std::chrono::duration_cast<std::chrono::nanoseconds>(took);
        ++done_;
        cv_.notify_all();
    }
}

Result<std::string> ReplayWriter::WriteToDir(const std::string& dir, ReplayJob& job) {
    auto md5 = FileMD5(job.mapPath);
    if (!md5) return std::unexpected(md5.error());
    job.replay.header.beatmapMD5 = *md5;
    job.replay.header.beatmapFile = std::filesystem::path(job.mapPath).filename().string();
    // An existing folder is fine; any other mkdir failure ends the job before anything is written.
    if (::mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) return Fail("{}: cannot make the folder", dir);
    const std::string base = play::ReplayFileName(job.unixSeconds, *md5);
    std::string path = dir + "/" + base;
    // Two plays of one difficulty ending in the same second keep both.
    for (int n = 2; std::filesystem::exists(path); ++n)
        path = fmt::format("{}/{}-{}.qvr", dir, base.substr(0, base.size() - 4), n);
    if (auto w = WriteFileAtomic(path, play::FormatReplay(job.replay)); !w) return std::unexpected(w.error());
    return path;
}

}  // namespace qv::game::services
