// Load for quorvel-server running as its own process on loopback (a
// program, not a Google Benchmark). Raw HTTP/1.1 over kept-alive sockets, so
// that the client costs as little as possible of the machine it shares.
//
//   quorvel-server-load --url URL --db DB --pid PID [--clients 64] [--seconds 5]
//                       [--big-map 300000] [--uploads 8] [--upload-mb 60]
//
// Prints one JSON object:
//   - leaderboard reads per second and their p50/p99 with --clients kept-alive clients;
//   - submissions per second (every one a new player, so every one is stored) and p99;
//   - a map holding --big-map players: the time of one leaderboard read (p50, p99 of 200);
//   - the server's peak resident memory while --uploads archives of --upload-mb MB
//     arrive at once (from four source addresses, within the per-address limit).
// The big map is filled through the store directly (the read is what is
// measured, not the hour of submissions it would take).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/md5.h"
#include "net/multipart.h"
#include "raw_conn.h"
#include "store.h"

namespace {

using namespace qv;
using Clock = std::chrono::steady_clock;
using us = std::chrono::microseconds;

// port is never given on its own: main takes it from the digits after the last colon of url. pid
// names the server process whose memory is read.
struct Options {
    std::string url, db;
    int pid = 0, port = 0;
    int clients = 64;
    double seconds = 5;
    long bigMap = 300000;
    int uploads = 8;
    int uploadMB = 60;
};

using benchserver::Conn;

std::string get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: b\r\n\r\n"; }
std::string post(const std::string& path, const std::string& type, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: b\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// name and md5 go into the JSON unescaped, so they must hold no quote or backslash; the callers
// pass hex digests and names of letters, digits and underscores.
std::string submission(const std::string& md5, const std::string& name, long score) {
    return post("/api/submit-score", "application/json",
                R"({"accuracy":96.5,"beatmap_md5":")" + md5 + R"(","combo":80,"goods":5,"misses":1,"perfects":100,"score":)" +
                    std::to_string(score) + R"(,"username":")" + name + R"("})");
}

// perSecond counts only answers with status 200, while p50 and p99 cover every request, failed
// ones included.
struct Figures {
    double perSecond = 0;
    long failures = 0;
    us p50{0}, p99{0};
};

// Sorts v in place and takes index floor(size × p), held to the last element: with 200 samples, p
// 0.99 picks index 198 and p 0.5 picks index 100. An empty vector gives 0.
us percentile(std::vector<us>& v, double p) {
    if (v.empty()) return us(0);
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, std::size_t(double(v.size()) * p))];
}

// Every client sends request(c, i) until the time is up.
template <class F>
Figures timed(const Options& o, int clients, F request) {
    std::atomic<bool> stop{false};
    std::atomic<long> failed{0};
    // Each client has its own latency vector, so threads push without locks; the vectors are
    // merged only after every thread is joined.
    std::vector<std::vector<us>> lat(static_cast<std::size_t>(clients));
    std::vector<std::thread> ts;
    const auto t0 = Clock::now();
    for (int c = 0; c < clients; ++c) {
        ts.emplace_back([&, c] {
            Conn conn(o.port);
            auto& mine = lat[std::size_t(c)];
            mine.reserve(100000);
            for (long i = 0; !stop.load(std::memory_order_relaxed); ++i) {
                const std::string raw = request(c, i);
                // The clock starts after the request text is built, so only the round trip is
                // timed.
                const auto r0 = Clock::now();
                const int st = conn.Send(raw);
                mine.push_back(std::chrono::duration_cast<us>(Clock::now() - r0));
                if (st != 200) ++failed;
            }
        });
    }
    // Clients check stop between requests, so each one finishes the request in flight. secs below
    // is taken after the joins, so it includes that tail and thread start-up.
    std::this_thread::sleep_for(std::chrono::duration<double>(o.seconds));
    stop = true;
    for (auto& t : ts) t.join();
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::vector<us> all;
    for (auto& v : lat) all.insert(all.end(), v.begin(), v.end());
    Figures f;
    f.failures = failed;
    f.perSecond = double(all.size() - std::size_t(f.failures)) / secs;
    f.p50 = percentile(all, 0.5);
    f.p99 = percentile(all, 0.99);
    return f;
}

