/*
 * Talks JSON over HTTP to the game server. It builds the requests for scores, accounts,
 * leaderboards, replays, set listings, rankings and downloads, and sends them all through one
 * client. Every request passes through GameServer::send, which updates a shared atomic online flag
 * from the outcome, so any call also tells the game whether the server is reachable. The decoders
 * reject answers whose fields have the wrong type instead of guessing. Server error messages are
 * cut to one short printable line before they are shown.
 */
#include "net/game_server.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json_writer.h"

#ifndef QV_SERVER_URL
// Compile-time default; ServerBaseURL prefers a non-empty environment variable at run time.
#define QV_SERVER_URL "http://127.0.0.1:7270"
#endif

namespace qv::net {

using namespace std::chrono_literals;

// The flag shared by every GameServer built without one of its own.
std::atomic<bool>& OnlineFlag() {
    static std::atomic<bool> flag{false};
    return flag;
}

namespace {

// All trailing slashes go, e.g. "x//" becomes "x", so base_ + "/api/..." never doubles a slash.
std::string trimSlashes(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// Whether s is valid UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF): only then does a JSON string carry it unchanged.
bool isUTF8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n;
        std::uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        }
        // Lead bytes C0 and C1 are excluded because they could only start overlong two-byte forms,
        // which is why length 2 needs no minimum check below. Bytes from F5 up are refused for the
        // same reason at the top of the range.
        if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
        else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
        else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
        else return false;
        if (i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += n;
    }
    return true;
}

std::string base64(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Four output characters for every three input bytes, rounded up.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return std::uint32_t(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(v >> shift) & 63]);
    }
    if (const std::size_t left = bytes.size() - i; left > 0) {
        // The tail pads with '='. Example: "Ma" (0x4D 0x61) gives "TWE=", and "M" alone gives
        // "TQ==".
        const std::uint32_t v = at(i) << 16 | (left > 1 ? at(i + 1) << 8 : 0);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(left > 1 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

// The request's "Authorization" header for a token.
Header bearer(std::string_view token) { return {"Authorization", "Bearer " + std::string(token)}; }

// Hashing a password, and judging a play, take the server a while.
constexpr auto kAccountTimeout = std::chrono::seconds(10);
constexpr auto kSubmitWithReplayTimeout = std::chrono::seconds(30);
constexpr auto kReplayTimeout = std::chrono::seconds(15);
// An archive of hundreds of MB on a slow line.
constexpr auto kDownloadTimeout = std::chrono::minutes(30);
// A replay of 4 MiB, and room for its answer around it.
constexpr std::size_t kMaxReplayAnswer = (std::size_t{4} << 20) + (64u << 10);

}  // namespace

std::string ServerError(std::string_view body) {
    // Parses without exceptions, so a non-JSON body, a body that is not an object, or a missing or
    // non-string "error" member each give an empty message.
    nlohmann::json doc = nlohmann::json::parse(body, nullptr, false);
    if (!doc.is_object()) return {};
    auto it = doc.find("error");
    if (it == doc.end() || !it->is_string()) return {};
    std::string out;
    for (char c : it->get_ref<const std::string&>()) {
        // Caps the message at 200 bytes and turns control characters into spaces, so one answer
        // cannot spread over several lines.
        if (out.size() >= 200) break;
        const auto u = static_cast<unsigned char>(c);
        out.push_back(u < 0x20 || u == 0x7F ? ' ' : c);
    }
    // A cut in the middle of a character would not show.
    while (!out.empty() && !isUTF8(out)) out.pop_back();
    return out;
}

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

// Keys are written in alphabetical order. Empty beatmap text and an empty replay are left out
// entirely.
std::string SubmissionJSON(const ScoreSubmission& s) {
    JsonWriter w(0);
    w.BeginObject();
    w.Field("accuracy", s.Accuracy);
    if (!s.Beatmap.empty()) {
        // Bytes that are not valid UTF-8 would not survive as a JSON string, so they are sent
        // base64-encoded under a separate key.
        if (isUTF8(s.Beatmap)) w.Field("beatmap", s.Beatmap);
        else w.Field("beatmap_base64", base64(s.Beatmap));
    }
    w.Field("beatmap_md5", s.BeatmapMD5);
    w.Key("combo").Int(s.Combo);
    w.Key("goods").Int(s.Goods);
    w.Key("misses").Int(s.Misses);
    w.Key("perfects").Int(s.Perfects);
    if (!s.Replay.empty()) w.Field("replay", s.Replay);
    w.Key("score").Int(s.Score);
    w.Field("username", s.Username);
    w.EndObject();
    return w.Take();
}

namespace {

using Json = nlohmann::json;

// Reads key of obj into field: a missing or null key leaves the field as it
// is; false when the value has the wrong type.
template <class F>
bool take(const Json& obj, const char* key, F& field) {
    auto it = obj.find(key);
    // An absent member is no error, so older or leaner answers still decode; only a present value
    // of the wrong type fails.
    if (it == obj.end() || it->is_null()) return true;
    if constexpr (std::is_same_v<F, std::string>) {
        if (!it->is_string()) return false;
        field = it->template get<std::string>();
    } else if constexpr (std::is_same_v<F, bool>) {
        if (!it->is_boolean()) return false;
        field = it->template get<bool>();
    } else if constexpr (std::is_same_v<F, double>) {
        if (!it->is_number()) return false;
        field = it->template get<double>();
    } else if constexpr (std::is_same_v<F, int>) {
        if (!it->is_number_integer()) return false;
        const auto v = it->template get<std::int64_t>();
        // Ints must lie in 0..1,000,000,000. A negative or huge count fails the whole row instead
        // of wrapping.
        if (v < 0 || v > 1'000'000'000) return false;
        field = int(v);
    } else {
        // Every other field type (the 64-bit ids and totals) takes any integer.
        if (!it->is_number_integer()) return false;
        field = it->template get<std::int64_t>();
    }
    return true;
}

// The array under key ("null" or missing: empty), each element read by row.
template <class T, class Row>
Result<std::vector<T>> takeRows(const Json& arr, const char* what, Row row) {
    std::vector<T> out;
    // A null array is an empty list, so a missing member fetched through member() decodes as no
    // rows.
    if (arr.is_null()) return out;
    if (!arr.is_array()) return Fail("{}: not a JSON array", what);
    out.reserve(arr.size());
    for (const auto& el : arr) {
        T t;
        // One bad row fails the whole list; no partial list is returned.
        if (!el.is_object() || !row(el, t)) return Fail("{}: a row is not an object of the right types", what);
        out.push_back(std::move(t));
    }
    return out;
}

Result<Json> parseJSON(std::string_view body, const char* what) {
    // The no-throw parse marks bad input as discarded instead of raising.
    Json doc = Json::parse(body, nullptr, false);
    if (doc.is_discarded()) return Fail("{}: the answer is not JSON", what);
    return doc;
}

const Json& member(const Json& obj, const char* key) {
    // A shared static null stands in for an absent key, so callers can pass the result straight to
    // takeRows.
    static const Json kNull;
    auto it = obj.find(key);
    return it == obj.end() ? kNull : *it;
}

bool readPlay(const Json& o, RemotePlay& p) {
    return take(o, "replay_id", p.ReplayID) && take(o, "username", p.Username) &&
           take(o, "beatmap_md5", p.BeatmapMD5) && take(o, "title", p.Title) && take(o, "artist", p.Artist) &&
           take(o, "version", p.Version) && take(o, "set_id", p.SetID) && take(o, "score", p.Score) &&
           take(o, "accuracy", p.Accuracy) && take(o, "combo", p.Combo) && take(o, "date", p.Date);
}

}  // namespace

Result<std::vector<RemoteScore>> DecodeRemoteScores(std::string_view body) {
    auto doc = parseJSON(body, "leaderboard");
    if (!doc) return Fail(doc.error());
    // The leaderboard answer must be a top-level array, or null for no scores.
    return takeRows<RemoteScore>(*doc, "leaderboard", [](const Json& o, RemoteScore& r) {
        return take(o, "username", r.Username) && take(o, "score", r.Score) && take(o, "accuracy", r.Accuracy) &&
               take(o, "combo", r.Combo) && take(o, "replay_id", r.ReplayID) && take(o, "verified", r.Verified);
    });
}

Result<std::vector<RemotePlay>> DecodePlays(std::string_view body) {
    auto doc = parseJSON(body, "plays");
    if (!doc) return Fail(doc.error());
    return takeRows<RemotePlay>(*doc, "plays", readPlay);
}

Result<SetPage> DecodeSetPage(std::string_view body) {
    auto doc = parseJSON(body, "sets");
    if (!doc) return Fail(doc.error());
    if (!doc->is_object()) return Fail("sets: the answer is not a JSON object");
    SetPage page;
    if (!take(*doc, "page", page.Page) || !take(*doc, "pages", page.Pages) || !take(*doc, "total", page.Total))
        return Fail("sets: a field has the wrong type");
    auto sets = takeRows<RemoteSet>(member(*doc, "sets"), "sets", [](const Json& o, RemoteSet& s) {
        if (!(take(o, "id", s.ID) && take(o, "title", s.Title) && take(o, "artist", s.Artist) &&
              take(o, "creator", s.Creator) && take(o, "tags", s.Tags) && take(o, "size", s.Size) &&
              take(o, "md5", s.MD5) && take(o, "uploader", s.Uploader) && take(o, "uploaded", s.Uploaded) &&
              take(o, "preview", s.Preview)))
            return false;
        // A malformed difficulty list just makes this row false, so the caller reports the outer
        // "sets" error.
        auto diffs = takeRows<SetDifficulty>(member(o, "difficulties"), "difficulties",
                                             [](const Json& d, SetDifficulty& x) {
                                                 return take(d, "version", x.Version) && take(d, "stars", x.Stars) &&
                                                        take(d, "md5", x.MD5);
                                             });
        if (!diffs) return false;
        s.Difficulties = std::move(*diffs);
        return true;
    });
    if (!sets) return Fail(sets.error());
    page.Sets = std::move(*sets);
    return page;
}

Result<RankingPage> DecodeRankings(std::string_view body) {
    auto doc = parseJSON(body, "rankings");
    if (!doc) return Fail(doc.error());
    if (!doc->is_object()) return Fail("rankings: the answer is not a JSON object");
    RankingPage page;
    if (!take(*doc, "page", page.Page) || !take(*doc, "pages", page.Pages))
        return Fail("rankings: a field has the wrong type");
    auto rows = takeRows<RankedPlayer>(member(*doc, "players"), "rankings", [](const Json& o, RankedPlayer& p) {
        return take(o, "rank", p.Rank) && take(o, "username", p.Username) && take(o, "total_score", p.TotalScore) &&
               take(o, "maps", p.Maps);
    });
    if (!rows) return Fail(rows.error());
    page.Players = std::move(*rows);
    return page;
}

// Unreserved characters pass through and every other byte is percent-encoded. Example: a space
// becomes "%20", and "é" (C3 A9) becomes "%C3%A9".
std::string QueryEscape(std::string_view s) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(s.size());
    for (unsigned char c : s) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

GameServer::GameServer(std::string baseURL, std::atomic<bool>* flag)
    : base_(trimSlashes(std::move(baseURL))), flag_(flag ? flag : &OnlineFlag()), http_(GameServerClientOptions()) {}

Result<Response> GameServer::send(const Request& r) const {
    auto resp = http_.Do(r);
    // A transport failure sets the flag offline; any HTTP answer lets its status decide.
    if (!resp) setFlag(false);
    else setFlagFromStatus(resp->Status);
    return resp;
}

bool GameServer::Ping(const std::atomic<bool>* cancel) const {
    Request r;
    r.URL = base_ + "/api/ping";
    r.Cancel = cancel;
    (void)send(r);
    return Online();
}

SubmitOutcome GameServer::SubmitScore(const ScoreSubmission& s, const std::atomic<bool>* cancel) const {
    Request r;
    r.Method = "POST";
    r.URL = base_ + "/api/submit-score";
    r.Headers.push_back({"Content-Type", "application/json"});
    if (!s.Token.empty()) r.Headers.push_back(bearer(s.Token));
    r.Body = SubmissionJSON(s);
    // Several MiB to send and a play for the server to judge.
    if (!s.Replay.empty()) r.Timeout = kSubmitWithReplayTimeout;
    r.Cancel = cancel;
    auto resp = send(r);
    // With no answer at all, the default outcome is returned, carrying no status.
    if (!resp) return {};
    SubmitOutcome out{resp->Status, {}, false};
    if (out.Accepted()) {
        nlohmann::json doc = nlohmann::json::parse(resp->Body, nullptr, false);
        // A missing "verified" member counts as not verified.
        if (doc.is_object()) out.Verified = doc.value("verified", false);
    } else {
        out.Error = ServerError(resp->Body);
    }
    return out;
}

Result<std::vector<RemoteScore>> GameServer::FetchLeaderboard(std::string_view md5,
                                                              const std::atomic<bool>* cancel) const {
    Request r;
    r.URL = base_ + "/api/leaderboard/" + std::string(md5);
    r.Cancel = cancel;
    auto resp = send(r);
    if (!resp) return Fail(resp.error());
    return DecodeRemoteScores(resp->Body);
}

SignIn GameServer::signIn(const char* path, std::string body, const std::atomic<bool>* cancel) const {
    Request r;
    r.Method = "POST";
    r.URL = base_ + path;
    r.Headers.push_back({"Content-Type", "application/json"});
    r.Body = std::move(body);
    r.Timeout = kAccountTimeout;
    r.Cancel = cancel;
    auto resp = send(r);
    // The body held the password.
    std::fill(r.Body.begin(), r.Body.end(), '\0');
    if (!resp) return {};
    SignIn out;
    out.Status = resp->Status;
    nlohmann::json doc = nlohmann::json::parse(resp->Body, nullptr, false);
    // Both 200 and 201 count as success, since registering may answer with 201.
    if ((out.Status == 200 || out.Status == 201) && doc.is_object()) {
        const auto name = doc.find("username"), token = doc.find("token");
        if (name != doc.end() && name->is_string() && token != doc.end() && token->is_string()) {
            out.Username = name->get<std::string>();
            out.Token = token->get<std::string>();
        } else {
            out.Error = "the server's answer has no token";
        }
    } else {
        out.Error = ServerError(resp->Body);
    }
    return out;
}

SignIn GameServer::Register(std::string_view username, std::string_view email, std::string_view password,
                            const std::atomic<bool>* cancel) const {
    JsonWriter w(0);
    // Fields are written in alphabetical order, like the other request bodies.
    w.BeginObject().Field("email", email).Field("password", password).Field("username", username).EndObject();
    return signIn("/api/register", w.Take(), cancel);
}

SignIn GameServer::Login(std::string_view login, std::string_view password, const std::atomic<bool>* cancel) const {
    JsonWriter w(0);
    w.BeginObject().Field("login", login).Field("password", password).EndObject();
    return signIn("/api/login", w.Take(), cancel);
}

long GameServer::Logout(std::string_view token, const std::atomic<bool>* cancel) const {
    Request r;
    r.Method = "POST";
    r.URL = base_ + "/api/logout";
    r.Headers.push_back(bearer(token));
    r.Cancel = cancel;
    auto resp = send(r);
    // 0 stands for no answer, as no HTTP status is 0.
    if (!resp) return 0;
    return resp->Status;
}

AccountInfo GameServer::Me(std::string_view token, const std::atomic<bool>* cancel) const {
    Request r;
    r.URL = base_ + "/api/me";
    r.Headers.push_back(bearer(token));
    r.Cancel = cancel;
    auto resp = send(r);
    if (!resp) return {};
    AccountInfo out;
    out.Status = resp->Status;
    nlohmann::json doc = nlohmann::json::parse(resp->Body, nullptr, false);
    if (out.Status != 200) {
        out.Error = ServerError(resp->Body);
        return out;
    }
    if (!doc.is_object() || !doc.contains("username") || !doc["username"].is_string()) {
        // A 200 that is not an account is reported with status 0, so callers treat it like a
        // failed request.
        out.Status = 0;
        out.Error = "the server's answer is not an account";
        return out;
    }
    out.Username = doc["username"].get<std::string>();
    if (auto j = doc.find("joined"); j != doc.end() && j->is_string()) out.Joined = j->get<std::string>();
    if (auto p = doc.find("plays"); p != doc.end() && p->is_number_integer()) out.Plays = p->get<std::int64_t>();
    // A malformed "best" list is dropped silently; the rest of the account still loads.
    if (auto best = takeRows<RemotePlay>(member(doc, "best"), "best", readPlay)) out.Best = std::move(*best);
    return out;
}

Result<std::string> GameServer::FetchReplay(std::int64_t replayID, const std::atomic<bool>* cancel) const {
    // A non-positive id means no replay was kept, so no request is sent.
    if (replayID <= 0) return Fail("replay: no replay kept for this score");
    Request r;
    r.URL = base_ + "/api/replay/" + std::to_string(replayID);
    r.Timeout = kReplayTimeout;
    r.MaxResponseBytes = kMaxReplayAnswer;
    r.Cancel = cancel;
    auto resp = send(r);
    if (!resp) return Fail(resp.error());
    if (resp->Status != 200) {
        const std::string why = ServerError(resp->Body);
        // Example message: "replay 42: HTTP 404: gone", or just "replay 42: HTTP 404" when the
        // server gives no message.
        return Fail("replay {}: HTTP {}{}{}", replayID, resp->Status, why.empty() ? "" : ": ", why);
    }
    return std::move(resp->Body);
}

// The shared GET helper: a non-200 status becomes an error that carries the server's message.
Result<std::string> GameServer::get(const std::string& path, std::size_t maxBytes,
                                    const std::atomic<bool>* cancel) const {
    Request r;
    r.URL = base_ + path;
    r.MaxResponseBytes = maxBytes;
    r.Cancel = cancel;
    auto resp = send(r);
    if (!resp) return Fail(resp.error());
    if (resp->Status != 200) {
        const std::string why = ServerError(resp->Body);
        return Fail("HTTP {}{}{}", resp->Status, why.empty() ? "" : ": ", why);
    }
    return std::move(resp->Body);
}

Result<SetPage> GameServer::ListSets(std::string_view query, int page, const std::atomic<bool>* cancel) const {
    // The page number is raised to at least 1, so 0 or -3 both ask for page 1.
    auto body = get(fmt::format("/api/beatmapsets?q={}&page={}", QueryEscape(query), std::max(page, 1)),
                    kMaxListAnswer, cancel);
    if (!body) return Fail(body.error());
    return DecodeSetPage(*body);
}

Result<> GameServer::DownloadSet(std::int64_t setID, const std::function<bool(std::string_view)>& sink,
                                 const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                                 const std::atomic<bool>* cancel) const {
    Request r;
    r.URL = fmt::format("{}/api/beatmapsets/{}/download", base_, setID);
    r.MaxResponseBytes = kMaxDownloadBytes;
    // No whole-request limit for an archive of any size: the connection's
    // own time-out and the cancel flag end a stalled one.
    r.Timeout = kDownloadTimeout;
    r.Cancel = cancel;
    // The archive is handed to sink as it arrives, and progress is reported through the callback.
    r.BodySink = sink;
    r.Progress = progress;
    auto resp = send(r);
    if (!resp) return Fail(resp.error());
    if (resp->Status != 200) {
        const std::string why = ServerError(resp->Body);
        return Fail("HTTP {}{}{}", resp->Status, why.empty() ? "" : ": ", why);
    }
    return {};
}

Result<std::string> GameServer::FetchPreview(std::int64_t setID, const std::atomic<bool>* cancel) const {
    // Returns the preview's raw bytes, capped at kMaxPreviewAnswer.
    return get(fmt::format("/api/beatmapsets/{}/preview", setID), kMaxPreviewAnswer, cancel);
}

Result<RankingPage> GameServer::Rankings(int page, const std::atomic<bool>* cancel) const {
    auto body = get(fmt::format("/api/rankings?page={}", std::max(page, 1)), kMaxListAnswer, cancel);
    if (!body) return Fail(body.error());
    return DecodeRankings(*body);
}

Result<std::vector<RemotePlay>> GameServer::RecentPlays(const std::atomic<bool>* cancel) const {
    auto body = get("/api/plays/recent", kMaxListAnswer, cancel);
    if (!body) return Fail(body.error());
    return DecodePlays(*body);
}

}  // namespace qv::net
