// quorvel-server as a program: its endpoints over HTTP, its log, and how it
// copes with bad, big, slow and many clients, and with being stopped.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <thread>

#include "core/md5.h"
#include "net/game_server.h"
#include "net/http.h"
#include "net/multipart.h"
#include "server_support.h"
#include "store.h"
#include "support/server_process.h"
#include "support/temp_dir.h"

namespace qv::server {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh temporary folder per server or certificate, with names starting "qv_srv_".
struct Dir : testsupport::TempDir {
    Dir() : TempDir("qv_srv_") {}
};

// One server process backed by its own SQLite file in its own folder. Members initialise in
// declaration order, and db is built from dir while proc's initialiser reads db, so this order
// must stay.
struct Running {
    Dir dir;
    std::string db = (dir.path / "s.sqlite").string();
    qv::testing::ServerProcess proc;
    net::Client http;
    explicit Running(std::vector<std::string> extra = {}) : proc(withDB(extra, db)) {}

    // Scores without accounts, as before there were any.
    static std::vector<std::string> withDB(std::vector<std::string> extra, const std::string& db) {
        // The database and open-scores options go first, so a test's extra options follow them.
        extra.insert(extra.begin(), {"--db", db, "--open-scores"});
        return extra;
    }
    std::string url(const std::string& path) { return proc.URL() + path; }
    int port() { return std::stoi(proc.URL().substr(proc.URL().rfind(':') + 1)); }
};

// A valid score with no replay: accuracy within 0 to 100, a lowercase 32-hex-digit md5 and a
// non-empty username.
const std::string kGood =
    R"({"accuracy":97.5,"beatmap_md5":"0123456789abcdef0123456789abcdef","combo":12,"goods":3,)"
    R"("misses":0,"perfects":40,"score":123456,"username":"alice"})";

// Sends raw bytes on a new connection and shuts the write side so the server sees end of input. It
// then reads until close or a 5-second receive timeout, returning an empty string if the
// connection fails.
std::string exchange(int port, const std::string& raw) {
    int fd = testsupport::ConnectTo(port);
    if (fd < 0) return {};
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::send(fd, raw.data(), raw.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string out;
    char buf[4096];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, std::size_t(n));
    ::close(fd);
    return out;
}

TEST(Program, BadSubmissionsAreRefusedAndNotStored) {
    Running s;
    ASSERT_TRUE(s.proc.Started()) << s.proc.Log();
    // Every body is refused with a JSON error and stored nothing: empty, an empty object, an
    // array, non-JSON, truncated JSON, accuracy 101, an empty username, uppercase hex in the md5,
    // and a negative score.
    const std::string bodies[] = {
        "", "{}", "[]", "not json", kGood.substr(0, 50),
        std::string(kGood).replace(kGood.find("97.5"), 4, "101"),
        std::string(kGood).replace(kGood.find("\"alice\""), 7, "\"\""),
        std::string(kGood).replace(kGood.find("0123456789abcdef0123"), 4, "ABCD"),
        std::string(kGood).replace(kGood.find("123456"), 6, "-5"),
    };
    for (const auto& b : bodies) {
        auto r = s.http.Post(s.url("/api/submit-score"), "application/json", b);
        ASSERT_TRUE(r) << r.error().what();
        EXPECT_EQ(r->Status, 400) << b;
        EXPECT_TRUE(r->Body.starts_with("{\"error\":\"")) << r->Body;
        EXPECT_EQ(r->HeaderValue("Content-Type"), "application/json");
    }
    // A body far larger than any score.
    auto big = s.http.Post(s.url("/api/submit-score"), "application/json", std::string(100000, ' ') + kGood);
    ASSERT_TRUE(big);
    // A body of 100,000 spaces followed by a valid score still gets 413, so size is judged before
    // content.
    EXPECT_EQ(big->Status, 413);

    auto board = s.http.Get(s.url("/api/leaderboard/0123456789abcdef0123456789abcdef"));
    ASSERT_TRUE(board);
    EXPECT_EQ(board->Body, "[]");
    auto good = s.http.Post(s.url("/api/submit-score"), "application/json", kGood);
    ASSERT_TRUE(good);
    EXPECT_EQ(good->Status, 200);
    board = s.http.Get(s.url("/api/leaderboard/0123456789abcdef0123456789abcdef"));
    // With no replay, replay_id is null and the score is unverified.
    EXPECT_EQ(board->Body, R"([{"username":"alice","score":123456,"accuracy":97.5,"combo":12,"replay_id":null,"verified":false}])");
    EXPECT_EQ(s.proc.Stop(), 0);
    // The store is opened only after the process has stopped.
    auto st = OpenStore(s.db);
    ASSERT_TRUE(st);
    // Exactly one score exists, so none of the refused bodies was counted, and no archive bytes
    // were stored.
    EXPECT_EQ(*(*st)->CountScores("0123456789abcdef0123456789abcdef"), 1);
    EXPECT_EQ(*(*st)->StoredBytes(), 0u);
}

TEST(Program, LeaderboardKeyMustBeAHash) {
    Running s;
    ASSERT_TRUE(s.proc.Started());
    // Keys with uppercase hex, too short, empty, or 33 characters long are all refused.
    for (const char* key : {"0123456789ABCDEF0123456789abcdef", "abc", "", "0123456789abcdef0123456789abcdef0"}) {
        auto r = s.http.Get(s.url("/api/leaderboard/") + key);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->Status, 400) << key;
    }
    auto unknown = s.http.Get(s.url("/api/nothing-here"));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->Status, 404);
    // Unknown paths also answer with a JSON error body.
    EXPECT_EQ(unknown->Body, R"({"error":"Not Found"})");
}

