#pragma once
// The HTTP side of quorvel-server: what the game sends and what it reads.
//   GET  /api/ping                 200 {"ok":true}; 503 when the database cannot serve
//   POST /api/register             {"username","email","password"}: 201 {"username","token"};
//                                  400 a rule broken, 409 name or e-mail taken, 429 past the rate
//   POST /api/login                {"login","password"} (name or e-mail): 200 {"username","token"};
//                                  401 a wrong pair (the same answer in the same time whether
//                                  the name exists or not), 429 past the rate of the address or
//                                  of the account
//   POST /api/logout               Authorization: Bearer <token>: 204, the token revoked; 401
//   GET  /api/me                   Authorization: Bearer <token>: 200 {"username","joined","plays",
//                                  "best"} (best: the account's 50 best verified plays, best
//                                  first, shaped as the recent plays); 401
//   POST /api/submit-score         the game's JSON score, with "replay" (the replay file's text)
//                                  and "beatmap" (the played .osu file's text, or
//                                  "beatmap_base64" when that is not UTF-8): judged again and
//                                  kept only when everything agrees; 200 {"ok":true,"verified":..},
//                                  400 malformed, 401 no token (unless --open-scores) or a bad
//                                  one, 413 too large, 422 {"error":"<why>"} the play does not
//                                  judge to what it says, 429 past the address's rate, 507 the
//                                  storage for replays is full. With a token the player is the
//                                  account, whatever "username" says.
//   GET  /api/leaderboard/<md5>    JSON array of {"username","score","accuracy","combo",
//                                  "replay_id","verified"}: each player's best, best first, at
//                                  most 50 (replay_id null when no replay is kept)
//   GET  /api/replay/<id>          the kept replay's text (text/plain); 404
//   POST /api/beatmaps/upload      multipart: file, md5 (of the file), optional uploader;
//                                  Authorization: Bearer <token> (unless --open-scores; 401
//                                  {"error":"sign in to upload"} before the body is read),
//                                  the account being the uploader; read for listing on the
//                                  check workers: 201 {"ok":true,"id":<set>,"md5","stored":true},
//                                  200 the same with "stored":false (already stored: its set),
//                                  400 refused (not a ZIP that the game imports, with 1 to 500
//                                  .osu files and no entry leading out of the set folder), 413
//                                  too large, 429 past the rate, 507 the storage quota is full
//   GET  /api/beatmapsets?q=&page= {"page","pages","total","sets":[{"id","title","artist",
//                                  "creator","tags","size","md5","uploader","uploaded","preview",
//                                  "difficulties":[{"version","stars","md5"}]}]}: newest first,
//                                  20 a page (pages at least 1); every folded word of q in the
//                                  title, artist, creator or tags; 400 a page that is not a
//                                  whole number of at least 1, or q past 200 bytes or not text
//   GET  /api/beatmapsets/<id>/download   the archive (application/x-osu-beatmap-archive,
//                                  attachment "<id>.osz"), streamed; 404; 503 when too many are
//                                  being sent (64 at once, 4 to one address)
//   GET  /api/beatmapsets/<id>/preview    PNG within 160 x 90; 404
//   GET  /api/rankings?page=       {"page","pages","players":[{"rank","username","total_score",
//                                  "maps"}]}: sums of verified bests, 50 a page, ties by name; 400
//   GET  /api/plays/recent         the latest 50 verified plays: [{"replay_id","username",
//                                  "beatmap_md5","title","artist","version","set_id","score",
//                                  "accuracy","combo","date"}] (replay_id, set_id: null when none)
// A database that cannot answer makes any of them 503 with Retry-After.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
// A score with its replay and beatmap (4 MiB each, escaped in JSON or in
// base64). Only a body that states its length may be this large.
constexpr std::size_t kMaxSubmitBody = std::size_t{20} << 20;
// Register, login and logout bodies.
constexpr std::size_t kMaxAccountBody = 4u << 10;
constexpr std::int64_t kDefaultTokenIdle = 30 * 24 * 3600;  // seconds
constexpr int kSessionsPerAccount = 20;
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
    // Archives being sent at once (each holds about a megabyte while it goes),
    // all addresses together and per address.
    int maxDownloadsAtOnce = 64;
    int maxDownloadsPerAddress = 4;

    // Scores without an account, and without a replay (kept as not
    // verified), are taken: a group of friends on a LAN.
    bool openScores = false;
    // Login attempts a minute, per address and per account (0: no limit);
    // registrations an hour per address.
    double loginsPerMinute = 10;
    double registersPerHour = 20;
    int hashThreads = 2;            // password hashes computed at once
    int judgeThreads = 2;           // submissions being judged at once
    std::int64_t tokenIdle = kDefaultTokenIdle;  // seconds a token may go unused
    // Bytes of submission bodies being received or judged, all addresses
    // together and per address.
    std::size_t submitBytes = std::size_t{192} << 20;
    std::size_t submitBytesPerAddress = std::size_t{48} << 20;
    // "Now" in Unix seconds, for tokens and accounts (tests move it).
    std::function<std::int64_t()> clock;
};

// 32 lower-case hexadecimal digits.
bool IsMD5Hex(std::string_view s);
// 1 to 32 characters (code points) of valid UTF-8 without control,
// format or other invisible characters.
bool IsValidUsername(std::string_view s);

// Checks and reads a submission body. The error text is short and meant for
// the client.
Result<Score> ParseSubmission(std::string_view body);

// A submission with what may come beside the score.
struct Submission {
    Score score;
    std::optional<std::string> replay, beatmap;  // the texts, when sent
    std::optional<std::vector<std::string>> mods;  // when named
};
// nameNeeded: the "username" must be a player name (no account behind the
// request); otherwise it is not looked at.
Result<Submission> ParseFullSubmission(std::string_view body, bool nameNeeded);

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
