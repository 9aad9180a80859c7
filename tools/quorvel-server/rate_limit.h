#pragma once
// Token buckets per client address: each address may spend `burst` at once
// and earns `perSecond` back. The table is bounded: when it is full, the
// buckets that have filled up again (clients that went quiet) are forgotten
// first, and a flood of new addresses beyond that is refused as a whole
// until room comes back.
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace qv::server {

class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    // perSecond 0 switches the limit off.
    RateLimiter(double perSecond, double burst, std::size_t maxAddresses = 100000)
        : rate_(perSecond), burst_(std::max(1.0, burst)), maxAddresses_(maxAddresses) {}

    bool Enabled() const { return rate_ > 0; }

    // Takes one token for the address: nothing when it had one, else the
    // whole seconds to wait before one is there (for Retry-After).
    std::optional<int> Take(const std::string& address, Clock::time_point now = Clock::now()) {
        if (!Enabled()) return std::nullopt;
        std::lock_guard lk(mu_);
        auto it = buckets_.find(address);
        if (it == buckets_.end()) {
            // A scan of the whole table at most once a second.
            if (buckets_.size() >= maxAddresses_ && now - lastSweep_ >= std::chrono::seconds(1)) {
                lastSweep_ = now;
                forgetFull(now);
            }
            if (buckets_.size() >= maxAddresses_) return waitFor(1.0);
            it = buckets_.emplace(address, Bucket{burst_, now}).first;
        }
        Bucket& b = it->second;
        refill(b, now);
        if (b.tokens >= 1.0) {
            b.tokens -= 1.0;
            return std::nullopt;
        }
        return waitFor(1.0 - b.tokens);
    }

    std::size_t Addresses() const {
        std::lock_guard lk(mu_);
        return buckets_.size();
    }

private:
    struct Bucket {
        double tokens;
        Clock::time_point last;
    };

    void refill(Bucket& b, Clock::time_point now) const {
        const double secs = std::chrono::duration<double>(now - b.last).count();
        if (secs > 0) b.tokens = std::min(burst_, b.tokens + secs * rate_);
        b.last = now;
    }

    void forgetFull(Clock::time_point now) {
        for (auto it = buckets_.begin(); it != buckets_.end();) {
            refill(it->second, now);
            if (it->second.tokens >= burst_) it = buckets_.erase(it);
            else ++it;
        }
    }

    int waitFor(double tokens) const { return std::max(1, int(std::ceil(tokens / rate_))); }

    const double rate_, burst_;
    const std::size_t maxAddresses_;
    mutable std::mutex mu_;
    std::unordered_map<std::string, Bucket> buckets_;
    Clock::time_point lastSweep_{};
};

}  // namespace qv::server
