#pragma once
// What the routes of the API share: the answers they give, the database
// check behind the ping, the limits and the worker pools.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "api.h"
#include "auth.h"
#include "core/log.h"
#include "http_server.h"
#include "rate_limit.h"
#include "store.h"
#include "work_queue.h"

namespace qv::server {

inline Answer ok(int status, std::string body) { return Answer{status, std::move(body), {}}; }
inline Answer refused(int status, std::string_view why) { return Answer{status, ErrorJSON(why), {}}; }
inline Answer retryLater(int status, std::string_view why, int seconds) {
    return Answer{status, ErrorJSON(why), {{"Retry-After", std::to_string(seconds)}}};
}
// 401, with the scheme the client should use.
inline Answer unauthorized(std::string_view why) {
    return Answer{401, ErrorJSON(why), {{"WWW-Authenticate", "Bearer"}}};
}

// The store failed: unavailable is 503 (try again later), a full quota 507,
// anything else a plain 500; the log has the cause.
inline Answer storeFailed(const StoreError& e) {
    if (e.full) return refused(507, e.what());
    Logf("store error: {}", e.what());
    if (e.unavailable) return retryLater(503, "database unavailable", 5);
    return refused(500, "storage error");
}

inline Answer tooBusy() { return retryLater(503, "server busy", 2); }

// An unnamed file in dir that is gone once closed; -1 (errno set) when it
// cannot be made.
int TempFile(const std::string& dir);

// "2026-01-31T09:05:07Z"
std::string IsoUTC(std::int64_t unixSeconds);

// What a kept play's .osu text says of its map (empty when no text is
// kept), parsed once per hash: the texts never change under their hash.
struct MapNames {
    std::string title, artist, version;
};
class MapNameCache {
public:
    // Fails only when the store does.
    StoreResult<MapNames> Get(Store& store, const std::string& md5);

private:
    static constexpr std::size_t kMax = 4096;
    std::mutex mu_;
    std::map<std::string, MapNames> names_;
};

// The ping's answer comes from one check at a time, shared by every ping
// that arrives while it runs and reused for a quarter of a second: a flood
// of pings costs the database nothing more.
class Health {
public:
    explicit Health(Store& store) : store_(store), thread_([this] { run(); }) {}
    ~Health() { Stop(); }

    void Ask(Exchange& ex);
    void Stop();

private:
    static Answer answer(bool healthy);
    void run();

    using Clock = std::chrono::steady_clock;
    Store& store_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Completion> waiters_;
    bool wanted_ = false, stopped_ = false, checked_ = false, ok_ = false;
    Clock::time_point checkedAt_;
    std::thread thread_;
};

// Bytes of request bodies held at once, in all and per address. A claim
// is given back when it goes away.
class ByteBudget {
public:
    ByteBudget(std::size_t total, std::size_t perAddress) : total_(total), perAddress_(perAddress) {}

    class Claim {
    public:
        Claim(ByteBudget& b, std::string address, std::size_t bytes)
            : b_(b), address_(std::move(address)), bytes_(bytes) {}
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        ~Claim() { b_.release(address_, bytes_); }
        std::size_t Bytes() const { return bytes_; }

    private:
        ByteBudget& b_;
        std::string address_;
        std::size_t bytes_;
    };

    // Nothing when the bytes do not fit.
    std::unique_ptr<Claim> Take(const std::string& address, std::size_t bytes) {
        std::lock_guard lk(mu_);
        auto& mine = byAddress_[address];
        if (used_ + bytes > total_ || mine + bytes > perAddress_) {
            if (mine == 0) byAddress_.erase(address);
            return nullptr;
        }
        used_ += bytes;
        mine += bytes;
        return std::make_unique<Claim>(*this, address, bytes);
    }

private:
    void release(const std::string& address, std::size_t bytes) {
        std::lock_guard lk(mu_);
        used_ -= bytes;
        auto it = byAddress_.find(address);
        if (it != byAddress_.end() && (it->second -= bytes) == 0) byAddress_.erase(it);
    }

