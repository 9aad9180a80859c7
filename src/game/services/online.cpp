#include "game/services/online.h"

#include <fmt/format.h>

#include <filesystem>

#include "assets/fonts.h"
#include "core/atomic_file.h"
#include "core/log.h"
#include "core/md5.h"

namespace qv::game {

namespace {

// The server takes .osu texts up to this size; a larger one is not sent.
constexpr std::size_t kMaxBeatmapBytes = std::size_t{4} << 20;

}  // namespace

std::optional<Toast> SubmissionToast(const net::SubmitOutcome& out, bool signedIn, bool firstUnsigned401) {
    if (!out.Answered()) return std::nullopt;  // the indicator already says offline
    if (out.Accepted()) return Toast{"Score submitted.", ui::Kind::Success};
    if (out.Status == 422 && !out.Error.empty())
        return Toast{fmt::format("The server did not accept this score: {}", out.Error), ui::Kind::Error};
    if (out.Status == 401 && !signedIn) {
        if (!firstUnsigned401) return std::nullopt;
        return Toast{"Log in on the Online page to post your scores.", ui::Kind::Info};
    }
    return Toast{fmt::format("Score submission failed (HTTP {}).", out.Status), ui::Kind::Error};
}

ui::Options SubmissionToastOptions() { return ui::ToastOptions(2600); }

OnlineService::OnlineService(std::string baseURL, std::atomic<bool>* flag, std::string loginPath)
    : server_(std::move(baseURL), flag), loginPath_(std::move(loginPath)) {}

void OnlineService::Adopt() {
    for (const auto& md5 : arrived_.Take()) {
        if (auto list = store_.Lookup(md5)) boards_[md5] = std::move(*list);
    }
    for (auto& r : replays_.Take()) replay_ = std::move(r);
}

void OnlineService::RequestReplay(std::int64_t replayID, std::string md5) {
    tasks_.Run([this, replayID, md5 = std::move(md5)](std::stop_token) mutable {
        replays_.Post({std::move(md5), server_.FetchReplay(replayID, &tasks_.Stopping())});
    });
}

std::optional<FetchedReplay> OnlineService::TakeReplay() {
    std::optional<FetchedReplay> out;
    out.swap(replay_);
    return out;
}

void OnlineService::PingAsync() {
    if (pingBusy_.exchange(true, std::memory_order_acq_rel)) return;
    tasks_.Run([this](std::stop_token) {
        server_.Ping(&tasks_.Stopping());
        pingBusy_.store(false, std::memory_order_release);
    });
}

void OnlineService::SubmitPlay(PlaySubmission play) {
    tasks_.Run([this, play = std::move(play)](std::stop_token) {
        net::ScoreSubmission s;
        auto osu = ReadRegularFile(play.mapPath);
        if (!osu) {
            Logf("[online] score not submitted: cannot read {}", play.mapPath);
            return;
        }
        s.BeatmapMD5 = MD5Hex(*osu);
        // Signed in, the play goes with what the server needs to judge it
        // again; a sign-in that cannot be read counts as none.
        auto saved = net::LoadLogin(loginPath_);
        const bool signedIn = saved && *saved;
        if (signedIn) {
            s.Token = (*saved)->Token;
            if (play.replay) {
                // The game's copy is named by the replay writer when it
                // hashes the file; the server wants the name it judges by.
                play::Replay named = *play.replay;
                named.header.beatmapMD5 = s.BeatmapMD5;
                if (named.header.beatmapFile.empty())
                    named.header.beatmapFile = std::filesystem::path(play.mapPath).filename().string();
                s.Replay = play::FormatReplay(named);
            }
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
        if (out.Status == 401 && !signedIn) first401 = !toldToSignIn_.exchange(true, std::memory_order_acq_rel);
        if (auto t = SubmissionToast(out, signedIn, first401))
            ui::DefaultNotifier().Push(t->text, t->kind, SubmissionToastOptions());
    });
}

void OnlineService::RequestLeaderboard(const std::string& md5) {
    if (boards_.contains(md5)) return;
    net::LoadLeaderboard(server_, md5, store_, tasks_, [this](const std::string& stored) { arrived_.Post(stored); });
}

const std::vector<net::RemoteScore>* OnlineService::Leaderboard(std::string_view md5) const {
    auto it = boards_.find(md5);
    return it == boards_.end() ? nullptr : &it->second;
}

}  // namespace qv::game
