// What one stranger on the network can try against quorvel-server, each
// against the real program on loopback: bombs, floods, slow and idle
// connections, ranges, storage and rate abuse, a broken or stalled
// database, and a stop in the middle of it. Every loop is bounded in count
// and time. The per-address limits are told apart by source address: the
// whole of 127.0.0.0/8 is loopback.
#include <gtest/gtest.h>

#include <signal.h>
#include <sqlite3.h>
#include <zlib.h>

#include <fcntl.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <atomic>
#include <filesystem>
#include <random>
#include <thread>

#include "core/md5.h"
#include "net/multipart.h"
#include "server/honest_play.h"
#include "server_support.h"
#include "store.h"
#include "support/sanitizers.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace qv::server {
namespace {

namespace fs = std::filesystem;
namespace ts = qv::testsupport;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kMap = "0123456789abcdef0123456789abcdef";

// A limit of the contract, widened only under a sanitizer or QV_TEST_TIME_SCALE.
std::chrono::milliseconds limit(std::chrono::milliseconds d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(qv::testing::Scaled(d));
}
// Memory figures mean nothing under a sanitizer (its shadow memory, ASan's quarantine).
constexpr bool kMemoryMeasured = !qv::testing::kAddressSanitizer && !qv::testing::kThreadSanitizer;

std::string submission(const std::string& name, long score, const std::string& md5 = kMap) {
    return R"({"accuracy":97.5,"beatmap_md5":")" + md5 + R"(","combo":12,"goods":3,"misses":0,"perfects":40,"score":)" +
           std::to_string(score) + R"(,"username":")" + name + R"("})";
}

std::string uploadBody(const std::string& bytes, std::string& contentType) {
    net::MultipartBody m;
    m.AddFile("file", "Set.osz", "application/octet-stream", bytes);
    m.AddField("md5", MD5Hex(bytes));
    contentType = m.ContentType();
    return m.Finish();
}

std::string uploadRequest(const std::string& bytes) {
    std::string type;
    std::string body = uploadBody(bytes, type);
    return "POST /api/beatmaps/upload HTTP/1.1\r\nHost: t\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// A beatmap set of its own (distinct bytes per seed).
std::string beatmapSet(int seed, std::size_t padding = 0) {
    std::string pad(padding, '\0');
    std::mt19937 gen{unsigned(seed)};
    for (auto& c : pad) c = char(gen());
    return ts::MakeZip({{"map.osu", "osu file format v14\n// " + std::to_string(seed) + "\n"}, {"pad.bin", pad}},
                       /*deflate=*/false);
}

using ts::Database;

struct Server {
    qv::testing::ServerProcess proc;
    explicit Server(const std::string& db, std::vector<std::string> extra = {}) : proc(args(db, std::move(extra))) {}
    // The attacks post scores without an account.
    static std::vector<std::string> args(const std::string& db, std::vector<std::string> extra) {
        extra.insert(extra.begin(), {"--db", db, "--open-scores"});
        return extra;
    }
    int port() { return proc.Port(); }
    std::size_t peakRSS() { return ts::ResidentBytes(proc.Pid()).second; }
};

// The time one request takes on a kept-alive connection, or a minute when
// it got no answer.
std::chrono::microseconds timed(ts::KeepAlive& c, const std::string& raw, int* status = nullptr) {
    const auto t0 = Clock::now();
    auto a = c.Send(raw, 3000ms);
    if (status) *status = a.status;
    if (a.status == 0) return std::chrono::minutes(1);
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0);
}

std::chrono::microseconds p99(std::vector<std::chrono::microseconds> v) {
    if (v.empty()) return std::chrono::minutes(1);
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

// 300 MB of zeros as gzip: about 300 KB.
const std::string& gzipBomb() {
    static const std::string bomb = [] {
        z_stream z{};
        deflateInit2(&z, 9, Z_DEFLATED, 31, 9, Z_DEFAULT_STRATEGY);
        std::string in(1 << 20, '\0'), out;
        char buf[1 << 16];
        for (int i = 0; i < 300; ++i) {
            z.next_in = reinterpret_cast<Bytef*>(in.data());
            z.avail_in = uInt(in.size());
            const int flush = i == 299 ? Z_FINISH : Z_NO_FLUSH;
            do {
                z.next_out = reinterpret_cast<Bytef*>(buf);
                z.avail_out = sizeof buf;
                deflate(&z, flush);
                out.append(buf, sizeof buf - z.avail_out);
            } while (z.avail_out == 0);
        }
        deflateEnd(&z);
        return out;
    }();
    return bomb;
}

// Sends a chunked body of up to `total` bytes in 64 KiB chunks while the
// server lets it; returns the bytes it took before it answered or hung up.
std::size_t chunkedFlood(int fd, const std::string& head, std::size_t total) {
    ts::SendAll(fd, head);
    const std::string chunk(64 << 10, 'a');
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    std::size_t sent = 0;
    timeval tv{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    while (sent < total) {
        if (!ts::SendAll(fd, std::string(size) + chunk + "\r\n")) break;
        sent += chunk.size();
    }
    return sent;
}

TEST(Attack, BodiesAreRefusedBeforeTheyAreRead) {
    ts::TempDir dir("qv_atk_");
    Server s((dir / "s.sqlite").string(), {"--max-upload", "100000"});
    ASSERT_TRUE(s.proc.Started()) << s.proc.Log();
    const int port = s.port();

    // A gzip bomb is never inflated: 415 for any Content-Encoding but identity.
    const std::string& bomb = gzipBomb();
    ASSERT_LT(bomb.size(), 1u << 20);
    for (const char* enc : {"gzip", "deflate", "br", "GZIP", "identity, gzip"}) {
        auto a = ts::Exchange(port, ts::Post("/api/submit-score", bomb, std::string("Content-Encoding: ") + enc + "\r\n"));
        EXPECT_EQ(a.status, 415) << enc;
    }
    auto plain = ts::Exchange(port, ts::Post("/api/submit-score", submission("id", 1), "Content-Encoding: identity\r\n"));
    EXPECT_EQ(plain.status, 200);

    // A stated length past the route's limit: 413 before a byte of the body.
    struct {
        const char* what;
        std::string head;
        int status;
    } stated[] = {
        {"score of 60 MB", "POST /api/submit-score HTTP/1.1\r\nHost: t\r\nContent-Length: 60000000\r\n\r\n", 413},
        {"upload of 60 MB", "POST /api/beatmaps/upload HTTP/1.1\r\nHost: t\r\nContent-Type: multipart/form-data; "
                            "boundary=x\r\nContent-Length: 60000000\r\n\r\n", 413},
        {"unknown path with 60 MB", "POST /api/nothing HTTP/1.1\r\nHost: t\r\nContent-Length: 60000000\r\n\r\n", 404},
        {"ping with a body", "GET /api/ping HTTP/1.1\r\nHost: t\r\nContent-Length: 60000000\r\n\r\n", 413},
        {"length past 64 bits", "POST /api/submit-score HTTP/1.1\r\nHost: t\r\nContent-Length: 99999999999999999999999\r\n\r\n", 413},
    };
    for (const auto& c : stated) {
        const auto t0 = Clock::now();
        auto a = ts::Exchange(port, c.head, nullptr, 2000ms);
        EXPECT_EQ(a.status, c.status) << c.what;
        EXPECT_LT(Clock::now() - t0, limit(1s)) << c.what;
    }

    // A chunked body is cut off as soon as it passes the limit: far less
    // than the 100 MB on offer is taken.
    struct {
        const char* what;
        std::string head;
    } chunked[] = {
        {"score", "POST /api/submit-score HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n"},
        {"upload", "POST /api/beatmaps/upload HTTP/1.1\r\nHost: t\r\nContent-Type: multipart/form-data; boundary=x\r\n"
                   "Transfer-Encoding: chunked\r\n\r\n"},
    };
    for (const auto& c : chunked) {
        int fd = ts::ConnectTo(port);
        ASSERT_GE(fd, 0);
        const std::size_t sent = chunkedFlood(fd, c.head, 100u << 20);
        EXPECT_LT(sent, 16u << 20) << c.what;
        EXPECT_TRUE(ts::ClosedWithin(fd, limit(2000ms))) << c.what;
        ::close(fd);
    }
    auto ping = ts::Exchange(port, ts::Get("/api/ping"));
    EXPECT_EQ(ping.status, 200);
    // Nothing of it was kept in memory.
    if (kMemoryMeasured) EXPECT_LT(s.peakRSS(), 64u << 20);
    EXPECT_EQ(s.proc.Stop(), 0);
}

TEST(Attack, HeadersAreLimitedInCountAndSize) {
    ts::TempDir dir("qv_atk_");
    Server s((dir / "s.sqlite").string());
    ASSERT_TRUE(s.proc.Started()) << s.proc.Log();
    const int port = s.port();
    auto many = [](int n, std::size_t each) {
        std::string h;
        for (int i = 0; i < n; ++i) h += "X-" + std::to_string(i) + ": " + std::string(each, 'v') + "\r\n";
        return h;
    };
    struct {
        const char* what;
        std::string headers;
        bool refused;
    } cases[] = {
        {"a few", many(10, 10), false},
        {"65 small ones", many(65, 2), true},
        {"one of 100 KB", many(1, 100000), true},
        {"30 of 2 KB", many(30, 2000), true},
    };
    for (const auto& c : cases) {
        auto a = ts::Exchange(port, ts::Get("/api/ping", c.headers));
        if (c.refused) EXPECT_TRUE(a.status == 431 || a.status == 0 || a.status == 413) << c.what << ": " << a.status;
        else EXPECT_EQ(a.status, 200) << c.what;
    }
    // 300,000 headers (28 MB): refused long before they are all sent.
    int fd = ts::ConnectTo(port);
    ASSERT_GE(fd, 0);
    ts::SendAll(fd, "GET /api/ping HTTP/1.1\r\nHost: t\r\n");
    timeval tv{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::size_t sent = 0;
    const std::string block = many(1000, 80);
    for (int i = 0; i < 300 && ts::SendAll(fd, block); ++i) sent += block.size();
    EXPECT_LT(sent, 8u << 20);
    EXPECT_TRUE(ts::ClosedWithin(fd, limit(2000ms)));
    ::close(fd);
    if (kMemoryMeasured) EXPECT_LT(s.peakRSS(), 64u << 20);
    EXPECT_EQ(ts::Exchange(port, ts::Get("/api/ping")).status, 200);
}

TEST(Attack, RangesGetTheWholeAnswerOnce) {
    ts::TempDir dir("qv_atk_");
    Server s((dir / "s.sqlite").string());
    ASSERT_TRUE(s.proc.Started()) << s.proc.Log();
    const int port = s.port();
    ts::KeepAlive c(port, nullptr);
    for (int i = 0; i < 60; ++i) ASSERT_EQ(c.Send(ts::Post("/api/submit-score", submission("p" + std::to_string(i), i))).status, 200);
    auto whole = c.Send(ts::Get("/api/leaderboard/" + kMap));
    ASSERT_EQ(whole.status, 200);
    std::string ranges = "Range: bytes=0-";
    while (ranges.size() < 6000) ranges += ",0-";
    for (const std::string& r : {ranges, std::string("Range: bytes=0-1"), std::string("Range: bytes=-5")}) {
        auto a = c.Send(ts::Get("/api/leaderboard/" + kMap, r + "\r\n"));
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.body, whole.body);
        EXPECT_LT(a.bytes, whole.bytes + 200);
    }
}

TEST(Attack, KeptAliveRequestsAreAnsweredWithoutDelay) {
    ts::TempDir dir("qv_atk_");
    Server s((dir / "s.sqlite").string());
    ASSERT_TRUE(s.proc.Started()) << s.proc.Log();
    ts::KeepAlive c(s.port(), nullptr);
    ASSERT_EQ(c.Send(ts::Post("/api/submit-score", submission("a", 1))).status, 200);
    const auto t0 = Clock::now();
    for (int i = 0; i < 200; ++i) ASSERT_EQ(c.Send(ts::Get("/api/leaderboard/" + kMap)).status, 200);
    // It took 5.3 s when every answer waited on the peer's delayed ACK.
    EXPECT_LT(Clock::now() - t0, limit(1s));
}

TEST(Attack, IdleAndSlowClientsNeitherStarveNorOutstayTheirDeadline) {
    ts::TempDir dir("qv_atk_");
    Server s((dir / "s.sqlite").string(), {"--request-seconds", "2"});
    ASSERT_TRUE(s.proc.Started()) << s.proc.Log();
    const int port = s.port();
    // 50 that send one header line and wait, from two addresses.
    std::vector<int> idle;
    for (int i = 0; i < 50; ++i) {
        int fd = ts::ConnectTo(port, i % 2 ? "127.0.0.2" : "127.0.0.3");
        ASSERT_GE(fd, 0);
        ts::SendAll(fd, "GET /api/ping HTTP/1.1\r\n");
        idle.push_back(fd);
    }
    // One that keeps sending a byte every 200 ms: busy, but never done.
    int drip = ts::ConnectTo(port, "127.0.0.4");
    ASSERT_GE(drip, 0);
    std::atomic<bool> dripping{true};
    std::atomic<int> dripped{0};
    std::thread dripper([&] {
        ts::SendAll(drip, "GET /api/ping HTTP/1.1\r\n");
        for (int i = 0; i < 50 && dripping; ++i) {
            if (!ts::SendAll(drip, "X")) break;
            ++dripped;
            std::this_thread::sleep_for(200ms);
        }
    });
    // An honest player meanwhile.
    ts::KeepAlive honest(port, "127.0.0.9");
    std::vector<std::chrono::microseconds> took;
    for (int i = 0; i < 20; ++i) {
        int st = 0;
        took.push_back(timed(honest, ts::Get("/api/ping"), &st));
        EXPECT_EQ(st, 200);
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_LT(p99(took), limit(100ms));
    // Past the 2 s deadline every one of them is gone, the dripping one too.
    for (int fd : idle) EXPECT_TRUE(ts::ClosedWithin(fd, limit(3000ms)));
    EXPECT_TRUE(ts::ClosedWithin(drip, limit(3000ms)));
    dripping = false;
    dripper.join();
    EXPECT_LT(dripped.load(), 25);
    for (int fd : idle) ::close(fd);
    ::close(drip);
}

TEST(Attack, ConnectionsPerAddressAreLimited) {
    ts::TempDir dir("qv_atk_");
    Server s((dir / "s.sqlite").string(), {"--max-per-address", "8"});
    ASSERT_TRUE(s.proc.Started()) << s.proc.Log();
    const int port = s.port();
    std::vector<int> held;
    for (int i = 0; i < 8; ++i) held.push_back(ts::ConnectTo(port, "127.0.0.2"));
    std::this_thread::sleep_for(100ms);
    // The ninth from that address is dropped at once; another address is served.
    int ninth = ts::ConnectTo(port, "127.0.0.2");
    if (ninth >= 0) {
        EXPECT_TRUE(ts::ClosedWithin(ninth, limit(1000ms)));
        ::close(ninth);
    }
    EXPECT_EQ(ts::Exchange(port, ts::Get("/api/ping"), "127.0.0.3").status, 200);
    for (int fd : held) ::close(fd);
}

TEST(Attack, StopsWithinASecondWhateverTheClientsDo) {
    ts::TempDir dir("qv_atk_");
    for (int sig : {SIGTERM, SIGINT}) {
        Server s((dir / "s.sqlite").string());
        ASSERT_TRUE(s.proc.Started()) << s.proc.Log();
        const int port = s.port();
        // A slow upload in the middle of its body, idle connections, a kept-alive one.
        int slow = ts::ConnectTo(port, "127.0.0.2");
        ts::SendAll(slow, "POST /api/beatmaps/upload HTTP/1.1\r\nHost: t\r\nContent-Type: multipart/form-data; "
                          "boundary=x\r\nContent-Length: 50000\r\n\r\n--x\r\nContent-Disposition: form-data; "
                          "name=\"file\"; filename=\"a.osz\"\r\n\r\nPK");
        std::vector<int> idle;
        for (int i = 0; i < 10; ++i) idle.push_back(ts::ConnectTo(port, "127.0.0.3"));
        ts::KeepAlive kept(port, "127.0.0.4");
        ASSERT_EQ(kept.Send(ts::Get("/api/ping")).status, 200);
        std::this_thread::sleep_for(100ms);
        const auto t0 = Clock::now();
        EXPECT_EQ(s.proc.Stop(sig), 0);
        EXPECT_LT(Clock::now() - t0, limit(1s)) << (sig == SIGTERM ? "SIGTERM" : "SIGINT");
        EXPECT_NE(s.proc.Log().find("stopped"), std::string::npos);
        ::close(slow);
        for (int fd : idle) ::close(fd);
    }
    // Still opening a database that accepts and never answers (the program
    // is started by hand: it never gets to listen).
    ts::SilentListener silent;
    const std::string log = (dir / "opening.log").string();
    const std::string db = "postgresql://u@127.0.0.1:" + std::to_string(silent.Port()) + "/q";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 2);
        ::execl(qv::testing::kServerPath.c_str(), "quorvel-server", "--listen", "127.0.0.1:0", "--db", db.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    std::this_thread::sleep_for(400ms);
    const auto t0 = Clock::now();
    ::kill(pid, SIGTERM);
    int st = 0;
    ::waitpid(pid, &st, 0);
    EXPECT_LT(Clock::now() - t0, limit(1s));
    std::ifstream in(log);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("stopping on SIGTERM"), std::string::npos) << text;
}

TEST(Attack, AnUploadCostsLessMemoryThanItsSize) {
    ts::TempDir dir("qv_atk_");
    Server s((dir / "s.sqlite").string());
    ASSERT_TRUE(s.proc.Started()) << s.proc.Log();
    const std::string set = beatmapSet(1, 40u << 20);
    const std::string req = uploadRequest(set);
    ASSERT_EQ(ts::Exchange(s.port(), ts::Get("/api/ping")).status, 200);
    const std::size_t before = s.peakRSS();
    auto a = ts::Exchange(s.port(), req, nullptr, 30000ms);
    EXPECT_EQ(a.status, 201) << a.body;
    // It took four times the archive before it was streamed.
    if (kMemoryMeasured) EXPECT_LT(s.peakRSS(), before + (20u << 20));
}

// An archive goes out part by part as the connection takes it: a download
// costs the server far less memory than the archive, and one the client
// has stopped reading holds up no stop.
TEST(Attack, DownloadsAreStreamedAndHoldUpNoStop) {
    ts::TempDir dir("qv_atk_");
    Server s((dir / "s.sqlite").string());
    ASSERT_TRUE(s.proc.Started()) << s.proc.Log();
    const std::string set = beatmapSet(2, 40u << 20);
    auto up = ts::Exchange(s.port(), uploadRequest(set), nullptr, 30000ms);
    ASSERT_EQ(up.status, 201) << up.body;
    const std::string path = "/api/beatmapsets/" + std::to_string(std::atol(up.body.c_str() + up.body.find("\"id\":") + 5)) +
                             "/download";
    // The peak so far (the upload's) is forgotten.
    std::ofstream(fs::path("/proc") / std::to_string(s.proc.Pid()) / "clear_refs") << "5";
    const std::size_t before = s.peakRSS();
    auto a = ts::Exchange(s.port(), ts::Get(path), nullptr, 30000ms);
    ASSERT_EQ(a.status, 200);
    EXPECT_TRUE(a.body == set);
    if (kMemoryMeasured) {
        EXPECT_LT(s.peakRSS(), before + (20u << 20));
    }

    // Four downloads to one address at once, each holding what it has read
    // ahead: a fifth waits for one of them, another address does not.
    std::vector<int> stalled;
    for (int i = 0; i < 4; ++i) {
        stalled.push_back(ts::ConnectTo(s.port(), "127.0.0.7"));
        ts::SendAll(stalled.back(), ts::Get(path));
    }
    std::this_thread::sleep_for(300ms);
    auto fifth = ts::Exchange(s.port(), ts::Get(path), "127.0.0.7");
    EXPECT_EQ(fifth.status, 503);
    EXPECT_TRUE(fifth.Header("Retry-After"));
    // (A HEAD answer states the archive's length and sends none of it: read
    // briefly.)
    const std::string head = "HEAD " + path + " HTTP/1.1\r\nHost: t\r\n\r\n";
    EXPECT_EQ(ts::Exchange(s.port(), head, "127.0.0.8", 300ms).status, 200);
    ::close(stalled.back());
    stalled.pop_back();
    bool again = false;
    for (int i = 0; i < 40 && !again; ++i) {
        std::this_thread::sleep_for(50ms);
        again = ts::Exchange(s.port(), head, "127.0.0.7", 300ms).status == 200;
    }
    EXPECT_TRUE(again) << "a closed download gives its place back";

    // Stalled downloads hold up no stop.
    const auto t0 = Clock::now();
    EXPECT_EQ(s.proc.Stop(SIGTERM), 0);
    EXPECT_LT(Clock::now() - t0, limit(1s));
    for (int fd : stalled) ::close(fd);
}

// A submission may carry a replay and a beatmap of 4 MiB each, so its body
// may be large; the bytes held for bodies are bounded per address and in
// all, only a body that states its length may be large, and a server that
// wants a token refuses a body without one before reading it.
TEST(Attack, LargeSubmissionsAreBoundedPerAddress) {
    ts::TempDir dir("qv_atk_");
    Server s((dir / "s.sqlite").string());
    ASSERT_TRUE(s.proc.Started()) << s.proc.Log();
    const int port = s.port();
    const std::string big = "POST /api/submit-score HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
                            "Content-Length: 20000000\r\n\r\n{\"replay\":\"";
    // Two of 20 MB from one address are taken in and wait for their bytes;
    // a third is turned away at once, another address is not.
    std::vector<int> held;
    for (int i = 0; i < 2; ++i) {
        held.push_back(ts::ConnectTo(port, "127.0.0.2"));
        ts::SendAll(held.back(), big);
    }
    std::this_thread::sleep_for(200ms);
    const auto t0 = Clock::now();
    auto third = ts::Exchange(port, big, "127.0.0.2", 2000ms);
    EXPECT_EQ(third.status, 503);
    EXPECT_TRUE(third.Header("Retry-After"));
    EXPECT_LT(Clock::now() - t0, limit(1s));
    int other = ts::ConnectTo(port, "127.0.0.3");
    ts::SendAll(other, big);
    EXPECT_EQ(ts::ReadAnswer(other, 300ms).status, 0) << "taken in, waiting for its body";
    ::close(other);
    for (int fd : held) ::close(fd);

    // Without a stated length a submission is a score's size at most.
    int fd = ts::ConnectTo(port);
    const std::size_t sent = chunkedFlood(fd, "POST /api/submit-score HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n",
                                          64u << 20);
    EXPECT_LT(sent, 16u << 20);
    EXPECT_TRUE(ts::ClosedWithin(fd, limit(2000ms)));
    ::close(fd);
    EXPECT_EQ(s.proc.Stop(), 0);

    // A server that keeps only judged scores answers a body without a token
    // before a byte of it.
    qv::testing::ServerProcess strict({"--db", (dir / "strict.sqlite").string()});
    ASSERT_TRUE(strict.Started()) << strict.Log();
    const auto t1 = Clock::now();
    auto a = ts::Exchange(strict.Port(), big, nullptr, 2000ms);
    EXPECT_EQ(a.status, 401);
    EXPECT_LT(Clock::now() - t1, limit(1s));
}

// Judging is heavy; it runs on threads of its own, at a lower priority, so
// a stream of long plays to judge leaves reads quick.
TEST(Attack, JudgingLongPlaysLeavesReadsQuick) {
    ts::TempDir dir("qv_atk_");
    Server s((dir / "s.sqlite").string());
    ASSERT_TRUE(s.proc.Started()) << s.proc.Log();
    const int port = s.port();
    // About two and a half minutes of play: tens of ms of judging each.
    const auto play = ts::PlayHonestly(ts::FixtureMap(5, 400));
    ASSERT_EQ(ts::Exchange(port, ts::Post("/api/submit-score", play.Body("warmup")), nullptr, 10000ms).status, 200);

    std::atomic<bool> stop{false};
    std::atomic<int> judged{0}, busy{0};
    std::vector<std::thread> posters;
    // More at once than the threads that answer reads.
    for (int t = 0; t < 16; ++t)
        posters.emplace_back([&, t] {
            ts::KeepAlive c(port, "127.0.3.1");
            for (int i = 0; !stop; ++i) {
                const int st = c.Send(ts::Post("/api/submit-score", play.Body("p" + std::to_string(t * 1000 + i))),
                                      10000ms).status;
                judged += st == 200;
                busy += st == 503;
            }
        });
    std::this_thread::sleep_for(300ms);
    ts::KeepAlive reader(port, "127.0.0.9");
    std::vector<std::chrono::microseconds> reads;
    int failures = 0;
    const auto until = Clock::now() + 4s;
    while (Clock::now() < until) {
        int st = 0;
        reads.push_back(timed(reader, ts::Get("/api/leaderboard/" + play.md5), &st));
        failures += st != 200;
        std::this_thread::sleep_for(10ms);
    }
    stop = true;
    for (auto& t : posters) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_GT(judged.load(), 10);
    EXPECT_LT(p99(reads), limit(100ms)) << reads.size() << " reads while " << judged << " plays were judged";
    RecordProperty("read_p99_us", int(p99(reads).count()));
    RecordProperty("judged", judged.load());
}

// Cases where the database matters, on both back-ends.
class AttackDB : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        db_ = std::make_unique<Database>(GetParam());
        ASSERT_FALSE(db_->db.empty()) << "no database for " << GetParam();
    }
    std::unique_ptr<Database> db_;
};

TEST_P(AttackDB, StorageQuotaIsKept) {
    const std::string first = beatmapSet(11, 3000), second = beatmapSet(12, 3000);
    Server s(db_->db, {"--max-storage", std::to_string(first.size() + second.size() / 2)});
    ASSERT_TRUE(s.proc.Started()) << s.proc.Log();
    auto a = ts::Exchange(s.port(), uploadRequest(first));
    EXPECT_EQ(a.status, 201) << a.body;
    auto b = ts::Exchange(s.port(), uploadRequest(second));
    EXPECT_EQ(b.status, 507) << b.body;
    // Still full, and still no second archive after a restart.
    EXPECT_EQ(s.proc.Stop(), 0) << s.proc.Log();
    Server again(db_->db, {"--max-storage", std::to_string(first.size() + second.size() / 2)});
    ASSERT_TRUE(again.proc.Started());
    EXPECT_EQ(ts::Exchange(again.port(), uploadRequest(second)).status, 507);
    EXPECT_EQ(ts::Exchange(again.port(), uploadRequest(first)).status, 200);
}

TEST_P(AttackDB, SubmissionsAndUploadsAreRatedPerAddress) {
    Server s(db_->db, {"--submit-rate", "60", "--upload-rate", "60"});
    ASSERT_TRUE(s.proc.Started()) << s.proc.Log();
    const int port = s.port();
    ts::KeepAlive one(port, "127.0.0.2"), other(port, "127.0.0.3");
    int accepted = 0;
    ts::RawAnswer refused;
    for (int i = 0; i < 40; ++i) {
        auto a = one.Send(ts::Post("/api/submit-score", submission("r" + std::to_string(i), i)));
        if (a.status == 200) ++accepted;
        else if (a.status == 429) refused = a;
    }
    // The burst of 30 (a second may add one more), then 429 with a wait.
    EXPECT_GE(accepted, 30);
    EXPECT_LE(accepted, 32);
    ASSERT_EQ(refused.status, 429);
    auto wait = refused.Header("Retry-After");
    ASSERT_TRUE(wait);
    EXPECT_GE(std::stoi(*wait), 1);
    EXPECT_EQ(other.Send(ts::Post("/api/submit-score", submission("o", 1))).status, 200);
    // Reads are not rated.
    for (int i = 0; i < 50; ++i) ASSERT_EQ(one.Send(ts::Get("/api/leaderboard/" + kMap)).status, 200);

    int stored = 0, rated = 0;
    for (int i = 0; i < 7; ++i) {
        const int st = ts::Exchange(port, uploadRequest(beatmapSet(100 + i)), "127.0.0.2").status;
        stored += st == 201;
        rated += st == 429;
    }
    EXPECT_EQ(stored, 5);
    EXPECT_EQ(rated, 2);
}

TEST_P(AttackDB, ABrokenDatabaseMakesThePingFail) {
    Server s(db_->db);
    ASSERT_TRUE(s.proc.Started()) << s.proc.Log();
    const int port = s.port();
    ASSERT_EQ(ts::Exchange(port, ts::Post("/api/submit-score", submission("b", 1))).status, 200);
    ASSERT_EQ(ts::Exchange(port, ts::Get("/api/ping")).status, 200);
    ASSERT_TRUE(db_->Exec("ALTER TABLE best_scores RENAME TO damaged"));
    std::this_thread::sleep_for(300ms);  // past the ping's reuse of its last check
    auto ping = ts::Exchange(port, ts::Get("/api/ping"));
    EXPECT_EQ(ping.status, 503);
    EXPECT_TRUE(ping.Header("Retry-After"));
    EXPECT_GE(ts::Exchange(port, ts::Get("/api/leaderboard/" + kMap)).status, 500);
    EXPECT_GE(ts::Exchange(port, ts::Post("/api/submit-score", submission("b", 2))).status, 500);
    ASSERT_TRUE(db_->Exec("ALTER TABLE damaged RENAME TO best_scores"));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(ts::Exchange(port, ts::Get("/api/ping")).status, 200);
}

// While 200 slow connections, bombs, header and range floods go on, an
// honest player's pings and leaderboard reads stay quick, and the server
// stays small.
TEST_P(AttackDB, AllAtOnce) {
    Server s(db_->db, {"--max-upload", "1000000"});
    ASSERT_TRUE(s.proc.Started()) << s.proc.Log();
    const int port = s.port();
    {
        ts::KeepAlive setup(port, "127.0.0.9");
        for (int i = 0; i < 60; ++i)
            ASSERT_EQ(setup.Send(ts::Post("/api/submit-score", submission("s" + std::to_string(i), i))).status, 200);
    }
    std::atomic<bool> stop{false};
    std::vector<std::thread> attackers;
    const char* sources[] = {"127.0.1.1", "127.0.1.2", "127.0.1.3", "127.0.1.4"};
    // 200 slow connections, 50 from each of four addresses, dribbling headers
    // and opened again whenever the server drops them.
    attackers.emplace_back([&] {
        std::vector<int> fds(200, -1);
        while (!stop) {
            for (std::size_t i = 0; i < fds.size() && !stop; ++i) {
                if (fds[i] >= 0 && !ts::SendAll(fds[i], "X-a: b\r\n")) {
                    ::close(fds[i]);
                    fds[i] = -1;
                }
                if (fds[i] < 0) {
                    fds[i] = ts::ConnectTo(port, sources[i % 4]);
                    if (fds[i] >= 0) ts::SendAll(fds[i], "GET /api/ping HTTP/1.1\r\n");
                }
            }
            std::this_thread::sleep_for(100ms);
        }
        for (int fd : fds)
            if (fd >= 0) ::close(fd);
    });
    auto loop = [&](auto body) {
        attackers.emplace_back([&, body] {
            for (int i = 0; i < 10000 && !stop; ++i) body();
        });
    };
    loop([&] { ts::Exchange(port, ts::Post("/api/submit-score", gzipBomb(), "Content-Encoding: gzip\r\n"), "127.0.2.1", 1000ms); });
    loop([&] {
        int fd = ts::ConnectTo(port, "127.0.2.2");
        if (fd < 0) return;
        chunkedFlood(fd, "POST /api/beatmaps/upload HTTP/1.1\r\nHost: t\r\nContent-Type: multipart/form-data; boundary=x\r\n"
                         "Transfer-Encoding: chunked\r\n\r\n", 4u << 20);
        ::close(fd);
    });
    loop([&] {
        std::string h;
        for (int i = 0; i < 400; ++i) h += "X-" + std::to_string(i) + ": flood-flood-flood\r\n";
        ts::Exchange(port, ts::Get("/api/ping", h), "127.0.2.3", 1000ms);
    });
    loop([&] {
        std::string ranges = "Range: bytes=0-";
        while (ranges.size() < 6000) ranges += ",0-";
        ts::Exchange(port, ts::Get("/api/leaderboard/" + kMap, ranges + "\r\n"), "127.0.2.4", 1000ms);
    });

    std::this_thread::sleep_for(500ms);
    ts::KeepAlive honest(port, "127.0.0.9");
    std::vector<std::chrono::microseconds> pings, reads;
    int failures = 0;
    const auto until = Clock::now() + 6s;
    while (Clock::now() < until) {
        int st = 0;
        pings.push_back(timed(honest, ts::Get("/api/ping"), &st));
        failures += st != 200;
        reads.push_back(timed(honest, ts::Get("/api/leaderboard/" + kMap), &st));
        failures += st != 200;
        std::this_thread::sleep_for(10ms);
    }
    const std::size_t peak = s.peakRSS();
    stop = true;
    for (auto& t : attackers) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_LT(p99(pings), limit(100ms)) << pings.size() << " pings";
    EXPECT_LT(p99(reads), limit(100ms)) << reads.size() << " reads";
    if (kMemoryMeasured) EXPECT_LT(peak, 256u << 20);
    RecordProperty("ping_p99_us", int(p99(pings).count()));
    RecordProperty("read_p99_us", int(p99(reads).count()));
    RecordProperty("peak_rss_mb", int(peak >> 20));
}

INSTANTIATE_TEST_SUITE_P(Attack, AttackDB, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// A database that stops answering: 503 soon, the threads that serve HTTP
// never wait on it, and a stop is still quick.
TEST(Attack, AStalledDatabaseGives503Quickly) {
    Database own("postgresql");
    ASSERT_FALSE(own.db.empty());
    const std::string dir = ts::PostgresSocketDir(ts::PostgresURL());
    ts::StallingRelay relay(dir + "/.s.PGSQL.5432");
    const std::string url = "postgresql://postgres@127.0.0.1:" + std::to_string(relay.Port()) + "/" + own.pgName;
    Server s(url);
    ASSERT_TRUE(s.proc.Started()) << s.proc.Log();
    const int port = s.port();
    ASSERT_EQ(ts::Exchange(port, ts::Post("/api/submit-score", submission("st", 1))).status, 200);
    relay.Stall(true);
    std::this_thread::sleep_for(300ms);
    // Reads pile up on the stalled database...
    std::vector<std::thread> readers;
    std::atomic<int> unavailable{0};
    for (int i = 0; i < 24; ++i)
        readers.emplace_back([&] {
            auto a = ts::Exchange(port, ts::Get("/api/leaderboard/" + kMap), "127.0.0.5", 8000ms);
            if (a.status == 503) ++unavailable;
        });
    // ...while what needs no database is answered at once,
    std::this_thread::sleep_for(200ms);
    const auto t0 = Clock::now();
    EXPECT_EQ(ts::Exchange(port, ts::Get("/api/nothing"), "127.0.0.6").status, 404);
    EXPECT_LT(Clock::now() - t0, limit(100ms));
    // and the ping says the database is gone within the game's 3 s.
    const auto t1 = Clock::now();
    EXPECT_EQ(ts::Exchange(port, ts::Get("/api/ping"), "127.0.0.6", 5000ms).status, 503);
    EXPECT_LT(Clock::now() - t1, limit(3s));
    for (auto& t : readers) t.join();
    EXPECT_EQ(unavailable.load(), 24);
    // It comes back with the database.
    relay.Stall(false);
    bool back = false;
    for (int i = 0; i < 30 && !back; ++i) {
        std::this_thread::sleep_for(200ms);
        back = ts::Exchange(port, ts::Get("/api/ping"), "127.0.0.6").status == 200;
    }
    EXPECT_TRUE(back);
    // Stalled again with requests waiting on it, a stop still takes under a second.
    relay.Stall(true);
    std::thread waiting([&] { ts::Exchange(port, ts::Get("/api/leaderboard/" + kMap), "127.0.0.5", 5000ms); });
    std::this_thread::sleep_for(200ms);
    const auto t2 = Clock::now();
    EXPECT_EQ(s.proc.Stop(SIGTERM), 0);
    EXPECT_LT(Clock::now() - t2, limit(1s));
    waiting.join();
}

// The SQLite file held by another process's write lock: submissions give
// up with 503 within their deadline, reads go on.
TEST(Attack, ALockedSQLiteFileGives503Quickly) {
    Database own("sqlite");
    Server s(own.db);
    ASSERT_TRUE(s.proc.Started()) << s.proc.Log();
    const int port = s.port();
    ASSERT_EQ(ts::Exchange(port, ts::Post("/api/submit-score", submission("lk", 1))).status, 200);
    sqlite3* h = nullptr;
    ASSERT_EQ(sqlite3_open(own.db.c_str(), &h), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto t0 = Clock::now();
    auto a = ts::Exchange(port, ts::Post("/api/submit-score", submission("lk", 2)), nullptr, 8000ms);
    EXPECT_EQ(a.status, 503);
    EXPECT_TRUE(a.Header("Retry-After"));
    EXPECT_LT(Clock::now() - t0, limit(3s));
    EXPECT_EQ(ts::Exchange(port, ts::Get("/api/leaderboard/" + kMap)).status, 200);
    EXPECT_EQ(ts::Exchange(port, ts::Get("/api/ping")).status, 200);
    sqlite3_exec(h, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(h);
    EXPECT_EQ(ts::Exchange(port, ts::Post("/api/submit-score", submission("lk", 3))).status, 200);
}

}  // namespace
}  // namespace qv::server
