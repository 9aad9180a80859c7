#pragma once
// The game's side of the game server: the ping that drives the online
// indicator, score submission at the end of a play, and the online
// leaderboards for song select. Every request runs on a background task, so
// the game thread never waits on the network; what the tasks bring back is
// taken up by Adopt at the start of a tick and read from then on without a
// lock.
//
// Song select uses two calls, both on the game thread:
//   RequestLeaderboard(md5)  when the selected difficulty changes; fetches the
//                            list once per run (a failed fetch is retried on
//                            the next request)
//   Leaderboard(md5)         the list as of this tick (best first, at most 50
//                            rows, possibly empty), or nullptr while it is not
//                            loaded: never asked for, on its way, or failed
#include <atomic>
#include <functional>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "game/play/replay.h"
#include "game/services/inbox.h"
#include "net/game_server.h"
#include "net/leaderboards.h"
#include "net/login_store.h"
#include "net/tasks.h"
#include "ui/notifications.h"

namespace qv::game {

// One finished play as the server receives it; the map is named by its
// .osu path and hashed off the game thread.
struct PlaySubmission {
    std::string mapPath;
    std::string username;  // the settings' player name, even when empty
    std::int64_t score = 0;
    std::int64_t perfects = 0, goods = 0, misses = 0;
    std::int64_t combo = 0;
    double accuracy = 0;
    // The play's recording; sent with the .osu text when signed in, so
    // that the server can judge the play again.
    std::shared_ptr<const play::Replay> replay;
};

// The toast for a submission's outcome: "Score submitted." only for a 2xx
// answer; for 422 (the server judged the recording and does not agree) the
// server's reason; for 401 without a sign-in a hint to sign in, once per
// run (firstUnsigned401 says whether this is the first); an error toast with
// the status for any other answer; nothing when no answer came.
struct Toast {
    std::string text;
    ui::Kind kind = ui::Kind::Info;
};
std::optional<Toast> SubmissionToast(const net::SubmitOutcome& out, bool signedIn = true,
                                     bool firstUnsigned401 = true);

// A replay fetched from the server for watching: the difficulty's hash it
// was asked for and the text, or why there is none.
struct FetchedReplay {
    std::string md5;
    Result<std::string> text;
};
// HoldMS 2600, MaxWidth 480, Regular18.
ui::Options SubmissionToastOptions();

// The toast for an upload's answer (status 0: no answer); shown names the
// set.
Toast UploadToast(long status, const std::string& serverError, const std::string& shown);

// Signing in and out from the online page.
enum class AccountOp { SignIn, Register, SignOut };
struct AccountOutcome {
    AccountOp op = AccountOp::SignIn;
    bool ok = false;
    std::string message;  // the page's message line
};
// The message for a sign-in or registration answer: "Signed in as %s.",
// "Account created. Signed in as %s.", "Wrong name or password.", "That
// name is taken.", "Too many tries: wait a minute.", "The server cannot be
// reached.", or the server's own reason for another refusal.
std::string AccountMessage(AccountOp op, const net::SignIn& answer);

class OnlineService {
public:
    // flag: the online flag to keep (the process-wide one unless a test
    // gives its own).
    // loginPath: the saved sign-in (login.json beside config.json), read by
    // each submission's task so that a sign-in counts from the next play.
    explicit OnlineService(std::string baseURL = net::ServerBaseURL(),
                           std::atomic<bool>* flag = &net::OnlineFlag(),
                           std::string loginPath = net::kLoginFileName);
    // Abandons requests in flight (within about a second) and joins the tasks.
    ~OnlineService() = default;
    OnlineService(const OnlineService&) = delete;
    OnlineService& operator=(const OnlineService&) = delete;

    // Game thread, once per tick before the screens: takes up the lists
    // fetched since the last call.
    void Adopt();

    // Starts a ping on a background task unless the last one is still
    // running. Returns at once.
    void PingAsync();
    bool PingInFlight() const { return pingBusy_.load(std::memory_order_acquire); }
    // The online flag as the last finished request left it.
    bool Online() const { return server_.Online(); }

    // Hashes the map and submits the play on a background task, then shows
    // the outcome's toast. Signed in, the token, the recording and the .osu
    // text go with it. Returns at once.
    void SubmitPlay(PlaySubmission play);

    // Fetches a leaderboard row's replay on a background task; TakeReplay
    // hands it over on a later tick (after Adopt). A newer request replaces
    // an older one not taken yet.
    void RequestReplay(std::int64_t replayID, std::string md5);
    std::optional<FetchedReplay> TakeReplay();

    // ---- the account (the online page) ----
    // Reads the saved sign-in (login.json) on a background task and then
    // asks the server about the account; both are taken in by Adopt.
    void LoadSignIn();
    // Sign in, create an account, sign out: each on a background task (the
    // server takes its time hashing a password). A success writes or
    // removes login.json. One at a time: a call while one runs is ignored.
    void SignIn(std::string login, std::string password);
    void Register(std::string username, std::string email, std::string password);
    void SignOut();
    // Game thread: a request of the three above is running.
    bool AccountBusy() const { return accountBusy_; }
    // The outcome of the last of them, once (after Adopt).
    std::optional<AccountOutcome> TakeAccountOutcome();
    // As of the last Adopt: the saved sign-in, and what the server said of
    // the account (none before it answered, or signed out).
    const std::optional<net::SavedLogin>& SignedIn() const { return login_; }
    const std::optional<net::AccountInfo>& Account() const { return account_; }

    // Song select's "Upload to server": packs the set folder into an archive
    // and uploads it on a background task with the sign-in (the server
    // takes no anonymous uploads); a toast tells the outcome. Signed out,
    // or while an upload runs, a toast says so and nothing is sent.
    void UploadSet(std::string folder, std::string shown);

    void RequestLeaderboard(const std::string& md5);
    const std::vector<net::RemoteScore>* Leaderboard(std::string_view md5) const;

    // Tests: returns when every task started so far has finished.
    void WaitIdle() { tasks_.Wait(); }
    const net::GameServer& Server() const { return server_; }

private:
    net::GameServer server_;
    net::LeaderboardStore store_;
    std::atomic<bool> pingBusy_{false};

    std::string loginPath_;
    std::atomic<bool> toldToSignIn_{false};
    std::atomic<bool> uploading_{false};  // the 401 hint is shown once per run
    services::Inbox<std::string> arrived_;  // hashes stored since the last Adopt
    services::Inbox<FetchedReplay> replays_;
    std::optional<FetchedReplay> replay_;  // game thread: the newest fetched replay

    // What the account tasks hand in: a sign-in read or changed (login set
    // or cleared), an outcome for the page, the server's account answer.
    struct AccountNews {
        bool loginChanged = false;
        std::optional<net::SavedLogin> login;
        std::optional<AccountOutcome> outcome;
        std::optional<net::AccountInfo> account;
    };
    services::Inbox<AccountNews> accountNews_;
    void runAccountTask(AccountOp op, std::function<AccountNews()> work);
    // Game thread.
    bool accountBusy_ = false;
    std::optional<net::SavedLogin> login_;
    std::optional<net::AccountInfo> account_;
    std::optional<AccountOutcome> outcome_;

    // Game thread only.
    std::map<std::string, std::vector<net::RemoteScore>, std::less<>> boards_;

    // Last: destroyed first, it stops the tasks that use the members above.
    net::TaskGroup tasks_;
};

}  // namespace qv::game
