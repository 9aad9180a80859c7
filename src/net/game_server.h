#pragma once
// The game server client: the liveness ping behind the online indicator,
// score submission after a play, and the download of a difficulty's online
// leaderboard. Every call shares one HTTP set-up (3 s per request, 2 s to
// connect, no proxy, kept-alive connections, redirects followed for reads
// only, answers of at most 1 MiB, no cookies)
// and one process-wide online flag.
//
// The server's base URL is chosen when the game is built (the CMake cache
// variable QV_SERVER_URL, default http://127.0.0.1:7270); the environment
// variable QUORVEL_SERVER_URL, when set and not empty, replaces it. An
// https:// URL is served with the certificate checked (QUORVEL_CA_FILE names
// a private authority).
#include <atomic>
#include <cstdint>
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
};

// The request body: keys in alphabetical order, compact.
std::string SubmissionJSON(const ScoreSubmission& s);

// What came of a submission. Status 0: no answer (the request could not be
// made, or the transport failed).
struct SubmitOutcome {
    long Status = 0;
    bool Answered() const { return Status != 0; }
    bool Accepted() const { return Status >= 200 && Status <= 299; }
};

// A JSON array of RemoteScore ("null" is an empty list; unknown keys are
// ignored, missing ones stay zero or empty).
Result<std::vector<RemoteScore>> DecodeRemoteScores(std::string_view body);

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

    const std::string& BaseURL() const { return base_; }
    bool Online() const { return flag_->load(std::memory_order_acquire); }

private:
    void setFlag(bool online) const { flag_->store(online, std::memory_order_release); }
    void setFlagFromStatus(long status) const { setFlag(status < 500); }

    std::string base_;
    std::atomic<bool>* flag_;
    Client http_;
};

}  // namespace qv::net
