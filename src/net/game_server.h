#pragma once
// The game server client: the liveness ping behind the online indicator,
// accounts (register, login, logout, who am I), score submission after a
// play (with the sign-in token, the replay and the .osu text when logged
// in), the download of a difficulty's online leaderboard and of a replay it
// names. Every call shares one HTTP set-up (3 s per request unless the call
// says otherwise, 2 s to connect, no proxy, kept-alive connections,
// redirects followed for reads only, answers of at most 1 MiB (a replay 4
// MiB), no cookies) and one process-wide online flag. Tokens and passwords
// never go into a URL, an error text or a log line.
//
// The server's base URL is chosen when the game is built (the CMake cache
// variable QV_SERVER_URL, default http://127.0.0.1:7270); the environment
// variable QUORVEL_SERVER_URL, when set and not empty, replaces it. An
// https:// URL is served with the certificate checked (QUORVEL_CA_FILE names
// a private authority).
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "net/http.h"

namespace qv::net {

// One row of an online leaderboard.
struct RemoteScore {
    std::string Username;
    std::int64_t Score = 0;
    double Accuracy = 0;  // percent
    std::int64_t Combo = 0;
    std::int64_t ReplayID = 0;  // 0: no replay kept (FetchReplay takes the others)
    bool Verified = false;      // the server judged it again from its replay

    bool operator==(const RemoteScore&) const = default;
};

// The process-wide online flag: false at start; every request sets it, true
// for any answer below 500, false for a 5xx answer or no answer at all.
std::atomic<bool>& OnlineFlag();
inline bool Online() { return OnlineFlag().load(std::memory_order_acquire); }

// QUORVEL_SERVER_URL when set and not empty, else the built-in base URL;
// trailing slashes removed.
std::string ServerBaseURL();

// The shared client settings of the game server calls.
ClientOptions GameServerClientOptions();

struct ScoreSubmission {
    std::string Username;
    std::string BeatmapMD5;  // lower-case hex MD5 of the .osu file
    std::int64_t Score = 0;
    std::int64_t Perfects = 0, Goods = 0, Misses = 0;
    std::int64_t Combo = 0;
    double Accuracy = 0;  // percent
    // Logged in: the sign-in token (sent as "Authorization: Bearer"), the
    // replay file's text and the played .osu file's text. Empty: not sent.
    std::string Token = {};
    std::string Replay = {};
    std::string Beatmap = {};
};

// The request body: keys in alphabetical order, compact. The .osu text goes
// as "beatmap" when it is UTF-8, else as "beatmap_base64" (its bytes must
// reach the server unchanged: they are checked against beatmap_md5).
std::string SubmissionJSON(const ScoreSubmission& s);

// What came of a submission. Status 0: no answer (the request could not be
// made, or the transport failed).
struct SubmitOutcome {
    long Status = 0;
    std::string Error = {};  // the server's reason for a refusal ("error"), when it gave one
    bool Verified = false;  // accepted as judged from its replay
    bool Answered() const { return Status != 0; }
    bool Accepted() const { return Status >= 200 && Status <= 299; }
};

// The answer of a register or login: the account's name and a new token.
struct SignIn {
    long Status = 0;     // 0: no answer
    std::string Username;
    std::string Token;
    std::string Error;   // the server's reason, for a 4xx
    bool OK() const { return (Status == 200 || Status == 201) && !Token.empty(); }
};

// A verified play as the server lists it (the latest plays, an account's
// best): the difficulty by its hash and by the names its .osu file gives,
// and the uploaded set that holds it (0 when none does).
struct RemotePlay {
    std::int64_t ReplayID = 0;
    std::string Username;
    std::string BeatmapMD5;
    std::string Title, Artist, Version;
    std::int64_t SetID = 0;
    std::int64_t Score = 0;
    double Accuracy = 0;  // percent
    std::int64_t Combo = 0;
    std::string Date;  // UTC, "2026-01-31T09:05:07Z"

    bool operator==(const RemotePlay&) const = default;
};

// The signed-in account.
struct AccountInfo {
    long Status = 0;     // 200, 401 (not logged in, or the token expired), 0: no answer
    std::string Username;
    std::string Joined;  // UTC, "2026-01-31T09:05:07Z"
    std::int64_t Plays = 0;
    std::vector<RemotePlay> Best;  // the best verified scores, best first
    std::string Error;
    bool OK() const { return Status == 200; }
};

// A beatmap set players uploaded to the server.
struct SetDifficulty {
    std::string Version;
    double Stars = 0;
    std::string MD5;  // of the .osu file

    bool operator==(const SetDifficulty&) const = default;
};
struct RemoteSet {
    std::int64_t ID = 0;
    std::string Title, Artist, Creator, Tags;
    std::int64_t Size = 0;  // bytes of the archive
    std::string MD5;        // of the archive
    std::string Uploader, Uploaded;
    bool Preview = false;   // the server has a preview picture
    std::vector<SetDifficulty> Difficulties;

    bool operator==(const RemoteSet&) const = default;
};
// One page of the server's sets, newest first.
struct SetPage {
    int Page = 1, Pages = 0;
    std::int64_t Total = 0;
    std::vector<RemoteSet> Sets;
};

// One page of the players ranked by the sum of their best verified scores.
struct RankedPlayer {
    std::int64_t Rank = 0;
    std::string Username;
    std::int64_t TotalScore = 0;
    std::int64_t Maps = 0;

