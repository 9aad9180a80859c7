#include "net/game_server.h"

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "core/json_writer.h"

#ifndef QV_SERVER_URL
#define QV_SERVER_URL "http://127.0.0.1:7270"
#endif

namespace qv::net {

using namespace std::chrono_literals;

std::atomic<bool>& OnlineFlag() {
    static std::atomic<bool> flag{false};
    return flag;
}

namespace {

std::string trimSlashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

}  // namespace

std::string ServerBaseURL() {
    const char* env = std::getenv("QUORVEL_SERVER_URL");
    if (env && *env) return trimSlashes(env);
    return trimSlashes(QV_SERVER_URL);
}

ClientOptions GameServerClientOptions() {
    ClientOptions o;
    o.Timeout = 3s;
    o.ConnectTimeout = 2s;
    o.NoProxy = true;
    o.KeepAlive = true;
    o.FollowRedirects = true;
    // A leaderboard is 50 short rows; anything near this size is not one.
    o.MaxResponseBytes = 1 << 20;
    return o;
}

std::string SubmissionJSON(const ScoreSubmission& s) {
    JsonWriter w(0);
    w.BeginObject();
    w.Field("accuracy", s.Accuracy);
    w.Field("beatmap_md5", s.BeatmapMD5);
    w.Key("combo").Int(s.Combo);
    w.Key("goods").Int(s.Goods);
    w.Key("misses").Int(s.Misses);
    w.Key("perfects").Int(s.Perfects);
    w.Key("score").Int(s.Score);
    w.Field("username", s.Username);
    w.EndObject();
    return w.Take();
}

Result<std::vector<RemoteScore>> DecodeRemoteScores(std::string_view body) {
    nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    if (doc.is_discarded()) return Fail("leaderboard: the answer is not JSON");
    std::vector<RemoteScore> out;
    if (doc.is_null()) return out;
    if (!doc.is_array()) return Fail("leaderboard: the answer is not a JSON array");
    out.reserve(doc.size());
    for (const auto& row : doc) {
        if (!row.is_object()) return Fail("leaderboard: a row is not an object");
        RemoteScore r;
        auto take = [&](const char* key, auto& field) -> bool {
            auto it = row.find(key);
            if (it == row.end() || it->is_null()) return true;  // missing stays zero
            using F = std::decay_t<decltype(field)>;
            if constexpr (std::is_same_v<F, std::string>) {
                if (!it->is_string()) return false;
                field = it->template get<std::string>();
            } else if constexpr (std::is_same_v<F, double>) {
                if (!it->is_number()) return false;
                field = it->template get<double>();
            } else {
                if (!it->is_number_integer()) return false;
                field = it->template get<std::int64_t>();
            }
            return true;
        };
        if (!take("username", r.Username) || !take("score", r.Score) || !take("accuracy", r.Accuracy) ||
            !take("combo", r.Combo))
            return Fail("leaderboard: a field has the wrong type");
        out.push_back(std::move(r));
    }
    return out;
}

GameServer::GameServer(std::string baseURL, std::atomic<bool>* flag)
    : base_(trimSlashes(std::move(baseURL))), flag_(flag ? flag : &OnlineFlag()), http_(GameServerClientOptions()) {}

bool GameServer::Ping(const std::atomic<bool>* cancel) const {
    Request r;
    r.URL = base_ + "/api/ping";
    r.Cancel = cancel;
    auto resp = http_.Do(r);
    if (!resp) setFlag(false);
    else setFlagFromStatus(resp->Status);
    return Online();
}

SubmitOutcome GameServer::SubmitScore(const ScoreSubmission& s, const std::atomic<bool>* cancel) const {
    Request r;
    r.Method = "POST";
    r.URL = base_ + "/api/submit-score";
    r.Headers.push_back({"Content-Type", "application/json"});
    r.Body = SubmissionJSON(s);
    r.Cancel = cancel;
    auto resp = http_.Do(r);
    if (!resp) {
        setFlag(false);
        return {};
    }
    setFlagFromStatus(resp->Status);
    return {resp->Status};
}

Result<std::vector<RemoteScore>> GameServer::FetchLeaderboard(std::string_view md5,
                                                              const std::atomic<bool>* cancel) const {
    Request r;
    r.URL = base_ + "/api/leaderboard/" + std::string(md5);
    r.Cancel = cancel;
    auto resp = http_.Do(r);
    if (!resp) {
        setFlag(false);
        return Fail(resp.error());
    }
    setFlagFromStatus(resp->Status);
    return DecodeRemoteScores(resp->Body);
}

}  // namespace qv::net