// The upload request exactly as the game builds it, with the md5 field given.
Result<net::Response> upload(Running& s, const std::string& bytes, const std::string& md5,
                                  const std::string& uploader = "") {
    // The file goes in a "file" part with the given md5 beside it; an uploader field is added only
    // when non-empty.
    net::MultipartBody m;
    m.AddFile("file", "My Set.osz", "application/octet-stream", bytes);
    m.AddField("md5", md5);
    if (!uploader.empty()) m.AddField("uploader", uploader);
    const std::string type = m.ContentType();
    return s.http.Post(s.url("/api/beatmaps/upload"), type, m.Finish());
}

TEST(Program, UploadIsCheckedAndStoredOnce) {
    Running s({"--max-upload", "4096"});
    ASSERT_TRUE(s.proc.Started());
    // The entry "Set/../a.osu" resolves to a.osu at the set's top, so this archive is accepted.
    const std::string bytes = testsupport::MakeZip({{"Set/../a.osu", "osu file format v14\n"}, {"bg.jpg", "jpeg"}});
    const std::string md5 = MD5Hex(bytes);
    ASSERT_LT(bytes.size(), 4096u);

    // An md5 field that does not match the bytes is refused before anything is stored.
    auto wrong = upload(s, bytes, MD5Hex("something else"));
    ASSERT_TRUE(wrong);
    EXPECT_EQ(wrong->Status, 400);
    EXPECT_NE(wrong->Body.find("does not match"), std::string::npos);
    auto first = upload(s, bytes, md5, "alice");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Status, 201) << first->Body;
    auto again = upload(s, bytes, md5);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Status, 200);
    // Id 1 because this is the first set in a fresh database; stored:false marks a repeat.
    EXPECT_EQ(again->Body, "{\"ok\":true,\"id\":1,\"md5\":\"" + md5 + "\",\"stored\":false}");

    const std::string big(5000, 'z');
    // 5000 bytes exceeds the 4096-byte limit.
    auto tooBig = upload(s, big, MD5Hex(big));
    ASSERT_TRUE(tooBig);
    EXPECT_EQ(tooBig->Status, 413);
    auto huge = upload(s, std::string(200000, 'y'), MD5Hex(std::string(200000, 'y')));
    // The server may hang up before the 200,000 bytes are sent, so the status is checked only when
    // a reply arrives.
    if (huge) {
        EXPECT_EQ(huge->Status, 413);  // or it hangs up before reading it all
    }
    auto notMultipart = s.http.Post(s.url("/api/beatmaps/upload"), "application/octet-stream", bytes);
    ASSERT_TRUE(notMultipart);
    EXPECT_EQ(notMultipart->Status, 400);

    EXPECT_EQ(s.proc.Stop(), 0);
    auto st = OpenStore(s.db);
    ASSERT_TRUE(st);
    auto data = (*st)->BeatmapData(md5);
    ASSERT_TRUE(data && data->has_value());
    EXPECT_EQ(**data, bytes);
    EXPECT_FALSE((*st)->BeatmapData(MD5Hex("something else"))->has_value());
    EXPECT_FALSE((*st)->BeatmapData(MD5Hex(big))->has_value());
}