std::size_t peakRSS(int pid) {
    // VmHWM is the high-water mark of resident memory in kB over the process's whole life, so the
    // result never falls; 0 means the file or field could not be read.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}

// A stored (not deflated) beatmap set of about `bytes`, distinct per seed.
std::string beatmapSet(int seed, std::size_t bytes) {
    // Random bytes keep the archive from compressing. When bytes is not a multiple of 8, the last
    // few bytes stay zero.
    std::string pad(bytes, '\0');
    std::mt19937_64 rng(std::uint64_t(seed) * 7919);
    for (std::size_t i = 0; i + 8 <= pad.size(); i += 8) {
        const std::uint64_t v = rng();
        std::memcpy(&pad[i], &v, 8);
    }
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("qv_load_" + std::to_string(::getpid()) + "_" + std::to_string(seed) + ".zip")).string();
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    const std::string osu = "osu file format v14\n// " + std::to_string(seed) + "\n";
    // zip_source_buffer with freep 0 neither copies nor frees, so osu and pad must stay alive
    // until zip_close writes the file; both live to the end of this function.
    zip_int64_t i = zip_file_add(z, "map.osu", zip_source_buffer(z, osu.data(), osu.size(), 0), 0);
    zip_set_file_compression(z, zip_uint64_t(i), ZIP_CM_STORE, 0);
    i = zip_file_add(z, "audio.bin", zip_source_buffer(z, pad.data(), pad.size(), 0), 0);
    zip_set_file_compression(z, zip_uint64_t(i), ZIP_CM_STORE, 0);
    zip_close(z);
    // The archive is read back whole and the temporary file is removed, so only the bytes travel
    // on.
    std::ifstream in(path, std::ios::binary);
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return out;
}

