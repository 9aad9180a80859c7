/*
 * Prepares a play start on a worker thread. PrepareStart parses the .osu unless the request is
 * cached, then opens the song and decodes the background found beside the map. PlayStarter runs it
 * on a jthread: Begin records the wanted request, bumps a generation and leaves the job in a
 * one-slot pending_ that the worker takes under mu_. Results come back through inbox_ tagged with
 * their generation, and Adopt keeps one only when it matches the newest. Dispose queues clean-up
 * for the same thread, and WaitIdle blocks on cv_ until the worker is idle with both queues empty.
 */
#include "game/services/play_start.h"

#include <filesystem>

namespace qv::game::services {

namespace {

// Resolves a file name against the folder of the .osu: "songs/set/a.osu" with "bg.jpg" gives
// "songs/set/bg.jpg".
std::string besideMap(const std::string& mapPath, const std::string& name) {
    return (std::filesystem::path(mapPath).parent_path() / name).string();
}

}  // namespace

PreparedStart PrepareStart(const StartRequest& req) {
    PreparedStart out;
    std::string audio = req.audioFilename, background = req.backgroundPath;
    bool refused = false;
    // A cached request skips the parse and keeps the request's own file names; parsed is then left
    // empty.
    if (!req.cached) {
        auto bm = beatmap::ParseOSU(req.mapPath);
        if (!bm) {
            out.parsed = Fail(bm.error().Wrap("[BeatmapLoader] failed to parse beatmap"));
            return out;
        }
        audio = bm->AudioFilename;
        background = bm->BackgroundPath;
        // A mode other than 0 leaves the song and picture unopened unless the request skips the
        // check; the parsed beatmap is still handed back.
        refused = bm->Mode != 0 && !req.skipModeCheck;
        out.parsed = std::make_unique<beatmap::Beatmap>(std::move(*bm));
    }
    if (refused) return out;
    if (!audio.empty()) out.song = audio::LoadBeepStream(besideMap(req.mapPath, audio));
    if (!background.empty()) {
        // A picture that does not decode leaves the plain background fill.
        if (auto bmp = platform::DecodeImageFile(besideMap(req.mapPath, background))) {
            if (auto px = platform::PrepareUpload(*bmp)) out.background = std::move(*px);
        }
    }
    return out;
}

PlayStarter::PlayStarter(Preparer prepare) : prepare_(std::move(prepare)) {
    worker_ = std::jthread([this](std::stop_token st) { run(st); });
}

PlayStarter::~PlayStarter() { Stop(); }

void PlayStarter::Begin(StartRequest req) {
    // The same request again keeps its pending or finished work and any ready result untouched.
    if (wanted_ && *wanted_ == req) return;
    wanted_ = req;
    ready_.reset();
    // The generation tags this request's result, so work for a request replaced later carries an
    // older number and Adopt drops it. pending_ holds one job, so an older request not yet started
    // is overwritten.
    const std::uint64_t gen = ++wantedGen_;
    {
        std::lock_guard lk(mu_);
        pending_.emplace(gen, std::move(req));
    }
    cv_.notify_one();
}

void PlayStarter::Adopt() {
    for (Done& d : inbox_.Take()) {
        // Work for a request replaced or taken since is dropped here.
        if (wanted_ && d.gen == wantedGen_) ready_ = std::move(d.prepared);
    }
}

std::optional<PreparedStart> PlayStarter::Take() {
    if (!ready_) return std::nullopt;
    std::optional<PreparedStart> out = std::move(ready_);
    ready_.reset();
    // Forgetting the request means a later Begin with the same request starts fresh work instead
    // of being ignored.
    wanted_.reset();
    return out;
}

void PlayStarter::Dispose(std::function<void()> work) {
    {
        std::lock_guard lk(mu_);
        if (worker_.joinable()) {
            disposals_.push_back(std::move(work));
            // Queued for the worker; once the worker has been joined the work runs on this thread
            // instead.
            work = nullptr;
        }
    }
    if (work) work();  // stopped: here
    cv_.notify_all();
}

void PlayStarter::Stop() {
    if (!worker_.joinable()) return;
    worker_.request_stop();
    cv_.notify_all();
    worker_.join();
    // Disposals still queued after the join run on the calling thread, since no worker is left to
    // take them.
    std::vector<std::function<void()>> left;
    {
        std::lock_guard lk(mu_);
        left.swap(disposals_);
    }
    for (auto& w : left) w();
}

void PlayStarter::run(std::stop_token stop) {
    for (;;) {
        std::optional<std::pair<std::uint64_t, StartRequest>> job;
        std::vector<std::function<void()>> disposals;
        {
            std::unique_lock lk(mu_);
            // With a stop token the wait returns the predicate's value, so it returns false only
            // on a stop with nothing queued; queued work is still taken first.
            if (!cv_.wait(lk, stop, [&] { return pending_.has_value() || !disposals_.empty(); })) return;
            disposals.swap(disposals_);
            job = std::move(pending_);
            pending_.reset();
            busy_ = true;
        }
        for (auto& w : disposals) w();
        disposals.clear();
        if (!job) {
            std::lock_guard lk(mu_);
            busy_ = false;
            cv_.notify_all();
            continue;
        }
        PreparedStart prepared = prepare_(job->second);
        // A result finished after a stop request is not posted.
        if (!stop.stop_requested()) inbox_.Post({job->first, std::move(prepared)});
        {
            std::lock_guard lk(mu_);
            busy_ = false;
        }
        cv_.notify_all();
        if (stop.stop_requested()) return;
    }
}

void PlayStarter::WaitIdle() {
    std::unique_lock lk(mu_);
    // Idle means not busy and nothing queued, or the worker already joined, so this cannot wait on
    // a thread that is gone.
    cv_.wait(lk, [&] { return !busy_ && ((!pending_ && disposals_.empty()) || !worker_.joinable()); });
}

}  // namespace qv::game::services
