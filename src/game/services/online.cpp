/*
 * Turns the game server's answers into toasts and page messages, and runs each network call of
 * OnlineService on a background task from tasks_. The tasks never touch game-thread state: they
 * post into the inboxes arrived_, replays_ and accountNews_, and Adopt moves what was posted into
 * boards_, replay_, login_, account_ and outcome_, which the game thread then reads. The atomic
 * flags pingBusy_ and uploading_ keep at most one ping and one upload running, and toldToSignIn_
 * lets the sign-in hint show once. Account calls go through runAccountTask, whose accountBusy_
 * comes down only when Adopt takes an outcome.
 */
#include "game/services/online.h"

#include <fmt/format.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "assets/fonts.h"
#include "core/atomic_file.h"
#include "core/log.h"
#include "core/md5.h"
#include "beatmap/osz_pack.h"

namespace qv::game {

namespace {

// The server takes .osu texts up to this size; a larger one is not sent.
constexpr std::size_t kMaxBeatmapBytes = std::size_t{4} << 20;

}  // namespace

// Checks run in order, so a 2xx wins over everything else. A 422 with an empty Error falls through
// to the generic line, "Score submission failed (HTTP 422).", and a 401 while signed in is
// reported the same way instead of as a hint.
std::optional<Toast> SubmissionToast(const net::SubmitOutcome& out, bool signedIn, bool firstUnsigned401) {
    if (!out.Answered()) return std::nullopt;  // the indicator already says offline
    if (out.Accepted()) return Toast{"Score submitted.", ui::Kind::Success};
    if (out.Status == 422 && !out.Error.empty())
        return Toast{fmt::format("The server did not accept this score: {}", out.Error), ui::Kind::Error};
    if (out.Status == 401 && !signedIn) {
        // Later unsigned 401s stay silent, so the hint does not come back after every play.
        if (!firstUnsigned401) return std::nullopt;
        return Toast{"Log in on the Online page to post your scores.", ui::Kind::Info};
    }
    return Toast{fmt::format("Score submission failed (HTTP {}).", out.Status), ui::Kind::Error};
}

ui::Options SubmissionToastOptions() { return ui::ToastOptions(2600); }

// Exact statuses are picked first. Any other 2xx, such as 204, still reads as uploaded. Any
// remaining status gives the server's reason, or the bare status when that reason is empty, e.g.
// "Could not upload X: HTTP 503".
Toast UploadToast(long status, const std::string& serverError, const std::string& shown) {
    switch (status) {
        case 0: return {fmt::format("Could not upload {}: the server cannot be reached.", shown), ui::Kind::Error};
        case 200: return {fmt::format("{} is on the server already.", shown), ui::Kind::Info};
        case 201: return {fmt::format("Uploaded {} to the server.", shown), ui::Kind::Success};
        case 401: return {"Sign in again on the Online page to upload.", ui::Kind::Warn};
        case 413: return {fmt::format("{} is larger than the server takes.", shown), ui::Kind::Error};
        default: break;
    }
    if (status >= 200 && status <= 299)
        return {fmt::format("Uploaded {} to the server.", shown), ui::Kind::Success};
    const std::string why = serverError.empty() ? fmt::format("HTTP {}", status) : serverError;
    return {fmt::format("Could not upload {}: {}", shown, why), ui::Kind::Error};
}

// A successful answer wins whatever its status. A refusal with a known status gets a fixed line,
// then the server's own reason is used, and the bare status comes last.
std::string AccountMessage(AccountOp op, const net::SignIn& a) {
    if (a.OK()) {
        return op == AccountOp::Register ? fmt::format("Account created. Signed in as {}.", a.Username)
                                         : fmt::format("Signed in as {}.", a.Username);
    }
    switch (a.Status) {
        case 0: return "The server cannot be reached.";
        case 401: return "Wrong name or password.";
        case 409: return "That name is taken.";
        case 429: return "Too many tries: wait a minute.";
        default: break;
    }
    if (!a.Error.empty()) return a.Error;
    return fmt::format("The server answered HTTP {}.", a.Status);
}

OnlineService::OnlineService(std::string baseURL, std::atomic<bool>* flag, std::string loginPath)
    : server_(std::move(baseURL), flag), loginPath_(std::move(loginPath)) {}

void OnlineService::Adopt() {
    // Only hashes come through arrived_; the lists are read back from store_. A hash whose list
    // the store does not hold is skipped, so Leaderboard stays null for it.
    for (const auto& md5 : arrived_.Take()) {
        if (auto list = store_.Lookup(md5)) boards_[md5] = std::move(*list);
    }
    // Each replay taken overwrites the one before, so of several fetched since the previous tick
    // only the newest is kept for TakeReplay.
    for (auto& r : replays_.Take()) replay_ = std::move(r);
    for (auto& n : accountNews_.Take()) {
        // A changed sign-in drops the old account answer before this news's own answer is applied
        // below. A sign-out's news carries no login, so login_ is cleared.
        if (n.loginChanged) {
            login_ = std::move(n.login);
            account_.reset();
        }
        if (n.account) account_ = std::move(n.account);
        // Every task started through runAccountTask posts an outcome, so this is where its busy
        // flag comes down. LoadSignIn posts none and leaves the flag alone.
        if (n.outcome) {
            outcome_ = std::move(n.outcome);
            accountBusy_ = false;
        }
    }
}

void OnlineService::LoadSignIn() {
    // loginChanged is posted in every case, so a sign-in that is missing or cannot be read clears
    // login_ at the next Adopt. The account is asked about only when a login was read, and a
    // failed Me answer leaves account_ empty.
    tasks_.Run([this](std::stop_token) {
        AccountNews news;
        news.loginChanged = true;
        auto saved = net::LoadLogin(loginPath_);
        if (!saved) Logf("[online] the saved sign-in cannot be read: {}", saved.error().what());
        else news.login = std::move(*saved);
        if (news.login) {
            net::AccountInfo me = server_.Me(news.login->Token, &tasks_.Stopping());
            if (me.OK()) news.account = std::move(me);
        }
        accountNews_.Post(std::move(news));
    });
}

void OnlineService::runAccountTask(AccountOp, std::function<AccountNews()> work) {
    // This game-thread guard drops a SignIn, Register or SignOut made while another one runs; the
    // call is not queued.
    if (accountBusy_) return;
    accountBusy_ = true;
    tasks_.Run([this, work = std::move(work)](std::stop_token) { accountNews_.Post(work()); });
}

namespace {

// A sign-in that worked is saved; then the account is asked about.
void keepSignIn(const net::GameServer& server, const std::string& path, const net::SignIn& answer, AccountOp op,
                const std::atomic<bool>& stopping, std::optional<AccountOutcome>& outcome,
                std::optional<net::SavedLogin>& login, std::optional<net::AccountInfo>& account) {
    // The outcome is set before the early return, so a refused answer still gives the page its
    // message, while login and account stay empty.
    outcome = AccountOutcome{op, answer.OK(), AccountMessage(op, answer)};
    if (!answer.OK()) return;
    net::SavedLogin saved{answer.Username, answer.Token};
    if (auto r = net::SaveLogin(path, saved); !r) {
        // Signed in for this run only: the page says so.
        Logf("[online] the sign-in cannot be saved: {}", r.error().what());
        // The sign-in still counts for this run: login is set below even though the file write
        // failed.
        outcome->message += " It could not be saved for the next start.";
    }
    login = std::move(saved);
    // The account is asked about right away on the same task. A failed Me answer leaves account
    // empty, and Adopt applies that.
    net::AccountInfo me = server.Me(login->Token, &stopping);
    if (me.OK()) account = std::move(me);
}

}  // namespace

void OnlineService::SignIn(std::string login, std::string password) {
    runAccountTask(AccountOp::SignIn, [this, login = std::move(login), password = std::move(password)] {
        AccountNews news;
        const net::SignIn answer = server_.Login(login, password, &tasks_.Stopping());
        keepSignIn(server_, loginPath_, answer, AccountOp::SignIn, tasks_.Stopping(), news.outcome, news.login,
                   news.account);
        // A refused answer leaves loginChanged false, so Adopt keeps the current sign-in and only
        // shows the outcome.
        news.loginChanged = answer.OK();
        return news;
    });
}

void OnlineService::Register(std::string username, std::string email, std::string password) {
    runAccountTask(AccountOp::Register,
                   [this, username = std::move(username), email = std::move(email), password = std::move(password)] {
                       AccountNews news;
                       const net::SignIn answer = server_.Register(username, email, password, &tasks_.Stopping());
                       keepSignIn(server_, loginPath_, answer, AccountOp::Register, tasks_.Stopping(), news.outcome,
                                  news.login, news.account);
                       news.loginChanged = answer.OK();
                       return news;
                   });
}

void OnlineService::SignOut() {
    // The token is read here on the game thread, because login_ belongs to that thread and the
    // task must not read it.
    const std::string token = login_ ? login_->Token : std::string();
    runAccountTask(AccountOp::SignOut, [this, token] {
        AccountNews news;
        // The token is revoked when the server can be told; signed out here
        // either way.
        if (!token.empty()) (void)server_.Logout(token, &tasks_.Stopping());
        auto removed = net::RemoveLogin(loginPath_);
        if (!removed) Logf("[online] the saved sign-in cannot be removed: {}", removed.error().what());
        news.loginChanged = true;
        // ok reflects only whether login.json was removed. The session is cleared at Adopt either
        // way, since loginChanged is set with no login.
        news.outcome = AccountOutcome{AccountOp::SignOut, bool(removed),
                                      removed ? "Signed out." : "Signed out, but login.json could not be removed."};
        return news;
    });
}

// Swapping with an empty optional hands the outcome over once; a second call before the next
// outcome returns nothing.
std::optional<AccountOutcome> OnlineService::TakeAccountOutcome() {
    std::optional<AccountOutcome> out;
    out.swap(outcome_);
    return out;
}

void OnlineService::RequestReplay(std::int64_t replayID, std::string md5) {
    tasks_.Run([this, replayID, md5 = std::move(md5)](std::stop_token) mutable {
        // The md5 travels with the answer so that the taker can tell which difficulty the replay
        // belongs to.
        replays_.Post({std::move(md5), server_.FetchReplay(replayID, &tasks_.Stopping())});
    });
}

std::optional<FetchedReplay> OnlineService::TakeReplay() {
    std::optional<FetchedReplay> out;
    out.swap(replay_);
    return out;
}

void OnlineService::PingAsync() {
    // exchange returns the previous value. If it is true, a ping is already running and none is
    // started; the task clears the flag once its ping returns.
    if (pingBusy_.exchange(true, std::memory_order_acq_rel)) return;
    tasks_.Run([this](std::stop_token) {
        server_.Ping(&tasks_.Stopping());
        pingBusy_.store(false, std::memory_order_release);
    });
}

void OnlineService::SubmitPlay(PlaySubmission play) {
    tasks_.Run([this, play = std::move(play)](std::stop_token) {
        net::ScoreSubmission s;
        // An unreadable map ends the task with only a log line: no request is sent and no toast is
        // shown.
        auto osu = ReadRegularFile(play.mapPath);
        if (!osu) {
            Logf("[online] score not submitted: cannot read {}", play.mapPath);
            return;
        }
        s.BeatmapMD5 = MD5Hex(*osu);
        // Signed in, the play goes with what the server needs to judge it
        // again; a sign-in that cannot be read counts as none.
        auto saved = net::LoadLogin(loginPath_);
        // saved is a read result holding an optional login, so signedIn is true only when the file
        // was read and held one. A read failure is logged below; a missing login is not.
        const bool signedIn = saved && *saved;
        if (signedIn) {
            s.Token = (*saved)->Token;
            if (play.replay) {
                // The game's copy is named by the replay writer when it
                // hashes the file; the server wants the name it judges by.
                play::Replay named = *play.replay;
                // Only the copy changes; the shared replay the game holds is left as it was.
                named.header.beatmapMD5 = s.BeatmapMD5;
                // Only an empty name is filled in, from the last part of the .osu path, e.g.
                // "maps/Song.osu" gives "Song.osu".
                if (named.header.beatmapFile.empty())
                    named.header.beatmapFile = std::filesystem::path(play.mapPath).filename().string();
                s.Replay = play::FormatReplay(named);
            }
            // kMaxBeatmapBytes is 4 << 20 = 4,194,304 bytes. A larger .osu leaves Beatmap empty,
            // and the score still goes out with the token and the recording.
            if (osu->size() <= kMaxBeatmapBytes) s.Beatmap = std::move(*osu);
        } else if (!saved) {
            Logf("[online] the saved sign-in cannot be read: {}", saved.error().what());
        }
        s.Username = play.username;
        s.Score = play.score;
        s.Perfects = play.perfects;
        s.Goods = play.goods;
        s.Misses = play.misses;
        s.Combo = play.combo;
        s.Accuracy = play.accuracy;
        auto out = server_.SubmitScore(s, &tasks_.Stopping());
        bool first401 = false;
        // Only the first unsigned 401 of the run finds toldToSignIn_ false and flips it. So if
        // three plays are refused while signed out, the first shows the hint and the other two
        // show nothing.
        if (out.Status == 401 && !signedIn) first401 = !toldToSignIn_.exchange(true, std::memory_order_acq_rel);
        if (auto t = SubmissionToast(out, signedIn, first401))
            ui::DefaultNotifier().Push(t->text, t->kind, SubmissionToastOptions());
    });
}

void OnlineService::RequestLeaderboard(const std::string& md5) {
    // A hash is skipped only once Adopt has put its list in boards_; until then, each call hands
    // the request to LoadLeaderboard again.
    if (boards_.contains(md5)) return;
    net::LoadLeaderboard(server_, md5, store_, tasks_, [this](const std::string& stored) { arrived_.Post(stored); });
}

const std::vector<net::RemoteScore>* OnlineService::Leaderboard(std::string_view md5) const {
    auto it = boards_.find(md5);
    return it == boards_.end() ? nullptr : &it->second;
}

void OnlineService::UploadSet(std::string folder, std::string shown) {
    auto say = [](const Toast& t) { ui::DefaultNotifier().Push(t.text, t.kind, ui::ToastOptions(4000)); };
    // login_ is the game thread's view as of the last Adopt, so a sign-in that finished but has
    // not been adopted yet still counts as signed out.
    if (!login_) {
        say({"Sign in on the Online page to upload sets.", ui::Kind::Info});
        return;
    }
    // exchange(true) returns the old flag, and true means another upload holds it. Each exit of
    // the task below clears it again.
    if (uploading_.exchange(true)) {
        say({"An upload is on its way: wait for it to finish.", ui::Kind::Info});
        return;
    }
    say({fmt::format("Uploading {}\u2026", shown), ui::Kind::Info});
    // The token is copied here on the game thread; the task never reads login_.
    tasks_.Run([this, folder = std::move(folder), shown = std::move(shown), token = login_->Token,
                say](std::stop_token) {
        namespace fs = std::filesystem;
        // Packed under the set's own name in a private temporary folder.
        std::error_code ec;
        const fs::path base = fs::temp_directory_path(ec);
        // mkdtemp replaces the trailing XXXXXX in place with a unique name and creates that
        // folder. When the system temp path cannot be found, /tmp is used instead.
        std::string dirTemplate = ((ec ? fs::path("/tmp") : base) / "quorvel-upload-XXXXXX").string();
        if (!::mkdtemp(dirTemplate.data())) {
            // This early exit still clears uploading_; otherwise every later upload would be
            // refused.
            say({fmt::format("Could not upload {}: {}", shown, ErrnoText(errno)), ui::Kind::Error});
            uploading_.store(false);
            return;
        }
        const fs::path dir = dirTemplate;
        const fs::path archive = dir / (fs::path(folder).filename().string() + ".osz");
        Toast outcome;
        // Each step runs only if the one before it worked, and the first failure becomes the
        // toast.
        if (auto packed = beatmap::PackSetFolder(folder, archive.string()); !packed) {
            outcome = {fmt::format("Could not upload {}: {}", shown, packed.error().what()), ui::Kind::Error};
        } else if (auto req = beatmap::UploadOSZRequest(archive.string(), server_.BaseURL(), ""); !req) {
            outcome = {fmt::format("Could not upload {}: {}", shown, req.error().what()), ui::Kind::Error};
        } else {
            req->Headers.push_back({"Authorization", "Bearer " + token});
            req->Cancel = &tasks_.Stopping();
            net::ClientOptions opts = beatmap::UploadClientOptions();
            opts.Timeout = std::chrono::minutes(5);  // tens of MB on a slow line
            auto resp = net::Client(opts).Do(*req);
            // A request that got no response maps to status 0, which gives the "cannot be reached"
            // toast, and the client's error goes to the log.
            outcome = resp ? UploadToast(resp->Status, net::ServerError(resp->Body), shown) : UploadToast(0, "", shown);
            if (!resp) Logf("[online] upload of {}: {}", shown, resp.error().what());
        }
        // The temporary folder and the archive are removed whatever the outcome; ec absorbs a
        // failed removal.
        fs::remove_all(dir, ec);
        // No toast is shown once the task group is stopping, but the flag below is still cleared.
        if (!tasks_.Stopping().load()) say(outcome);
        uploading_.store(false);
    });
}

}  // namespace qv::game
