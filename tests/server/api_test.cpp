// What quorvel-server accepts from a client, and what its answers look like.
#include <gtest/gtest.h>

#include "api.h"
#include "rate_limit.h"
#include "store.h"

namespace qv::server {
namespace {

const std::string kMD5(32, 'f');

std::string body(std::string_view replace = "", std::string_view with = "") {
    std::string b = R"({"accuracy":97.5,"beatmap_md5":"ffffffffffffffffffffffffffffffff","combo":12,"goods":3,)"
                    R"("misses":0,"perfects":40,"score":123456,"username":"alice"})";
    if (!replace.empty()) {
        auto at = b.find(replace);
        EXPECT_NE(at, std::string::npos) << replace;
        if (at != std::string::npos) b.replace(at, replace.size(), with);
    }
    return b;
}

TEST(ParseSubmission, AcceptsTheGamesBody) {
    auto s = ParseSubmission(body());
    ASSERT_TRUE(s) << s.error().what();
    EXPECT_EQ(s->beatmapMD5, kMD5);
    EXPECT_EQ(s->username, "alice");
    EXPECT_EQ(s->score, 123456);
    EXPECT_EQ(s->perfects, 40);
    EXPECT_EQ(s->goods, 3);
    EXPECT_EQ(s->misses, 0);
    EXPECT_EQ(s->combo, 12);
    EXPECT_DOUBLE_EQ(s->accuracy, 97.5);
    // Bounds that are still good, and keys a newer client might add.
    EXPECT_TRUE(ParseSubmission(body("97.5", "100")));
    EXPECT_TRUE(ParseSubmission(body("97.5", "0")));
    EXPECT_TRUE(ParseSubmission(body("\"alice\"", "\"" + std::string(32, 'x') + "\"")));
    EXPECT_TRUE(ParseSubmission(body("\"alice\"", "\"Ünïcødé 名前\"")));
    EXPECT_TRUE(ParseSubmission(body("\"combo\":12", "\"combo\":12,\"mods\":[\"NF\"]")));
    EXPECT_TRUE(ParseSubmission(body("123456", "9223372036854775807")));
}

TEST(ParseSubmission, RefusesAnythingElse) {
    struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"not JSON", "score=1"},
        {"empty", ""},
        {"an array", "[1,2]"},
        {"truncated", body().substr(0, 40)},
        {"md5 missing", body("\"beatmap_md5\":\"ffffffffffffffffffffffffffffffff\",", "")},
        {"md5 upper case", body(kMD5, std::string(32, 'F'))},
        {"md5 too short", body(kMD5, std::string(31, 'f'))},
        {"md5 not hex", body(kMD5, std::string(31, 'f') + "g")},
        {"md5 a number", body("\"" + kMD5 + "\"", "5")},
        {"username missing", body(",\"username\":\"alice\"", "")},
        {"username empty", body("\"alice\"", "\"\"")},
        {"username 33 characters", body("\"alice\"", "\"" + std::string(33, 'x') + "\"")},
        {"username with a line break", body("\"alice\"", "\"al\\nice\"")},
        {"username a number", body("\"alice\"", "7")},
        {"score missing", body("\"score\":123456,", "")},
        {"score negative", body("123456", "-1")},
        {"score a real", body("123456", "1.5")},
        {"score a string", body("123456", "\"123456\"")},
        {"score beyond 64 bits", body("123456", "18446744073709551615")},
        {"perfects negative", body("\"perfects\":40", "\"perfects\":-40")},
        {"goods null", body("\"goods\":3", "\"goods\":null")},
        {"misses missing", body("\"misses\":0,", "")},
        {"combo a bool", body("\"combo\":12", "\"combo\":true")},
        {"accuracy above 100", body("97.5", "100.01")},
        {"accuracy negative", body("97.5", "-0.5")},
        {"accuracy a string", body("97.5", "\"97.5\"")},
        {"accuracy missing", body("\"accuracy\":97.5,", "")},
    };
    for (const auto& c : cases) {
        auto s = ParseSubmission(c.body);
        EXPECT_FALSE(s) << c.what;
        if (!s) {
            EXPECT_FALSE(s.error().what().empty()) << c.what;
        }
    }
}

TEST(ParseSubmission, TheReplayTheBeatmapAndTheMods) {
    auto with = [](std::string_view extra) { return body("\"combo\":12", "\"combo\":12," + std::string(extra)); };
    auto full = ParseFullSubmission(with(R"("replay":"r\nx","beatmap":"osu\r\n","mods":["NF","NA"])"), true);
    ASSERT_TRUE(full) << full.error().what();
    EXPECT_EQ(full->replay, "r\nx");
    EXPECT_EQ(full->beatmap, "osu\r\n");
    EXPECT_EQ(full->mods, (std::vector<std::string>{"NF", "NA"}));
    auto b64 = ParseFullSubmission(with(R"("beatmap_base64":"/wBh")"), true);
    ASSERT_TRUE(b64) << b64.error().what();
    EXPECT_EQ(b64->beatmap, std::string("\xff\0a", 3));
    EXPECT_FALSE(b64->replay);
    // With an account behind the request the name is not looked at.
    EXPECT_TRUE(ParseFullSubmission(body("\"alice\"", "\"\""), false));
    EXPECT_TRUE(ParseFullSubmission(body(",\"username\":\"alice\"", ""), false));

    struct {
        const char* what;
        std::string extra;
    } bad[] = {
        {"a replay that is not text", R"("replay":5)"},
        {"both forms of the beatmap", R"("beatmap":"a","beatmap_base64":"YQ==")"},
        {"base64 that is not", R"("beatmap_base64":"not base64!")"},
        {"mods not a list", R"("mods":"NF")"},
        {"mods not names", R"("mods":[1])"},
    };
    for (const auto& c : bad) EXPECT_FALSE(ParseFullSubmission(with(c.extra), true)) << c.what;
}

