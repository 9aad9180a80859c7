#pragma once
// The HTTP side of quorvel-server: what the game sends and what it reads.
//   GET  /api/ping                 200 {"ok":true}; 503 when the database cannot serve
//   POST /api/submit-score         the game's JSON score; 200 {"ok":true} (also when a better
//                                  score of the player is kept), 400 with {"error":"..."},
//                                  429 with Retry-After past the address's rate
//   GET  /api/leaderboard/<md5>    JSON array of {"username","score","accuracy","combo"}:
//                                  each username's best, best first, at most 50
//   POST /api/beatmaps/upload      multipart: file, md5 (of the file), optional uploader;
//                                  201 stored, 200 already stored, 400 refused (not a ZIP
//                                  that the game imports, with at least one .osu), 413 too
//                                  large, 429 past the rate, 507 the storage quota is full
// A database that cannot answer makes any of them 503 with Retry-After.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"
#include "http_server.h"
#include "rate_limit.h"
#include "store.h"
#include "work_queue.h"

namespace qv::server {

constexpr int kLeaderboardRows = 50;
constexpr std::uint64_t kDefaultMaxUpload = 64u << 20;
// Beyond this no archive could be imported by the game (its unpack limit).
constexpr std::uint64_t kMaxMaxUpload = std::uint64_t{2} << 30;
constexpr std::uint64_t kDefaultMaxStorage = std::uint64_t{10} << 30;
// A score is a few hundred bytes; nothing bigger is one.
constexpr std::size_t kMaxJSONBody = 16u << 10;
// Room for the multipart framing and the small fields around the archive.
constexpr std::uint64_t kUploadFraming = 64u << 10;

struct ApiOptions {
    std::uint64_t maxUpload = kDefaultMaxUpload;    // bytes of the archive
    std::uint64_t maxStorage = kDefaultMaxStorage;  // bytes of all stored archives
    // Per address: submissions a minute and uploads an hour (0: no limit),
    // each with a burst allowance.
    double submitsPerMinute = 60, submitBurst = 30;
    double uploadsPerHour = 60, uploadBurst = 5;
    int maxUploadsAtOnce = 8;       // being received or checked, all addresses together
    int maxUploadsPerAddress = 2;
    std::chrono::seconds uploadDeadline{120};
    std::string tempDir;            // where arriving archives wait; empty: TMPDIR or /tmp
    int storeThreads = 8;           // requests waiting on the database at once
    int checkThreads = 2;           // archives being checked at once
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

// A path fit for a log line: control characters and bytes above 0x7e shown
// as \xNN, cut at 200 characters.
std::string LoggablePath(std::string_view path);

// The routes, their limits and the one log line per request. store must
// outlive the Api.
class Api final : public Router {
public:
    Api(Store& store, ApiOptions opts);
    ~Api() override;

    std::unique_ptr<Handler> Open(Exchange& ex) override;
    void Finished(const Exchange& ex, int status, std::chrono::microseconds took) override;

    // After the HTTP server has stopped: archive checks give up, the
    // worker threads end.
    void Stop();

    struct Shared;

private:
    std::unique_ptr<Shared> s_;
};

}  // namespace qv::server
