// Figures of accounts and judged scores for quorvel-server running as its
// own process on loopback (a program, not a Google Benchmark; run_load.sh
// drives it):
//   - the processor time to judge a three-minute play on a dense map again
//     (in this process: the server's own VerifyPlay), median of five;
//   - verified submissions a second: --clients accounts, each posting its
//     recorded plays of short maps (each a new best, so each keeps its
//     replay and map), and the same with a three-minute dense play;
//   - logins: p50 and p99 of one login while --logins - 1 others run.
//
//   quorvel-server-accounts-load --url URL [--clients 16] [--seconds 5] [--logins 11]
//
// Prints one JSON object. The server should run with its login, register
// and submission rates lifted (the load comes from one address).
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/md5.h"
#include "live_play.h"
#include "net/game_server.h"
#include "raw_conn.h"
#include "verify.h"

namespace {

using namespace qv;
using benchserver::Conn;
using Clock = std::chrono::steady_clock;
using us = std::chrono::microseconds;

// Filled from --url, --clients, --seconds and --logins; port comes from the URL.
struct Options {
    std::string url;
    int port = 0;
    int clients = 16;
    double seconds = 5;
    int logins = 11;
};

// A recorded play of a generated map, ready to post.
struct Play {
    // The map text, its MD5 hex and the formatted replay; header holds the judged results a
    // submission claims.
    std::string osu, md5, replay;
    play::ReplayHeader header;
    std::size_t notes = 0;
};

// The seed fixes both the map and the player. NF and no pauses let the play run to its end. The
// map's MD5 goes into the header before formatting, so the replay names the map posted with it.
Play record(double seconds, double notesPerSecond, unsigned seed) {
    benchreplay::MapParams m;
    m.seed = seed;
    m.seconds = seconds;
    m.notesPerSecond = notesPerSecond;
    m.od = 8;
    Play p;
    p.osu = benchreplay::MakeMapText(m);
    p.md5 = MD5Hex(p.osu);
    beatmap::Beatmap bm = beatmap::ParseOSUData(p.osu);
    p.notes = bm.Notes.size();
    benchreplay::PlayerParams pp;
    pp.seed = seed;
    pp.mods = {"NF"};
    pp.pauses = false;
    play::Replay r = benchreplay::RecordPlay(bm, pp);
    r.header.beatmapMD5 = p.md5;
    p.header = r.header;
    p.replay = play::FormatReplay(r);
    return p;
}

// Builds raw HTTP/1.1 request text. Authorization is added only when there is a token,
// Content-Type and Content-Length only for POST.
std::string request(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& token = "") {
    std::string raw = method + " " + path + " HTTP/1.1\r\nHost: b\r\n";
    if (!token.empty()) raw += "Authorization: Bearer " + token + "\r\n";
    if (method == "POST")
        raw += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    return raw + "\r\n" + body;
}

// Every claimed figure is copied from the recorded header, so the server's own judging of Replay
// against Beatmap should agree with it.
std::string submission(const Play& p, const std::string& token) {
    net::ScoreSubmission s;
    s.Username = "ignored";
    s.BeatmapMD5 = p.md5;
    s.Score = p.header.score;
    s.Perfects = p.header.perfect;
    s.Goods = p.header.good;
    s.Misses = p.header.miss;
    s.Combo = p.header.combo;
    s.Accuracy = p.header.accuracy;
    s.Replay = p.replay;
    s.Beatmap = p.osu;
    return request("POST", "/api/submit-score", net::SubmissionJSON(s), token);
}

// CPU time of the calling thread only, in ms, so waiting and other threads are not counted.
double threadCpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1000 + double(t.tv_nsec) / 1e6;
}

// Takes the sample at floor(n × p), capped at the last one: 200 samples at 0.99 give index 198,
// one sample gives index 0, and none gives zero.
us percentile(std::vector<us> v, double p) {
    if (v.empty()) return us(0);
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(double(v.size()) * p))];
}

