/*
 * Runs the store, the API and the HTTP server inside the test process, on a loopback port the
 * system picks. The API's clock reads the atomic now, so a test moves server time by storing into
 * it. The constructor opens the store, builds the Api over it and starts the HttpServer over the
 * Api. It records a test failure and stops at the first step that fails, and Up() tells whether
 * all three came up. Requests go out as raw HTTP on a new connection from a chosen 127.x source.
 * OnBothBackEnds gives each parameterised case its own database, chosen by the test parameter, and
 * builds Served over it.
 */
#pragma once
// quorvel-server's parts in the test's own process (its clock can be
// moved), on a free loopback port, on either back-end; requests over
// loopback from chosen 127.x addresses.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "api.h"
#include "http_server.h"
#include "server_support.h"
#include "store.h"

namespace qv::server {

namespace ts = qv::testsupport;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::int64_t kStart = 1'769'850'307;  // 2026-01-31T09:05:07Z

// quorvel-server's parts in this process, on a free loopback port.
class Served {
public:
    Served(const std::string& db, ApiOptions opts) {
        // The tests post and register faster than players do.
        opts.submitsPerMinute = 0;
        opts.registersPerHour = 0;
        opts.uploadsPerHour = 0;
        // Captures this: the Api calls the lambda whenever it needs the time, so storing a new
        // value into now moves the server's clock at once.
        opts.clock = [this] { return now.load(); };
        auto s = OpenStore(db);
        EXPECT_TRUE(s) << (s ? "" : s.error().what());
        if (!s) return;
        store_ = std::move(*s);
        api_ = std::make_unique<Api>(*store_, opts);
        HttpOptions h;
        // Port 0 lets the system pick a free port, which Port() reads back from the running
        // server.
        h.port = 0;
        auto started = HttpServer::Start(h, *api_);
        EXPECT_TRUE(started) << (started ? "" : started.error().what());
        if (started) http_ = std::move(*started);
    }
    ~Served() {
        // The HTTP server is stopped, with a zero wait, before the Api it calls into.
        if (http_) http_->Stop(0ms);
        if (api_) api_->Stop();
    }
    bool Up() const { return http_ != nullptr; }

    struct Reply {
        int status = 0;
        json body;
        std::string text;
        ts::RawAnswer raw;
    };
    Reply Send(const std::string& raw, const char* from = "127.0.0.1") {
        Reply r;
        r.raw = ts::Exchange(http_->Port(), raw, from, 20000ms);
        r.status = r.raw.status;
        r.text = r.raw.body;
        // allow_exceptions is false, so a body that is not JSON, an empty one included, gives a
        // discarded value instead of throwing.
        r.body = json::parse(r.text, nullptr, false);
        return r;
    }
    Reply Post(const std::string& path, const std::string& body, const std::string& token = "",
               const char* from = "127.0.0.1") {
        return Send(ts::Post(path, body, auth(token)), from);
    }
    Reply Get(const std::string& path, const std::string& token = "") { return Send(ts::Get(path, auth(token))); }

    Reply Register(const std::string& name, const std::string& email, const std::string& password) {
        return Post("/api/register", json{{"username", name}, {"email", email}, {"password", password}}.dump());
    }
    Reply Login(const std::string& login, const std::string& password, const char* from = "127.0.0.1") {
        return Post("/api/login", json{{"login", login}, {"password", password}}.dump(), "", from);
    }
    // A new account's token.
    std::string TokenOf(const std::string& name) {
        auto r = Register(name, name + "@example.test", "correct horse");
        EXPECT_EQ(r.status, 201) << r.text;
        // A reply without a token gives an empty string, which auth() then turns into no header at
        // all.
        return r.body.value("token", "");
    }
    json Board(const std::string& md5) { return Get("/api/leaderboard/" + md5).body; }
    // The server's own store, for rows a test puts in place.
    Store& Db() { return *store_; }
    int Port() const { return http_->Port(); }

    std::atomic<std::int64_t> now{kStart};

private:
    static std::string auth(const std::string& token) {
        // The header line ends in CRLF so it fits the extra header lines of ts::Get and ts::Post.
        return token.empty() ? "" : "Authorization: Bearer " + token + "\r\n";
    }
    // Members are destroyed in reverse order (http_, then api_, then store_, and now last), so
    // neither the store nor the clock the Api uses goes away before the Api does.
    std::unique_ptr<Store> store_;
    std::unique_ptr<Api> api_;
    std::unique_ptr<HttpServer> http_;
};

class OnBothBackEnds : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        db_ = std::make_unique<ts::Database>(GetParam());
        // An empty db means this back-end has no database (no PostgreSQL URL, or its CREATE
        // DATABASE failed); the case stops here.
        ASSERT_FALSE(db_->db.empty()) << "no database for " << GetParam();
    }
    std::unique_ptr<Served> serve(ApiOptions opts = {}) {
        auto s = std::make_unique<Served>(db_->db, std::move(opts));
        EXPECT_TRUE(s->Up());
        return s;
    }
    std::unique_ptr<ts::Database> db_;
};

}  // namespace qv::server
