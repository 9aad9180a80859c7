#include "game/services/file_hash.h"

#include <optional>
#include <sys/stat.h>
#include <utility>

#include "core/md5.h"

namespace qv::game::services {

namespace {

// What tells us the file changed without reading it.
struct Signature {
    std::int64_t size = 0, mtimeNs = 0;
    bool operator==(const Signature&) const = default;
};

std::optional<Signature> signatureOf(const std::string& path) {
    struct stat s {};
    if (::stat(path.c_str(), &s) != 0) return std::nullopt;
    return Signature{std::int64_t(s.st_size), std::int64_t(s.st_mtim.tv_sec) * 1'000'000'000 + s.st_mtim.tv_nsec};
}

}  // namespace

FileHashWatcher::FileHashWatcher(std::chrono::milliseconds poll)
    : poll_(poll), thread_([this](std::stop_token st) { run(st); }) {}

FileHashWatcher::~FileHashWatcher() {
    thread_.request_stop();
    cv_.notify_all();
}

std::string_view FileHashWatcher::Hash(const std::string& path) {
    if (path != watched_) {
        watched_ = path;
        hash_.clear();
        {
            std::lock_guard lk(mu_);
            reqPath_ = path;
            wanted_ = ++reqSeq_;
        }
        cv_.notify_all();
    }
    return hash_;
}

void FileHashWatcher::Adopt() {
    for (Hashed& h : inbox_.Take()) {
        if (h.seq == wanted_) hash_ = std::move(h.hash);
    }
}

void FileHashWatcher::run(std::stop_token st) {
    std::string path;
    std::uint64_t seq = 0;
    std::optional<Signature> last;
    bool hashed = false;
    while (!st.stop_requested()) {
        {
            std::unique_lock lk(mu_);
            // A new path wakes the thread at once; otherwise it looks at the file once per poll.
            cv_.wait_for(lk, st, poll_, [&] { return reqSeq_ != seq; });
            if (st.stop_requested()) return;
            if (reqSeq_ != seq) {
                seq = reqSeq_;
                path = reqPath_;
                hashed = false;
            }
        }
        if (path.empty()) continue;
        auto sig = signatureOf(path);
        if (hashed && sig == last) continue;
        // The signature from before reading: a change made while hashing shows at the next look.
        last = sig;
        hashed = true;
        std::string h;
        if (sig) {
            if (auto r = FileMD5(path)) h = std::move(*r);
        }
        hashes_.fetch_add(1, std::memory_order_acq_rel);
        inbox_.Post({seq, std::move(h)});
    }
}

}  // namespace qv::game::services