// perSecond counts only accepted submissions; other is every answer that is not both 200 and
// verified.
struct Rate {
    double perSecond = 0;
    long accepted = 0, other = 0;
    us p99{0};
};

// Each client posts its plays in turn until the time is up.
Rate post(const Options& o, const std::vector<std::string>& tokens, const std::vector<Play>& plays) {
    // All request texts are built before timing starts; each client gets its own copy carrying its
    // token.
    std::vector<std::vector<std::string>> raw(tokens.size());
    for (std::size_t c = 0; c < tokens.size(); ++c)
        for (const Play& p : plays) raw[c].push_back(submission(p, tokens[c]));
    std::atomic<bool> stop{false};
    std::atomic<long> accepted{0}, other{0};
    // One latency vector per client, so threads append without locking.
    std::vector<std::vector<us>> lat(tokens.size());
    std::vector<std::thread> ts;
    const auto t0 = Clock::now();
    for (std::size_t c = 0; c < tokens.size(); ++c)
        ts.emplace_back([&, c] {
            Conn conn(o.port);
            std::string body;
            for (std::size_t i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                const auto r0 = Clock::now();
                // Client c cycles through its plays in order over a single connection.
                const int st = conn.Send(raw[c][i % raw[c].size()], &body);
                lat[c].push_back(std::chrono::duration_cast<us>(Clock::now() - r0));
                if (st == 200 && body.find("\"verified\":true") != std::string::npos) ++accepted;
                else ++other;
            }
        });
    // Clients notice stop only after their current request, so the rate divides by the time
    // measured after every join.
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    stop = true;
    for (auto& t : ts) t.join();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::vector<us> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    return {double(accepted) / secs, accepted, other, percentile(all, 0.99)};
}