    const std::size_t total_, perAddress_;
    std::mutex mu_;
    std::size_t used_ = 0;
    std::map<std::string, std::size_t> byAddress_;
};

// Requests of one kind under way, in all and per address. A claim is given
// back when it goes away.
class Slots {
public:
    Slots(int total, int perAddress) : total_(total), perAddress_(perAddress) {}

    class Claim {
    public:
        Claim(Slots& s, std::string address) : s_(s), address_(std::move(address)) {}
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        ~Claim() { s_.release(address_); }

    private:
        Slots& s_;
        std::string address_;
    };

    // Nothing when every slot, or every slot of the address, is taken.
    std::unique_ptr<Claim> Take(const std::string& address) {
        std::lock_guard lk(mu_);
        auto& mine = byAddress_[address];
        if (used_ >= total_ || mine >= perAddress_) {
            if (mine == 0) byAddress_.erase(address);
            return nullptr;
        }
        ++used_;
        ++mine;
        return std::make_unique<Claim>(*this, address);
    }

private:
    void release(const std::string& address) {
        std::lock_guard lk(mu_);
        --used_;
        auto it = byAddress_.find(address);
        if (it != byAddress_.end() && --it->second <= 0) byAddress_.erase(it);
    }

    const int total_, perAddress_;
    std::mutex mu_;
    int used_ = 0;
    std::map<std::string, int> byAddress_;
};

struct Api::Shared {
    Shared(Store& st, ApiOptions o);

    Store& store;
    ApiOptions opts;
    Health health;
    RateLimiter submits, uploads;
    RateLimiter loginsByAddress, loginsByAccount, registers;
    WorkQueue storeWork, checkWork;
    // Password hashes and judged replays have threads of their own: neither
    // can take the threads that serve reads.
    WorkQueue hashWork, judgeWork;
    PasswordHasher hasher;
    ByteBudget submitBytes;
    std::atomic<std::uint64_t> stored{0};  // bytes of stored archives, as last counted
    std::atomic<bool> cancelChecks{false};
    MapNameCache mapNames;
    Slots downloads;  // archives being sent
    // Archives stored before sets were listed, read one at a time on the
    // check workers after the start.
    std::atomic<bool> listingQueued{false}, listingDone{false};

    // Uploads under way, in all and per address.
    std::mutex uploadsMu;
    int uploadsNow = 0;
    std::map<std::string, int> uploadsByAddress;

    std::int64_t Now() const { return opts.clock(); }

    // Runs fn() on a pool's thread and answers the request with its result;
    // a job that waited too long, or a full pool, is answered 503.
    template <class F>
    void on(WorkQueue& pool, Exchange& ex, F fn, std::string_view lateWhy = "server busy") {
        Completion done = ex.Defer();
        const bool taken = pool.Post([done, fn = std::move(fn), lateWhy](bool late) mutable {
            if (late) return done(retryLater(503, lateWhy, 2));
            done(fn());
        });
        if (!taken) done(tooBusy());
    }
    template <class F>
    void onStore(Exchange& ex, F fn) {
        on(storeWork, ex, std::move(fn), "database busy");
    }
};

// The routes of accounts and of scores: a handler for the request, or null
// when it was answered at once (Exchange::Reply) or is not theirs (nothing
// answered).
std::unique_ptr<Handler> OpenAccountRoute(Api::Shared& s, Exchange& ex, bool& mine);
std::unique_ptr<Handler> OpenScoreRoute(Api::Shared& s, Exchange& ex, bool& mine);
// The beatmap sets, the rankings and the recent plays.
std::unique_ptr<Handler> OpenSetRoute(Api::Shared& s, Exchange& ex, bool& mine);

// Lists the archives stored without a set, one job at a time on the check
// workers, until none is left (or the store fails: the next start goes on).
void ListStoredArchives(Api::Shared& s);

// The JSON of verified plays (recent plays, an account's best), with the
// names of their maps.
StoreResult<std::string> PlaysJSON(Api::Shared& s, const std::vector<PlayRow>& rows);

// The token of the request's Authorization header: nothing when there is
// none; bad is set when there is one that is not one of ours.
std::optional<std::string> RequestToken(const Exchange& ex, bool& bad);

}  // namespace qv::server