TEST(Validation, NamesAndHashes) {
    EXPECT_TRUE(IsMD5Hex("0123456789abcdef0123456789abcdef"));
    EXPECT_FALSE(IsMD5Hex("0123456789ABCDEF0123456789abcdef"));
    EXPECT_FALSE(IsMD5Hex(""));
    EXPECT_TRUE(IsValidUsername("a"));
    std::string e32;
    for (int i = 0; i < 32; ++i) e32 += "\xC3\xA9";  // é, two bytes each
    EXPECT_TRUE(IsValidUsername(e32));
    EXPECT_FALSE(IsValidUsername(e32 + "x"));
    EXPECT_FALSE(IsValidUsername("bad\xC3"));          // cut sequence
    EXPECT_FALSE(IsValidUsername("\xC0\xAF"));          // overlong
    EXPECT_FALSE(IsValidUsername("\xED\xA0\x80"));      // surrogate
    EXPECT_FALSE(IsValidUsername(std::string("a\0b", 3)));
    EXPECT_FALSE(IsValidUsername("tab\there"));
    // Characters that show nothing, or turn the text around.
    EXPECT_FALSE(IsValidUsername("alice\u200B"));
    EXPECT_FALSE(IsValidUsername("\u202Eecila"));
    EXPECT_FALSE(IsValidUsername("a\uFEFF"));
}

TEST(Answers, LeaderboardAndErrorJSON) {
    EXPECT_EQ(LeaderboardJSON({}), "[]");
    EXPECT_EQ(LeaderboardJSON({{"a<b", 10, 99.5, 3}, {"c", 9, 100, 0, 17, true}}),
              R"([{"username":"a\u003cb","score":10,"accuracy":99.5,"combo":3,"replay_id":null,"verified":false},)"
              R"({"username":"c","score":9,"accuracy":100,"combo":0,"replay_id":17,"verified":true}])");
    EXPECT_EQ(ErrorJSON("md5: \"x\""), R"({"error":"md5: \"x\""})");
}

TEST(LogLines, PathsAndSecretsAreSafeToLog) {
    EXPECT_EQ(LoggablePath("/api/ping"), "/api/ping");
    EXPECT_EQ(LoggablePath("/a\nFAKE 200\r"), "/a\\x0aFAKE 200\\x0d");
    EXPECT_EQ(LoggablePath(std::string(300, 'x')).size(), 203u);
    EXPECT_EQ(RedactDB("postgresql://quorvel:s3cret@db.local:5432/q"), "postgresql://quorvel:***@db.local:5432/q");
    EXPECT_EQ(RedactDB("postgres:///q?host=/tmp&password=s3cret&user=x"), "postgres:///q?host=/tmp&password=***&user=x");
    EXPECT_EQ(RedactDB("scores.sqlite"), "scores.sqlite");
    // The scheme and the parameter names in any case.
    EXPECT_EQ(RedactDB("POSTGRESQL://quorvel:s3cret@db.local/q"), "POSTGRESQL://quorvel:***@db.local/q");
    EXPECT_EQ(RedactDB("Postgres://h/q?PassWord=s3cret&sslpassword=k3y"), "Postgres://h/q?PassWord=***&sslpassword=***");
    EXPECT_TRUE(IsPostgresURL("POSTGRESQL://h/q"));
    EXPECT_TRUE(IsPostgresURL("postgres://h/q"));
    EXPECT_FALSE(IsPostgresURL("postgresql.sqlite"));
}

TEST(RateLimiter, BurstThenRefillPerAddress) {
    using C = RateLimiter::Clock;
    const C::time_point t0{};
    RateLimiter r(0.5, 3);  // one token every 2 s, three at once
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(r.Take("a", t0)) << i;
    EXPECT_EQ(r.Take("a", t0), 2);  // Retry-After: 2 s for the next token
    EXPECT_FALSE(r.Take("b", t0));  // another address has its own bucket
    EXPECT_EQ(r.Take("a", t0 + std::chrono::milliseconds(1500)), 1);
    EXPECT_FALSE(r.Take("a", t0 + std::chrono::seconds(2)));
    EXPECT_TRUE(r.Take("a", t0 + std::chrono::seconds(2)));
    // A long pause fills the bucket no further than the burst.
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(r.Take("a", t0 + std::chrono::hours(1))) << i;
    EXPECT_TRUE(r.Take("a", t0 + std::chrono::hours(1)));
    RateLimiter off(0, 3);
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(off.Take("a", t0));
}

TEST(RateLimiter, TheTableOfAddressesIsBounded) {
    using C = RateLimiter::Clock;
    const C::time_point t0 = C::now();
    RateLimiter r(1, 2, 100);
    for (int i = 0; i < 100; ++i) EXPECT_FALSE(r.Take("a" + std::to_string(i), t0));
    // Full, and every bucket still in use: a new address waits.
    EXPECT_TRUE(r.Take("new", t0 + std::chrono::milliseconds(10)));
    EXPECT_EQ(r.Addresses(), 100u);
    // Once they have refilled, the quiet ones make room.
    EXPECT_FALSE(r.Take("new", t0 + std::chrono::seconds(5)));
    EXPECT_LE(r.Addresses(), 100u);
}

}  // namespace
}  // namespace qv::server