int run(const Options& o) {
    // Judging a three-minute dense play, in this process.
    const Play dense = record(180, 10, 7);
    // The claim repeats the recorded results, with the last field left empty.
    const server::Claim claim{dense.md5,         dense.header.score, dense.header.perfect, dense.header.good,
                              dense.header.miss, dense.header.combo, dense.header.accuracy, std::nullopt};
    std::vector<double> cpu;
    // Five runs, sorted, so the median is cpu[2]. A play that does not verify stops the program
    // before any load is sent.
    for (int i = 0; i < 5; ++i) {
        const double c0 = threadCpuMs();
        auto v = server::VerifyPlay(claim, dense.osu, dense.replay);
        cpu.push_back(threadCpuMs() - c0);
        if (!v) {
            std::fprintf(stderr, "the dense play does not verify: %s\n", v.error().what().c_str());
            return 1;
        }
    }
    std::sort(cpu.begin(), cpu.end());

    // Accounts.
    const std::string stamp = std::to_string(Clock::now().time_since_epoch().count() % 1000000000);
    std::vector<std::string> tokens;
    {
        Conn c(o.port);
        for (int i = 0; i < o.clients; ++i) {
            // Names join the run's stamp and the client index, such as load123456789_3, so
            // repeated runs against one server register fresh accounts.
            const std::string name = "load" + stamp + "_" + std::to_string(i);
            const nlohmann::json body{{"username", name}, {"email", name + "@load.test"}, {"password", "load password"}};
            std::string answer;
            // Any answer but 201 stops the run with the answer printed; otherwise the JSON token
            // is kept for client i.
            if (c.Send(request("POST", "/api/register", body.dump()), &answer) != 201) {
                std::fprintf(stderr, "cannot register %s: %s\n", name.c_str(), answer.c_str());
                return 1;
            }
            tokens.push_back(nlohmann::json::parse(answer)["token"]);
        }
    }

    // Short plays (ten seconds, six notes a second), 64 maps: each client's
    // first round of them are new bests.
    std::vector<Play> shortPlays;
    // Seeds differ per map, offset by 1000 times the stamp's character count.
    for (unsigned i = 0; i < 64; ++i) shortPlays.push_back(record(10, 6, 100 + i + unsigned(stamp.size()) * 1000));
    const Rate shortRate = post(o, tokens, shortPlays);
    // The dense run posts the same three-minute play over and over.
    const Rate denseRate = post(o, tokens, {dense});

    // Logins, all at once.
    std::vector<std::vector<us>> lat(std::size_t(o.logins));
    std::atomic<bool> stop{false};
    std::atomic<long> failed{0};
    std::vector<std::thread> ts;
    for (int c = 0; c < o.logins; ++c)
        ts.emplace_back([&, c] {
            Conn conn(o.port);
            // Thread c logs in as account c mod clients: with 11 logins and 16 accounts each
            // thread has its own, while with 20 logins threads 16..19 reuse accounts 0..3.
            const std::string name = "load" + stamp + "_" + std::to_string(c % o.clients);
            const std::string raw = request("POST", "/api/login", nlohmann::json{{"login", name}, {"password", "load password"}}.dump());
            while (!stop.load(std::memory_order_relaxed)) {
                const auto r0 = Clock::now();
                // Any status but 200 counts as a failure; the latency is kept either way.
                if (conn.Send(raw) != 200) ++failed;
                lat[std::size_t(c)].push_back(std::chrono::duration_cast<us>(Clock::now() - r0));
            }
        });
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    stop = true;
    for (auto& t : ts) t.join();
    std::vector<us> logins;
    for (auto& v : lat) logins.insert(logins.end(), v.begin(), v.end());

    // Latencies are printed in ms converted from µs, the dense replay size in KiB.
    std::printf(
        "{\"verify_dense_3min_cpu_ms\":%.1f,\"dense_notes\":%zu,\"dense_replay_kb\":%.0f,"
        "\"clients\":%d,\"seconds\":%g,"
        "\"verified_short_per_s\":%.0f,\"short_p99_ms\":%.1f,\"short_refused\":%ld,\"short_notes\":%zu,"
        "\"verified_dense_3min_per_s\":%.1f,\"dense_p99_ms\":%.1f,\"dense_refused\":%ld,"
        "\"logins_at_once\":%d,\"logins\":%zu,\"login_p50_ms\":%.1f,\"login_p99_ms\":%.1f,\"login_failures\":%ld}\n",
        cpu[cpu.size() / 2], dense.notes, double(dense.replay.size()) / 1024, o.clients, o.seconds,
        shortRate.perSecond, double(shortRate.p99.count()) / 1000, shortRate.other, shortPlays[0].notes,
        denseRate.perSecond, double(denseRate.p99.count()) / 1000, denseRate.other, o.logins, logins.size(),
        double(percentile(logins, 0.5).count()) / 1000, double(percentile(logins, 0.99).count()) / 1000,
        failed.load());
    // Exit 0 needs no failed login and at least one verified short submission; refused submissions
    // alone do not fail the run.
    return failed == 0 && shortRate.accepted > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Arguments are read in pairs; unknown flags and a trailing lone argument are ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--url") o.url = v;
        else if (a == "--clients") o.clients = std::atoi(v.c_str());
        else if (a == "--seconds") o.seconds = std::atof(v.c_str());
        else if (a == "--logins") o.logins = std::atoi(v.c_str());
    }
    // The port is the number after the URL's last colon: a URL ending in :8080 gives 8080. One
    // without a port finds only the scheme's colon, reads 0 and gets the usage message.
    const auto colon = o.url.rfind(':');
    if (colon != std::string::npos) o.port = std::atoi(o.url.c_str() + colon + 1);
    // Allowed: 1..256 clients, a duration above 0 and at most 60 s, 1..64 logins.
    if (o.port <= 0 || o.clients < 1 || o.clients > 256 || o.seconds <= 0 || o.seconds > 60 || o.logins < 1 ||
        o.logins > 64) {
        std::fprintf(stderr, "usage: quorvel-server-accounts-load --url http://127.0.0.1:PORT [--clients 16] "
                             "[--seconds 5] [--logins 11]\n");
        return 2;
    }
    return run(o);
}