// Only an archive that the game's own import takes, with a difficulty in
// it, is kept.
TEST(Program, UploadsThatAreNotBeatmapSetsAreRefused) {
    Running s;
    ASSERT_TRUE(s.proc.Started());
    const std::string osu = "osu file format v14\n";
    struct {
        const char* what;
        std::string bytes;
        int status;
    } cases[] = {
        {"not a ZIP", std::string(3000, 'x'), 400},
        {"a ZIP cut short", testsupport::MakeZip({{"a.osu", osu}, {"b.bin", std::string(20000, 'q')}}, false).substr(0, 4000), 400},
        {"no .osu at all", testsupport::MakeZip({{"song.mp3", "mp3"}, {"bg.png", "png"}}), 400},
        {"an .osu only in a subfolder", testsupport::MakeZip({{"sub/a.osu", osu}}), 400},
        {"an .osu only outside the set", testsupport::MakeZip({{"../a.osu", osu}}), 400},
        {"the extension in capitals", testsupport::MakeZip({{"A.OSU", osu}}), 400},
        {"a set", testsupport::MakeZip({{"a.osu", osu}, {"song.mp3", "mp3"}}), 201},
        {"a stored (not deflated) set", testsupport::MakeZip({{"b.osu", osu + "x"}}, false), 201},
    };
    for (const auto& c : cases) {
        auto r = upload(s, c.bytes, MD5Hex(c.bytes));
        ASSERT_TRUE(r) << c.what;
        EXPECT_EQ(r->Status, c.status) << c.what << ": " << r->Body;
    }
    EXPECT_EQ(s.proc.Stop(), 0);
    auto st = OpenStore(s.db);
    ASSERT_TRUE(st);
    // An archive is stored exactly when its upload got 201.
    for (const auto& c : cases)
        EXPECT_EQ((*st)->BeatmapData(MD5Hex(c.bytes))->has_value(), c.status == 201) << c.what;
}

TEST(Program, SurvivesMalformedSlowAndManyClients) {
    Running s;
    ASSERT_TRUE(s.proc.Started());
    const int port = s.port();
    // Garbage, a broken request line, a lying Content-Length, binary noise.
    for (const std::string& raw : {std::string("HELLO\r\n\r\n"), std::string("GET\r\n\r\n"),
                                  std::string("POST /api/submit-score HTTP/1.1\r\nContent-Length: 99999\r\n\r\n{"),
                                  std::string("\x00\xff\x13\x37", 4), std::string(70000, 'A')}) {
        // Replies are ignored; what matters is that the server keeps serving. The lying request
        // promises 99,999 bytes but sends one before closing, and 70,000 'A's never end a line.
        exchange(port, raw);
    }
    // A client that connects and says nothing holds no one else up.
    int idle = testsupport::ConnectTo(port);
    // This connection stays open and silent through all of the load below.
    ASSERT_GE(idle, 0);
    std::atomic<int> good{0};
    std::vector<std::thread> ts;
    // Eight threads of ten submissions each make 80; all must succeed while the idle connection is
    // held.
    for (int t = 0; t < 8; ++t) {
        ts.emplace_back([&] {
            net::Client c;
            for (int i = 0; i < 10; ++i) {
                auto r = c.Post(s.url("/api/submit-score"), "application/json", kGood);
                if (r && r->Status == 200) ++good;
            }
        });
    }
    for (auto& t : ts) t.join();
    ::close(idle);
    EXPECT_EQ(good, 80);
    auto ping = s.http.Get(s.url("/api/ping"));
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->Status, 200);
    // SIGINT must give exit status 0 and name the signal in the log.
    EXPECT_EQ(s.proc.Stop(SIGINT), 0);
    EXPECT_NE(s.proc.Log().find("stopping on SIGINT"), std::string::npos);
}

TEST(Program, OneLogLinePerRequestAndACleanStop) {
    Running s;
    ASSERT_TRUE(s.proc.Started());
    s.http.Get(s.url("/api/ping"));
    // "%0A" decodes to a line break in the path; the log must show it escaped as "\x0a" so one
    // request stays one line.
    s.http.Get(s.url("/api/leaderboard/bad%0Akey"));
    EXPECT_EQ(s.proc.Stop(SIGTERM), 0);
    const std::string log = s.proc.Log();
    // Each log line is a date and time, then the method, path, status and duration in
    // microseconds.
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d GET /api/ping 200 \d+us\n)"))) << log;
    // The decoded line break is shown, not written.
    EXPECT_NE(log.find("GET /api/leaderboard/bad\\x0akey 400 "), std::string::npos) << log;
    EXPECT_NE(log.find("stopping on SIGTERM"), std::string::npos);
    EXPECT_NE(log.find("stopped"), std::string::npos);
}