int run(const Options& o) {
    auto store = server::OpenStore(o.db);
    if (!store) {
        std::fprintf(stderr, "cannot open the database: %s\n", store.error().what().c_str());
        return 1;
    }
    // The stamp makes the three beatmap hashes new on every run, so scores left in the database by
    // earlier runs never join these leaderboards.
    const auto stamp = std::to_string(Clock::now().time_since_epoch().count());
    const std::string readMap = MD5Hex("read " + stamp), writeMap = MD5Hex("write " + stamp),
                      bigMap = MD5Hex("big " + stamp);

    // A leaderboard worth reading: 300 plays by 120 players.
    {
        Conn setup(o.port);
        // Names repeat every 120, so players p0 to p59 play three times and p60 to p119 play
        // twice. Any answer other than 200 ends the run with status 1.
        for (long i = 0; i < 300; ++i)
            if (setup.Send(submission(readMap, "p" + std::to_string(i % 120), 1000 + i)) != 200) {
                std::fprintf(stderr, "set-up submission failed\n");
                return 1;
            }
    }
    const std::string readReq = get("/api/leaderboard/" + readMap);
    auto reads = timed(o, o.clients, [&](int, long) { return readReq; });
    // Sixteen writers each build a player name from their client number and loop index, so no two
    // submissions share a player.
    auto writes = timed(o, 16, [&](int c, long i) {
        return submission(writeMap, "w" + std::to_string(c) + "_" + std::to_string(i), 1000 + i);
    });

    // The big map: players 0..N-1 with distinct scores, through the store.
    const auto f0 = Clock::now();
    std::atomic<long> next{0}, fillFailed{0};
    std::vector<std::thread> fill;
    for (int t = 0; t < 4; ++t)
        fill.emplace_back([&] {
            // fetch_add hands each index below bigMap to exactly one of the four threads.
            for (long i; (i = next.fetch_add(1)) < o.bigMap;) {
                // Scores are 100000 plus i·7919 modulo 1000003, distinct for every i below
                // 1000003: i = 1 gives 107919 and i = 200 gives 683797.
                server::Score s{bigMap, "n" + std::to_string(i), 100000 + (i * 7919) % 1000003, 100, 5, 1, 80, 95.5};
                if (!(*store)->AddScore(s)) ++fillFailed;
            }
        });
    for (auto& t : fill) t.join();
    const double fillSecs = std::chrono::duration<double>(Clock::now() - f0).count();
    std::vector<us> big;
    {
        Conn one(o.port);
        const std::string req = get("/api/leaderboard/" + bigMap);
        // The first read is not timed, so connecting is kept out of the 200 timings.
        one.Send(req);
        for (int i = 0; i < 200; ++i) {
            const auto r0 = Clock::now();
            // Failed big-map reads add to fillFailed, so big_map_failures counts them together
            // with failed store writes.
            if (one.Send(req) != 200) ++fillFailed;
            big.push_back(std::chrono::duration_cast<us>(Clock::now() - r0));
        }
    }
    const us bigP50 = percentile(big, 0.5), bigP99 = percentile(big, 0.99);

    // Uploads at once: the peak resident memory of the server around them.
    std::vector<std::string> requests;
    for (int i = 0; i < o.uploads; ++i) {
        // Seeds differ by i within a run, so every archive and its md5 differ. Sizes use decimal
        // megabytes: 60 gives 60,000,000 bytes of padding.
        const std::string set = beatmapSet(int(Clock::now().time_since_epoch().count() % 100000) + i,
                                           std::size_t(o.uploadMB) * 1000000);
        net::MultipartBody m;
        m.AddFile("file", "Big Set " + std::to_string(i) + ".osz", "application/octet-stream", set);
        m.AddField("md5", MD5Hex(set));
        requests.push_back(post("/api/beatmaps/upload", m.ContentType(), m.Finish()));
    }
    // This is taken after the read and write phases, so it holds the server's peak so far, and the
    // later reading shows what the uploads add.
    const std::size_t rssBefore = peakRSS(o.pid);
    std::atomic<int> stored{0};
    const auto u0 = Clock::now();
    std::vector<std::thread> up;
    for (int i = 0; i < o.uploads; ++i)
        up.emplace_back([&, i] {
            Conn c(o.port, "127.0.0." + std::to_string(11 + i % 4));
            // Only 201 counts as stored; any other status or a lost connection does not.
            if (c.Send(requests[std::size_t(i)]) == 201) ++stored;
        });
    for (auto& t : up) t.join();
    const double uploadSecs = std::chrono::duration<double>(Clock::now() - u0).count();
    const std::size_t rssPeak = peakRSS(o.pid);

    std::printf(
        "{\"backend\":\"%s\",\"clients\":%d,\"seconds\":%g,"
        "\"leaderboard_reads_per_s\":%.0f,\"read_p50_ms\":%.2f,\"read_p99_ms\":%.2f,\"read_failures\":%ld,"
        "\"submissions_per_s\":%.0f,\"submission_p99_ms\":%.2f,\"submission_failures\":%ld,"
        "\"big_map_players\":%ld,\"big_map_fill_s\":%.1f,\"big_map_read_p50_ms\":%.3f,\"big_map_read_p99_ms\":%.3f,"
        "\"big_map_failures\":%ld,\"uploads\":%d,\"upload_mb\":%d,\"uploads_stored\":%d,\"uploads_s\":%.1f,"
        "\"server_peak_rss_mb_before_uploads\":%.0f,\"server_peak_rss_mb_during_uploads\":%.0f}\n",
        std::string((*store)->Kind()).c_str(), o.clients, o.seconds, reads.perSecond,
        double(reads.p50.count()) / 1000, double(reads.p99.count()) / 1000, reads.failures, writes.perSecond,
        double(writes.p99.count()) / 1000, writes.failures, o.bigMap, fillSecs, double(bigP50.count()) / 1000,
        double(bigP99.count()) / 1000, fillFailed.load(), o.uploads, o.uploadMB, stored.load(), uploadSecs,
        double(rssBefore) / 1e6, double(rssPeak) / 1e6);
    // The exit status is 1 when any phase failed or any upload was not stored, even though the
    // JSON is still printed.
    return reads.failures == 0 && writes.failures == 0 && fillFailed == 0 && stored == o.uploads ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    // Flags are read in pairs. Unknown ones are skipped along with their value, a trailing flag
    // without a value is ignored, and a number from_chars cannot parse leaves the default in
    // place.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string_view a = argv[i], v = argv[i + 1];
        auto num = [&](auto& out) { std::from_chars(v.data(), v.data() + v.size(), out); };
        if (a == "--url") o.url = std::string(v);
        else if (a == "--db") o.db = std::string(v);
        else if (a == "--pid") num(o.pid);
        else if (a == "--clients") num(o.clients);
        else if (a == "--seconds") o.seconds = std::stod(std::string(v));
        else if (a == "--big-map") num(o.bigMap);
        else if (a == "--uploads") num(o.uploads);
        else if (a == "--upload-mb") num(o.uploadMB);
    }
    const auto colon = o.url.rfind(':');
    if (colon != std::string::npos) o.port = std::atoi(o.url.c_str() + colon + 1);
    // The upper limits keep each timed phase to a minute and the uploads to 16 of at most 64 MB
    // each.
    if (o.url.empty() || o.db.empty() || o.port <= 0 || o.pid <= 0 || o.clients < 1 || o.seconds <= 0 ||
        o.seconds > 60 || o.uploads < 0 || o.uploads > 16 || o.uploadMB < 1 || o.uploadMB > 64) {
        std::fprintf(stderr, "usage: quorvel-server-load --url http://127.0.0.1:PORT --db DB --pid PID [--clients 64] "
                             "[--seconds 5] [--big-map 300000] [--uploads 8] [--upload-mb 60]\n");
        return 2;
    }
    return run(o);
}
