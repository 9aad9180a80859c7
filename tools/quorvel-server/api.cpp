#include "api.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/json_writer.h"
#include "core/log.h"
#include "core/md5.h"
#include "net/http.h"

namespace qv::server {

using json = nlohmann::json;

bool IsMD5Hex(std::string_view s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

namespace {

// Decodes one UTF-8 code point at s[i], advancing i; false when malformed
// (overlong forms, surrogates and values above U+10FFFF included).
bool nextCodePoint(std::string_view s, std::size_t& i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len;
    char32_t min;
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    }
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; min = 0x80; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; min = 0x800; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; min = 0x10000; }
    else return false;
    if (i + std::size_t(len) > s.size()) return false;
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + std::size_t(k)]);
        if ((b & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += std::size_t(len);
    return true;
}

}  // namespace

bool IsValidUsername(std::string_view s) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size();) {
        char32_t cp;
        if (!nextCodePoint(s, i, cp)) return false;
        if (cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) return false;
        if (++count > 32) return false;
    }
    return count >= 1;
}

namespace {

std::optional<std::int64_t> countOf(const json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(u);
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i < 0) return std::nullopt;
        return i;
    }
    return std::nullopt;
}

}  // namespace

Result<Score> ParseSubmission(std::string_view body) {
    json doc = json::parse(body, nullptr, false);
    if (doc.is_discarded()) return Fail("body is not valid JSON");
    if (!doc.is_object()) return Fail("body is not a JSON object");
    Score s;

    auto md5 = doc.find("beatmap_md5");
    if (md5 == doc.end() || !md5->is_string()) return Fail("beatmap_md5: missing or not a string");
    s.beatmapMD5 = md5->get<std::string>();
    if (!IsMD5Hex(s.beatmapMD5)) return Fail("beatmap_md5: not 32 lower-case hex digits");

    auto name = doc.find("username");
    if (name == doc.end() || !name->is_string()) return Fail("username: missing or not a string");
    s.username = name->get<std::string>();
    if (!IsValidUsername(s.username)) return Fail("username: 1 to 32 printable characters");

    struct Count {
        const char* key;
        std::int64_t* field;
    } counts[] = {{"score", &s.score},   {"perfects", &s.perfects}, {"goods", &s.goods},
                  {"misses", &s.misses}, {"combo", &s.combo}};
    for (const auto& c : counts) {
        auto it = doc.find(c.key);
        if (it == doc.end()) return Fail("{}: missing", c.key);
        auto v = countOf(*it);
        if (!v) return Fail("{}: not a whole number of at least 0", c.key);
        *c.field = *v;
    }

    auto acc = doc.find("accuracy");
    if (acc == doc.end() || !acc->is_number()) return Fail("accuracy: missing or not a number");
    s.accuracy = acc->get<double>();
    if (!std::isfinite(s.accuracy) || s.accuracy < 0 || s.accuracy > 100) return Fail("accuracy: not within 0..100");
    return s;
}

std::string LeaderboardJSON(const std::vector<BoardRow>& rows) {
    JsonWriter w(0);
    w.BeginArray();
    for (const auto& r : rows) {
        w.BeginObject();
        w.Field("username", r.username);
        w.Key("score").Int(r.score);
        w.Field("accuracy", r.accuracy);
        w.Key("combo").Int(r.combo);
        w.EndObject();
    }
    w.EndArray();
    return w.Take();
}

std::string ErrorJSON(std::string_view message) {
    JsonWriter w(0);
    w.BeginObject().Field("error", message).EndObject();
    return w.Take();
}

std::string LoggablePath(std::string_view path) {
    std::string out;
    for (unsigned char c : path) {
        if (out.size() >= 200) {
            out += "...";
            break;
        }
        if (c < 0x20 || c > 0x7E) out += fmt::format("\\x{:02x}", c);
        else out.push_back(char(c));
    }
    return out;
}