TEST(Program, RefusesBadArgumentsAndUnusableDatabases) {
    Dir d;
    // Each case must fail to start, exit non-zero and log the expected text, and must never log
    // the password given in the database URL. 18446744073709551615 is 2^64 − 1, and 2147483649 is
    // 2^31 + 1; both lie beyond the accepted upload limit.
    struct {
        std::vector<std::string> args;
        const char* want;
    } cases[] = {
        {{"--bogus", "1"}, "unknown option"},
        {{"--threads", "0"}, "--threads"},
        {{"--db", (d.path / "missing" / "x.sqlite").string()}, "cannot open the database"},
        {{"--db", "postgresql://u:hunter2@/q?host=/nonexistent-folder"}, "cannot open the database"},
        // The scheme in capitals is PostgreSQL all the same, not a file name to create.
        {{"--db", "POSTGRESQL://u:hunter2@/q?host=/nonexistent-folder"}, "cannot open the database POSTGRESQL://u:***@"},
        {{"--db", "postgres:///q?host=/nonexistent-folder&Password=hunter2"}, "cannot open the database"},
        // 2^64 - 1 must not wrap around to a small limit once framing is added.
        {{"--max-upload", "18446744073709551615"}, "--max-upload: expected 1 to"},
        {{"--max-upload", "2147483649"}, "--max-upload: expected 1 to"},
        {{"--max-upload", "0"}, "--max-upload"},
        {{"--tls-cert", "/nonexistent/cert.pem"}, "--tls-cert and --tls-key go together"},
        {{"--tls-cert", "/nonexistent/cert.pem", "--tls-key", "/nonexistent/key.pem"}, "TLS: cannot read"},
    };
    for (const auto& c : cases) {
        qv::testing::ServerProcess p(c.args);
        EXPECT_FALSE(p.Started());
        EXPECT_NE(p.Stop(), 0);
        EXPECT_NE(p.Log().find(c.want), std::string::npos) << p.Log();
        EXPECT_EQ(p.Log().find("hunter2"), std::string::npos) << p.Log();
    }
    // The uppercase scheme must not have been taken as a relative file to create.
    EXPECT_FALSE(fs::exists("POSTGRESQL:"));
}

}  // namespace
}  // namespace qv::server

namespace qv::server {
namespace {

// A self-signed certificate for 127.0.0.1 made for the test.
struct TestCertificate {
    Dir dir;
    std::string cert = (dir.path / "cert.pem").string(), key = (dir.path / "key.pem").string();
    bool made = false;
    TestCertificate() {
        const std::string cmd = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout '" +
                                key + "' -out '" + cert + "' -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 "
                                "-days 2 >/dev/null 2>&1";
        made = std::system(cmd.c_str()) == 0;
    }
};

TEST(Program, ServesHTTPSWithTheCertificateChecked) {
    TestCertificate tls;
    ASSERT_TRUE(tls.made) << "openssl could not make a certificate";
    Running s({"--tls-cert", tls.cert, "--tls-key", tls.key});
    ASSERT_TRUE(s.proc.Started()) << s.proc.Log();
    ASSERT_TRUE(s.proc.URL().starts_with("https://")) << s.proc.URL();

    // Unknown authority: refused by the client, whatever the server says.
    auto unchecked = s.http.Get(s.url("/api/ping"));
    ASSERT_FALSE(unchecked);
    // With the authority known, the game's own client speaks to it as over HTTP.
    net::ClientOptions o = net::GameServerClientOptions();
    o.CAFile = tls.cert;
    net::Client trusted(o);
    auto ping = trusted.Get(s.url("/api/ping"));
    ASSERT_TRUE(ping) << ping.error().what();
    EXPECT_EQ(ping->Status, 200);
    auto sub = trusted.Post(s.url("/api/submit-score"), "application/json", kGood);
    ASSERT_TRUE(sub);
    EXPECT_EQ(sub->Status, 200);
    auto board = trusted.Get(s.url("/api/leaderboard/0123456789abcdef0123456789abcdef"));
    ASSERT_TRUE(board);
    EXPECT_EQ(board->Body, R"([{"username":"alice","score":123456,"accuracy":97.5,"combo":12,"replay_id":null,"verified":false}])");

    // Through QUORVEL_CA_FILE, as a player of a server with its own authority would.
    ::setenv("QUORVEL_CA_FILE", tls.cert.c_str(), 1);
    // The variable is unset right after these calls so later tests don't inherit the authority.
    net::GameServer game(s.proc.URL());
    EXPECT_TRUE(game.Ping());
    auto rows = game.FetchLeaderboard("0123456789abcdef0123456789abcdef");
    ::unsetenv("QUORVEL_CA_FILE");
    ASSERT_TRUE(rows) << rows.error().what();
    EXPECT_EQ(rows->size(), 1u);

    // Plain HTTP to the TLS port gets nothing, and the server goes on.
    auto plain = net::Client().Get("http://127.0.0.1:" + std::to_string(s.proc.Port()) + "/api/ping");
    // Plain HTTP to the TLS port must not get a 200, and the server must still answer TLS clients
    // afterwards.
    EXPECT_FALSE(plain && plain->Status == 200);
    EXPECT_TRUE(trusted.Get(s.url("/api/ping")));
    EXPECT_EQ(s.proc.Stop(), 0);
    // The private key's contents must never reach the log.
    EXPECT_EQ(s.proc.Log().find("PRIVATE KEY"), std::string::npos);
}

}  // namespace
}  // namespace qv::server
