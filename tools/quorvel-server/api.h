#pragma once
// The HTTP side of quorvel-server: what the game sends and what it reads.
//   GET  /api/ping                 200 {"ok":true}; 503 when the database does not answer
//   POST /api/submit-score         the game's JSON score; 200, or 400 with {"error":"..."}
//   GET  /api/leaderboard/<md5>    JSON array of {"username","score","accuracy","combo"}:
//                                  each username's best, best first, at most 50
//   POST /api/beatmaps/upload      multipart: file, md5 (of the file), optional uploader;
//                                  201 stored, 200 already stored, 400 refused, 413 too large
#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"
#include "store.h"

namespace httplib {
class Server;
}

namespace qv::server {

constexpr int kLeaderboardRows = 50;
constexpr std::size_t kDefaultMaxUpload = 64u << 20;
// A score is a few hundred bytes; nothing bigger is one.
constexpr std::size_t kMaxJSONBody = 16u << 10;

struct ApiOptions {
    std::size_t maxUpload = kDefaultMaxUpload;  // bytes of the archive
};

// 32 lower-case hexadecimal digits.
bool IsMD5Hex(std::string_view s);
// 1 to 32 characters (code points) of valid UTF-8 without control characters.
bool IsValidUsername(std::string_view s);

// Checks and reads a submission body. The error text is short and meant for
// the client.
Result<Score> ParseSubmission(std::string_view body);

// The JSON answers.
std::string LeaderboardJSON(const std::vector<BoardRow>& rows);
std::string ErrorJSON(std::string_view message);

// Registers the endpoints, the request size limit and the per-request log
// line (method, path, status, microseconds) on svr. store must outlive svr's
// run.
void InstallRoutes(httplib::Server& svr, Store& store, const ApiOptions& opts);

// A path fit for a log line: control characters and bytes above 0x7e shown
// as \xNN, cut at 200 characters.
std::string LoggablePath(std::string_view path);

}  // namespace qv::server
