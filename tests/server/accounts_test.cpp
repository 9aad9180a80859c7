// Accounts and judged scores through the server's HTTP side, on both
// back-ends. The server runs in this process so that its clock can be moved
// (tokens expire after 30 days unused); requests go over loopback from
// chosen 127.x addresses, so the per-address limits can be told apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <nlohmann/json.hpp>
#include <sodium.h>

#include "api.h"
#include "http_server.h"
#include "server/honest_play.h"
#include "served.h"
#include "server_support.h"
#include "store.h"

namespace qv::server {
namespace {

namespace ts = qv::testsupport;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr std::int64_t kDay = 24 * 3600;

using Accounts = OnBothBackEnds;
using Scores = OnBothBackEnds;

TEST_P(Accounts, RegisterLoginAndLogout) {
    auto s = serve();
    auto reg = s->Register("Alice", "Alice@Example.test", "correct horse");
    ASSERT_EQ(reg.status, 201) << reg.text;
    EXPECT_EQ(reg.body["username"], "Alice");
    const std::string first = reg.body["token"];
    EXPECT_EQ(first.size(), 43u);
    EXPECT_EQ(first.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);

    auto me = s->Get("/api/me", first);
    ASSERT_EQ(me.status, 200) << me.text;
    EXPECT_EQ(me.body, (json{{"username", "Alice"}, {"joined", "2026-01-31T09:05:07Z"}, {"plays", 0}, {"best", json::array()}}));

    // By name in any case, or by e-mail address; each login its own token.
    std::vector<std::string> tokens{first};
    for (const char* login : {"alice", "ALICE", "alice@example.TEST"}) {
        auto in = s->Login(login, "correct horse");
        ASSERT_EQ(in.status, 200) << login << ": " << in.text;
        EXPECT_EQ(in.body["username"], "Alice");
        tokens.push_back(in.body["token"]);
    }
    std::sort(tokens.begin(), tokens.end());
    EXPECT_EQ(std::unique(tokens.begin(), tokens.end()), tokens.end());

    // A wrong pair: the same answer whether the name exists or not.
    auto wrong = s->Login("alice", "correct horsE");
    auto nobody = s->Login("nobody", "correct horse");
    EXPECT_EQ(wrong.status, 401);
    EXPECT_EQ(nobody.status, 401);
    EXPECT_EQ(wrong.text, nobody.text);
    EXPECT_EQ(wrong.raw.Header("WWW-Authenticate"), "Bearer");

    // Logged out, the token is no use; the others go on.
    auto out = s->Post("/api/logout", "", first);
    EXPECT_EQ(out.status, 204);
    EXPECT_TRUE(out.text.empty());
    EXPECT_EQ(s->Get("/api/me", first).status, 401);
    EXPECT_EQ(s->Post("/api/logout", "", first).status, 401);
    EXPECT_EQ(s->Get("/api/me", tokens.back() == first ? tokens.front() : tokens.back()).status, 200);
    // No token, or one not of this server's form.
    EXPECT_EQ(s->Get("/api/me").status, 401);
    EXPECT_EQ(s->Send(ts::Get("/api/me", "Authorization: Bearer abc\r\n")).status, 401);
    EXPECT_EQ(s->Send(ts::Get("/api/me", "Authorization: Basic " + first + "\r\n")).status, 401);
}

TEST_P(Accounts, TheRulesOfNamesEmailsAndPasswords) {
    auto s = serve();
    ASSERT_EQ(s->Register("alice", "alice@example.test", "password").status, 201);
    struct {
        const char* what;
        std::string name, email, password;
        int status;
    } cases[] = {
        {"the same name in capitals", "ALICE", "a1@example.test", "password", 409},
        {"the same name in full-width letters", "\uFF41\uFF4C\uFF49\uFF43\uFF45", "a2@example.test", "password", 409},
        {"full-width capitals", "\uFF21\uFF2C\uFF29\uFF23\uFF25", "a3@example.test", "password", 409},
        {"a zero-width space inside", "alice\u200B", "a4@example.test", "password", 400},
        {"a right-to-left override", "\u202Eecila", "a5@example.test", "password", 400},
        {"a control character", "ali\tce", "a6@example.test", "password", 400},
        {"two characters", "al", "a7@example.test", "password", 400},
        {"33 characters", std::string(33, 'x'), "a8@example.test", "password", 400},
        {"an @ in the name", "al@ce", "a9@example.test", "password", 400},
        {"a space at the end", "alice2 ", "a10@example.test", "password", 400},
        {"the e-mail of another account, other case", "carol", "ALICE@example.test", "password", 409},
        {"no e-mail address", "carol", "carol", "password", 400},
        {"7 bytes of password", "carol", "carol@example.test", "passwor", 400},
        {"257 bytes of password", "carol", "carol@example.test", std::string(257, 'p'), 400},
        {"32 characters, 256 bytes of password", std::string(31, 'x') + "\u00E9", "carol@example.test",
         std::string(256, 'p'), 201},
        {"a name with a space and accents", "Zoë Ösel", "zoe@example.test", "p\u00E4ssword", 201},
    };
    for (const auto& c : cases) {
        auto r = s->Register(c.name, c.email, c.password);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.text;
        if (r.status >= 400) {
            EXPECT_TRUE(r.body.contains("error")) << c.what;
        }
    }
    // A body that is not what it should be.
    for (const std::string& body : {std::string("{}"), std::string("[1]"), std::string("nope"),
                                    std::string("{\"username\":\"al\xC3\",\"email\":\"x@y.test\",\"password\":\"password\"}"),
                                    std::string(R"({"username":"dave","email":"d@x.test","password":12345678})")}) {
        EXPECT_EQ(s->Post("/api/register", body).status, 400) << body;
    }
}

TEST_P(Accounts, TheEleventhLoginInAMinuteIsLimited) {
    auto s = serve();
    ASSERT_EQ(s->Register("alice", "alice@example.test", "password").status, 201);
    ASSERT_EQ(s->Register("bob", "bob@example.test", "password").status, 201);
    // Ten attempts from one address, good or bad, then 429.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(s->Login("alice", i == 9 ? "password" : "guess", "127.0.0.2").status, i == 9 ? 200 : 401);
    auto limited = s->Login("bob", "password", "127.0.0.2");
    EXPECT_EQ(limited.status, 429);
    ASSERT_TRUE(limited.raw.Header("Retry-After"));
    EXPECT_GE(std::stoi(*limited.raw.Header("Retry-After")), 1);
    // From elsewhere, alice's account has had its ten; bob's has not.
    EXPECT_EQ(s->Login("ALICE@example.test", "password", "127.0.0.3").status, 429);
    EXPECT_EQ(s->Login("bob", "password", "127.0.0.3").status, 200);
}

TEST_P(Accounts, AnUnknownNameTakesAsLongAsAWrongPassword) {
    ApiOptions o;
    o.loginsPerMinute = 0;
    auto s = serve(o);
    ASSERT_EQ(s->Register("alice", "alice@example.test", "password").status, 201);
    // Taken in turns, so that a busy machine slows both alike.
    std::vector<double> known, unknown;
    auto time = [&](const std::string& login, std::vector<double>& into) {
        const auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(s->Login(login, "wrong password").status, 401);
        into.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    };
    for (int i = 0; i < 9; ++i) {
        time("alice", known);
        time("nobody-at-all", unknown);
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    // Both hash the password (tens of ms); without the stand-in hash the
    // unknown name would answer in well under a millisecond.
    const double k = median(known), u = median(unknown);
    EXPECT_GT(u, k * 0.5) << k << " ms vs " << u << " ms";
    EXPECT_LT(u, k * 2) << k << " ms vs " << u << " ms";
}

TEST_P(Accounts, ATokenUnusedFor30DaysExpires) {
    auto s = serve();
    const std::string token = s->TokenOf("alice");
    s->now += 29 * kDay;
    EXPECT_EQ(s->Get("/api/me", token).status, 200);
    s->now += 29 * kDay;  // 58 days after the login, 29 after its last use
    EXPECT_EQ(s->Get("/api/me", token).status, 200);
    s->now += 30 * kDay + 1;
    EXPECT_EQ(s->Get("/api/me", token).status, 401);
    s->now -= 2 * kDay;
    EXPECT_EQ(s->Get("/api/me", token).status, 401) << "an expired token is gone";
    // Submissions take it no more than /api/me does.
    const auto play = ts::PlayHonestly(ts::FixtureMap());
    EXPECT_EQ(s->Post("/api/submit-score", play.Body(), token).status, 401);
}

TEST_P(Scores, AnHonestPlayIsVerifiedAndCanBeWatched) {
    auto s = serve();
    const std::string token = s->TokenOf("alice");
    const auto play = ts::PlayHonestly(ts::FixtureMap(), {{0, 12, -30, 60, std::nullopt, 0, 5, -45}, {"NF"}, 0});
    // The account posts, whatever name the body gives.
    auto r = s->Post("/api/submit-score", play.Body("mallory"), token);
    ASSERT_EQ(r.status, 200) << r.text;
    EXPECT_EQ(r.body, (json{{"ok", true}, {"verified", true}}));

    const json board = s->Board(play.md5);
    ASSERT_EQ(board.size(), 1u) << board.dump();
    const auto& h = play.replay.header;
    EXPECT_EQ(board[0]["username"], "alice");
    EXPECT_EQ(board[0]["score"], h.score);
    EXPECT_EQ(board[0]["accuracy"], h.accuracy);
    EXPECT_EQ(board[0]["combo"], h.combo);
    EXPECT_EQ(board[0]["verified"], true);
    ASSERT_TRUE(board[0]["replay_id"].is_number_integer());

    auto replay = s->Get("/api/replay/" + std::to_string(board[0]["replay_id"].get<std::int64_t>()));
    ASSERT_EQ(replay.status, 200);
    EXPECT_EQ(replay.text, play.text);
    EXPECT_EQ(replay.raw.Header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(s->Get("/api/me", token).body["plays"], 1);
    EXPECT_EQ(s->Get("/api/replay/987654321").status, 404);
    for (const char* bad : {"abc", "-1", "0", "+5", "1e3", ""}) EXPECT_EQ(s->Get(std::string("/api/replay/") + bad).status, 400) << bad;

    // A .osu text that is not UTF-8 travels as base64.
    std::string latin = ts::FixtureMap(6);
    latin.insert(latin.find("[Difficulty]"), "[Metadata]\nTitle:Caf\xE9\n\n");
    const auto other = ts::PlayHonestly(latin);
    json body = json::parse(other.Body());
    body.erase("beatmap");
    std::string b64(sodium_base64_ENCODED_LEN(latin.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(latin.data()), latin.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    b64.resize(b64.size() - 1);  // its terminating zero
    body["beatmap_base64"] = b64;
    auto viaBase64 = s->Post("/api/submit-score", body.dump(), token);
    EXPECT_EQ(viaBase64.status, 200) << viaBase64.text;
}

TEST_P(Scores, WhatDoesNotJudgeToItsClaimIsRefusedAndNotKept) {
    auto s = serve();
    const std::string token = s->TokenOf("alice");
    const std::string osu = ts::FixtureMap();
    const auto play = ts::PlayHonestly(osu, {{0, 12, -30, 60, std::nullopt}, {}, 0});
    const auto otherDifficulty = ts::PlayHonestly(ts::FixtureMap(8));
    auto edited = [&](auto change) {
        json b = json::parse(play.Body());
        change(b);
        return b.dump();
    };
    const std::int64_t judged = play.replay.header.score;
    struct {
        const char* what;
        std::string body;
        std::string token;
        int status;
        const char* why;
    } cases[] = {
        {"a score ten times the play's", edited([&](json& b) { b["score"] = judged * 10; }), token, 422,
         "score: the replay judges to"},
        {"a replay of another difficulty", edited([&](json& b) { b["replay"] = otherDifficulty.text; }), token, 422,
         "another difficulty"},
        {"an .osu whose MD5 is not beatmap_md5", edited([&](json& b) { b["beatmap"] = osu + "[Colours]\n"; }), token, 422,
         "its MD5 is"},
        {"no replay", edited([](json& b) { b.erase("replay"); }), token, 422, "replay: missing"},
        {"a replay but no beatmap", edited([](json& b) { b.erase("beatmap"); }), token, 422, "beatmap: missing"},
        {"a replay past 4 MiB", edited([&](json& b) { b["replay"] = play.text + std::string(4u << 20, '\n'); }), token,
         413, "replay: larger than 4 MiB"},
        {"no token", play.Body(), "", 401, "log in"},
        {"a token nobody was given", play.Body(), std::string(43, 'A'), 401, "not logged in"},
    };
    for (const auto& c : cases) {
        auto r = s->Post("/api/submit-score", c.body, c.token);
        EXPECT_EQ(r.status, c.status) << c.what << ": " << r.text;
        EXPECT_NE(r.body.value("error", "").find(c.why), std::string::npos) << c.what << ": " << r.text;
    }
    EXPECT_TRUE(s->Board(play.md5).empty());
    EXPECT_EQ(s->Get("/api/me", token).body["plays"], 0);
    // The same play as it was is taken.
    EXPECT_EQ(s->Post("/api/submit-score", play.Body(), token).status, 200);
    EXPECT_EQ(s->Board(play.md5).size(), 1u);
}

TEST_P(Scores, OpenScoresTakePlaysWithoutAnAccountButNotUnderOne) {
    ApiOptions o;
    o.openScores = true;
    auto s = serve(o);
    const std::string token = s->TokenOf("alice");
    const auto play = ts::PlayHonestly(ts::FixtureMap());
    json plain = json::parse(play.Body("bob"));
    plain.erase("replay");
    plain.erase("beatmap");
    EXPECT_EQ(s->Post("/api/submit-score", plain.dump()).body, (json{{"ok", true}, {"verified", false}}));
    // An account's name, however it is written, is the account's alone.
    for (const char* name : {"alice", "ALICE", "\uFF41\uFF4C\uFF49\uFF43\uFF45"}) {
        plain["username"] = name;
        EXPECT_EQ(s->Post("/api/submit-score", plain.dump()).status, 401) << name;
    }
    EXPECT_EQ(s->Post("/api/submit-score", play.Body("carol")).body, (json{{"ok", true}, {"verified", true}}));
    const json board = s->Board(play.md5);
    ASSERT_EQ(board.size(), 2u) << board.dump();
    for (const auto& row : board) {
        const bool judged = row["username"] == "carol";
        EXPECT_EQ(row["verified"], judged) << row.dump();
        EXPECT_EQ(row["replay_id"].is_null(), !judged) << row.dump();
    }
}

INSTANTIATE_TEST_SUITE_P(Server, Accounts, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });
INSTANTIATE_TEST_SUITE_P(Server, Scores, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace qv::server