    bool operator==(const RankedPlayer&) const = default;
};
struct RankingPage {
    int Page = 1, Pages = 0;
    std::vector<RankedPlayer> Players;
};

// The "error" text of a JSON answer, made safe to show (no control
// characters, at most 200 bytes); empty when there is none.
std::string ServerError(std::string_view body);

// A JSON array of RemoteScore ("null" is an empty list; unknown keys are
// ignored, missing ones stay zero or empty).
Result<std::vector<RemoteScore>> DecodeRemoteScores(std::string_view body);
// The answers of the set listing, the rankings and the latest plays, read
// the same lenient way.
Result<SetPage> DecodeSetPage(std::string_view body);
Result<RankingPage> DecodeRankings(std::string_view body);
Result<std::vector<RemotePlay>> DecodePlays(std::string_view body);

// A query string value: everything but unreserved characters %-escaped.
std::string QueryEscape(std::string_view s);

// The answer size limits of the set listing and of a preview picture.
inline constexpr std::size_t kMaxListAnswer = 1u << 20;
inline constexpr std::size_t kMaxPreviewAnswer = 1u << 20;
// The largest archive a download takes (the most the game's import reads).
inline constexpr std::uint64_t kMaxDownloadBytes = std::uint64_t{2} << 30;

class GameServer {
public:
    // flag: the online flag to maintain (the process-wide one unless a test
    // gives its own).
    explicit GameServer(std::string baseURL = ServerBaseURL(), std::atomic<bool>* flag = &OnlineFlag());

    // GET /api/ping. Blocks for up to the 3 s time-out: never call it on the
    // game thread. Returns the online flag as the answer left it. cancel, when
    // given and turning true, abandons the request (shutdown).
    bool Ping(const std::atomic<bool>* cancel = nullptr) const;

    // POST /api/submit-score with the JSON body. Blocks; the status of the
    // answer is returned, and the flag set from it.
    SubmitOutcome SubmitScore(const ScoreSubmission& s, const std::atomic<bool>* cancel = nullptr) const;

    // GET /api/leaderboard/<md5>. Blocks. The list whatever the status, or
    // the transport or decoding error.
    Result<std::vector<RemoteScore>> FetchLeaderboard(std::string_view md5,
                                                      const std::atomic<bool>* cancel = nullptr) const;

    // POST /api/register and /api/login. Block (the server hashes the
    // password: up to 10 s).
    SignIn Register(std::string_view username, std::string_view email, std::string_view password,
                    const std::atomic<bool>* cancel = nullptr) const;
    // login: the account's name or e-mail address.
    SignIn Login(std::string_view login, std::string_view password, const std::atomic<bool>* cancel = nullptr) const;
    // POST /api/logout: the token is revoked. The status (204), 0 without an
    // answer.
    long Logout(std::string_view token, const std::atomic<bool>* cancel = nullptr) const;
    // GET /api/me.
    AccountInfo Me(std::string_view token, const std::atomic<bool>* cancel = nullptr) const;
    // GET /api/replay/<id>: the replay's text (at most 4 MiB), or why not.
    Result<std::string> FetchReplay(std::int64_t replayID, const std::atomic<bool>* cancel = nullptr) const;

    // ---- the sets players uploaded, the rankings, the latest plays ----
    // GET /api/beatmapsets?q=&page=: one page of 20 sets, newest first, whose
    // title, artist, creator or tags hold every word of query.
    Result<SetPage> ListSets(std::string_view query, int page, const std::atomic<bool>* cancel = nullptr) const;
    // GET /api/beatmapsets/<id>/download: the archive handed to sink piece by
    // piece as it arrives (progress told along), at most kMaxDownloadBytes.
    // An error for anything but a whole 200 answer.
    Result<> DownloadSet(std::int64_t setID, const std::function<bool(std::string_view)>& sink,
                         const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                         const std::atomic<bool>* cancel = nullptr) const;
    // GET /api/beatmapsets/<id>/preview: the picture's bytes (PNG).
    Result<std::string> FetchPreview(std::int64_t setID, const std::atomic<bool>* cancel = nullptr) const;
    // GET /api/rankings?page= and GET /api/plays/recent.
    Result<RankingPage> Rankings(int page, const std::atomic<bool>* cancel = nullptr) const;
    Result<std::vector<RemotePlay>> RecentPlays(const std::atomic<bool>* cancel = nullptr) const;

    const std::string& BaseURL() const { return base_; }
    bool Online() const { return flag_->load(std::memory_order_acquire); }

private:
    void setFlag(bool online) const { flag_->store(online, std::memory_order_release); }
    SignIn signIn(const char* path, std::string body, const std::atomic<bool>* cancel) const;
    void setFlagFromStatus(long status) const { setFlag(status < 500); }
    // Every request goes through here: the online flag follows its outcome.
    Result<Response> send(const Request& r) const;
    // A GET of path whose answer must be a 200; its body, or why not.
    Result<std::string> get(const std::string& path, std::size_t maxBytes, const std::atomic<bool>* cancel) const;

    std::string base_;
    std::atomic<bool>* flag_;
    Client http_;
};

}  // namespace qv::net
