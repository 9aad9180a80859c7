// Load for quorvel-server: N clients at once, each on its own kept-alive
// connection, for a bounded time or a fixed number of submissions.
//
//   quorvel-server-load --url URL --db DB [--clients 8] [--seconds 3] [--submissions 10000]
//
// Prints one JSON object: leaderboard reads per second, submissions per
// second, and after the fixed batch of concurrent submissions how many of
// them the database holds (counted through the store, not the answers).
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/md5.h"
#include "net/game_server.h"
#include "net/http.h"
#include "store.h"

namespace {

using namespace qv;
using Clock = std::chrono::steady_clock;

struct Options {
    std::string url, db;
    int clients = 8;
    double seconds = 3;
    long submissions = 10000;
};

std::string body(const std::string& md5, int client, long i) {
    net::ScoreSubmission s;
    s.Username = "load" + std::to_string(client) + "_" + std::to_string(i % 97);
    s.BeatmapMD5 = md5;
    s.Score = 1000 + i;
    s.Perfects = 100;
    s.Goods = 5;
    s.Misses = 1;
    s.Combo = 80;
    s.Accuracy = 96.5;
    return net::SubmissionJSON(s);
}

net::Client client() {
    net::ClientOptions o = net::GameServerClientOptions();
    o.Timeout = std::chrono::seconds(30);  // a load run measures, it does not give up
    // QV_LOAD_FRESH_CONNECTIONS=1: a new connection per request.
    if (const char* fresh = std::getenv("QV_LOAD_FRESH_CONNECTIONS"); fresh && *fresh == '1') o.KeepAlive = false;
    return net::Client(o);
}

// Runs fn(client index, request index) on every client until the time is up;
// returns requests per second and the count of failed ones.
template <class F>
std::pair<double, long> timed(const Options& o, F fn) {
    std::atomic<long> done{0}, failed{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> ts;
    const auto t0 = Clock::now();
    for (int c = 0; c < o.clients; ++c) {
        ts.emplace_back([&, c] {
            net::Client http = client();
            for (long i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                if (fn(http, c, i)) ++done;
                else ++failed;
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    stop = true;
    for (auto& t : ts) t.join();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    return {double(done) / secs, failed.load()};
}

int run(const Options& o) {
    auto store = server::OpenStore(o.db);
    if (!store) {
        std::fprintf(stderr, "cannot open %s: %s\n", o.db.c_str(), store.error().what().c_str());
        return 1;
    }
    const std::string readMap = MD5Hex("read map " + std::to_string(Clock::now().time_since_epoch().count()));
    const std::string writeMap = MD5Hex("write map " + std::to_string(Clock::now().time_since_epoch().count()));
    const std::string batchMap = MD5Hex("batch map " + std::to_string(Clock::now().time_since_epoch().count()));

    // A leaderboard worth reading: 300 plays by 120 players.
    net::Client setup = client();
    for (long i = 0; i < 300; ++i) {
        auto r = setup.Post(o.url + "/api/submit-score", "application/json", body(readMap, int(i % 120), i));
        if (!r || r->Status != 200) {
            std::fprintf(stderr, "set-up submission failed\n");
            return 1;
        }
    }

    auto [reads, readFails] = timed(o, [&](net::Client& http, int, long) {
        auto r = http.Get(o.url + "/api/leaderboard/" + readMap);
        return r && r->Status == 200 && r->Body.size() > 2;
    });
    auto [writes, writeFails] = timed(o, [&](net::Client& http, int c, long i) {
        auto r = http.Post(o.url + "/api/submit-score", "application/json", body(writeMap, c, i));
        return r && r->Status == 200;
    });

    // The fixed batch: every client takes the next index until all are sent.
    std::atomic<long> next{0}, accepted{0};
    std::vector<std::thread> ts;
    const auto t0 = Clock::now();
    for (int c = 0; c < o.clients; ++c) {
        ts.emplace_back([&, c] {
            net::Client http = client();
            for (long i; (i = next.fetch_add(1)) < o.submissions;) {
                auto r = http.Post(o.url + "/api/submit-score", "application/json", body(batchMap, c, i));
                if (r && r->Status == 200) ++accepted;
            }
        });
    }
    for (auto& t : ts) t.join();
    const double batchSecs = std::chrono::duration<double>(Clock::now() - t0).count();
    auto counted = (*store)->CountScores(batchMap);
    if (!counted) {
        std::fprintf(stderr, "cannot count the stored scores: %s\n", counted.error().what().c_str());
        return 1;
    }
    const long stored = long(*counted);

    std::printf(
        "{\"backend\":\"%s\",\"clients\":%d,\"seconds\":%g,\"leaderboard_reads_per_s\":%.0f,\"read_failures\":%ld,"
        "\"submissions_per_s\":%.0f,\"submission_failures\":%ld,\"batch_submissions\":%ld,\"batch_accepted\":%ld,"
        "\"batch_stored\":%ld,\"batch_seconds\":%.2f}\n",
        std::string((*store)->Kind()).c_str(), o.clients, o.seconds, reads, readFails, writes, writeFails,
        o.submissions, accepted.load(), stored, batchSecs);
    return stored == o.submissions && accepted == o.submissions ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view a = argv[i], v = argv[i + 1];
        if (a == "--url") o.url = std::string(v);
        else if (a == "--db") o.db = std::string(v);
        else if (a == "--clients") std::from_chars(v.data(), v.data() + v.size(), o.clients);
        else if (a == "--seconds") o.seconds = std::stod(std::string(v));
        else if (a == "--submissions") std::from_chars(v.data(), v.data() + v.size(), o.submissions);
    }
    if (o.url.empty() || o.db.empty() || o.clients < 1 || o.seconds <= 0 || o.seconds > 60) {
        std::fprintf(stderr, "usage: quorvel-server-load --url URL --db DB [--clients 8] [--seconds 3] "
                             "[--submissions 10000]\n");
        return 2;
    }
    return run(o);
}
