#include "game/services/online.h"

#include <fmt/format.h>

#include "assets/fonts.h"
#include "beatmap/beatmap.h"
#include "core/log.h"

namespace qv::game {

std::optional<Toast> SubmissionToast(const net::SubmitOutcome& out) {
    if (!out.Answered()) return std::nullopt;  // the indicator already says offline
    if (out.Accepted()) return Toast{"Score submitted.", ui::Kind::Success};
    return Toast{fmt::format("Score submission failed (HTTP {}).", out.Status), ui::Kind::Error};
}

ui::Options SubmissionToastOptions() { return ui::ToastOptions(2600); }

OnlineService::OnlineService(std::string baseURL, std::atomic<bool>* flag) : server_(std::move(baseURL), flag) {}

void OnlineService::Adopt() {
    for (const auto& md5 : arrived_.Take()) {
        if (auto list = store_.Lookup(md5)) boards_[md5] = std::move(*list);
    }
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
        s.BeatmapMD5 = beatmap::MD5FromPath(play.mapPath);
        if (s.BeatmapMD5.empty()) {
            Logf("[online] score not submitted: cannot read {}", play.mapPath);
            return;
        }
        s.Username = play.username;
        s.Score = play.score;
        s.Perfects = play.perfects;
        s.Goods = play.goods;
        s.Misses = play.misses;
        s.Combo = play.combo;
        s.Accuracy = play.accuracy;
        auto out = server_.SubmitScore(s, &tasks_.Stopping());
        if (auto t = SubmissionToast(out)) ui::DefaultNotifier().Push(t->text, t->kind, SubmissionToastOptions());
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