namespace {

constexpr const char* kJSON = "application/json";

void answer(httplib::Response& res, int status, std::string body) {
    res.status = status;
    res.set_content(std::move(body), kJSON);
}

void refuse(httplib::Response& res, int status, std::string_view why) { answer(res, status, ErrorJSON(why)); }

// The store failed: the client gets a plain 500, the log the cause.
void storeFailed(httplib::Response& res, const Error& e) {
    Logf("store error: {}", e.what());
    refuse(res, 500, "storage error");
}

// When the request being handled on this thread started; set before its
// body is read, taken by the log line.
thread_local std::optional<std::chrono::steady_clock::time_point> requestStart;

void handleSubmit(Store& store, const httplib::Request& req, httplib::Response& res) {
    if (req.body.size() > kMaxJSONBody) return refuse(res, 413, "body too large");
    auto s = ParseSubmission(req.body);
    if (!s) return refuse(res, 400, s.error().what());
    if (auto r = store.AddScore(*s); !r) return storeFailed(res, r.error());
    answer(res, 200, "{\"ok\":true}");
}

void handleLeaderboard(Store& store, const httplib::Request& req, httplib::Response& res) {
    const std::string md5 = req.matches.size() > 1 ? std::string(req.matches[1]) : std::string();
    if (!IsMD5Hex(md5)) return refuse(res, 400, "the key is not 32 lower-case hex digits");
    auto rows = store.Leaderboard(md5, kLeaderboardRows);
    if (!rows) return storeFailed(res, rows.error());
    answer(res, 200, LeaderboardJSON(*rows));
}

void handleUpload(Store& store, const ApiOptions& opts, const httplib::Request& req, httplib::Response& res) {
    if (!req.is_multipart_form_data()) return refuse(res, 400, "expected multipart/form-data");
    if (!req.has_file("file")) return refuse(res, 400, "file: missing");
    const auto file = req.get_file_value("file");
    if (file.content.size() > opts.maxUpload) return refuse(res, 413, "file too large");
    if (file.content.empty()) return refuse(res, 400, "file: empty");
    if (file.filename.empty() || file.filename.size() > 255) return refuse(res, 400, "file: needs a file name");
    if (!req.has_file("md5")) return refuse(res, 400, "md5: missing");
    const std::string md5 = req.get_file_value("md5").content;
    if (!IsMD5Hex(md5)) return refuse(res, 400, "md5: not 32 lower-case hex digits");
    if (MD5Hex(file.content) != md5) return refuse(res, 400, "md5: does not match the file");
    std::string uploader;
    if (req.has_file("uploader")) {
        uploader = req.get_file_value("uploader").content;
        if (!IsValidUsername(uploader)) return refuse(res, 400, "uploader: 1 to 32 printable characters");
    }
    auto added = store.PutBeatmap({md5, file.filename, uploader, file.content});
    if (!added) return storeFailed(res, added.error());
    JsonWriter w(0);
    w.BeginObject().Field("md5", md5).Field("stored", *added).EndObject();
    answer(res, *added ? 201 : 200, w.Take());
}

}  // namespace

void InstallRoutes(httplib::Server& svr, Store& store, const ApiOptions& opts) {
    // The archive plus room for the multipart framing and the small fields.
    svr.set_payload_max_length(opts.maxUpload + (64u << 10));

    svr.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        requestStart = std::chrono::steady_clock::now();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    svr.set_logger([](const httplib::Request& req, const httplib::Response& res) {
        long long us = 0;
        if (requestStart) {
            us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                       *requestStart)
                     .count();
            requestStart.reset();
        }
        Logf("{} {} {} {}us", req.method.empty() ? "-" : LoggablePath(req.method), LoggablePath(req.path),
             res.status, us);
    });
    svr.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
        std::string what = "unknown";
        try {
            if (ep) std::rethrow_exception(ep);
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        Logf("request failed: {}", what);
        refuse(res, 500, "internal error");
    });
    svr.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        // Unknown paths, the size limit and malformed requests: a short JSON
        // error unless a handler already wrote a body.
        if (res.body.empty()) res.set_content(ErrorJSON(net::StatusText(res.status)), kJSON);
    });

    svr.Get("/api/ping", [&store](const httplib::Request&, httplib::Response& res) {
        if (auto r = store.Check(); !r) {
            Logf("store error: {}", r.error().what());
            return refuse(res, 503, "database unavailable");
        }
        answer(res, 200, "{\"ok\":true}");
    });
    svr.Post("/api/submit-score",
             [&store](const httplib::Request& req, httplib::Response& res) { handleSubmit(store, req, res); });
    // Any key, line breaks included, gets an answer about the key: 400 unless a hash.
    svr.Get(R"(/api/leaderboard/([\s\S]*))",
            [&store](const httplib::Request& req, httplib::Response& res) { handleLeaderboard(store, req, res); });
    svr.Post("/api/beatmaps/upload", [&store, opts](const httplib::Request& req, httplib::Response& res) {
        handleUpload(store, opts, req, res);
    });
}

}  // namespace qv::server
