#include "game/services/library_store.h"

#include <chrono>
#include <utility>

#include "assets/fonts.h"
#include "beatmap/osz.h"
#include "core/log.h"
#include "game/model/groups.h"
#include "ui/notifications.h"

namespace qv::game::services {

LibraryStore::LibraryStore(std::string root, ReloadBody body) : root_(std::move(root)), body_(std::move(body)) {
    if (!body_) body_ = RunReload;
}

LibraryStore::~LibraryStore() { Stop(); }

void LibraryStore::Stop() {
    // A scan stops at its next file with what it read committed; nothing
    // posts into a store that is gone.
    stop_.request_stop();
    if (discovery_.joinable()) discovery_.join();
    std::jthread reload;
    {
        std::lock_guard lk(mu_);
        reload = std::move(reload_);
    }
    if (reload.joinable()) reload.join();
}

void LibraryStore::PostInstall(std::vector<library::BeatmapInfo> list, bool fromReload) {
    LibraryInstall m;
    m.all.assign(std::move(list));
    m.filtered = m.all;  // shares the entries
    m.music = MenuMusic::BuildLibrary(m.all.items());
    m.groups = buildGroupsFromInfos(m.filtered.items());
    m.groupsKey = groupsKeyOf(m.filtered.items());
    m.fromReload = fromReload;
    inbox_.Post(std::move(m));
}

void LibraryStore::PostError(std::string text, bool noBeatmaps) {
    inbox_.Post(LibraryError{std::move(text), noBeatmaps});
}

void LibraryStore::StartDiscovery() {
    if (discovery_.joinable() || stop_.stop_requested()) return;  // once per run
    discovery_ = std::jthread([this] {
        library::DiscoveryStats st;
        const auto t0 = std::chrono::steady_clock::now();
        auto infos = library::DiscoverBeatmaps(root_, &st, stop_.get_token());
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        Logf("[library] {} scan of {} difficulty files: {} read, {} parsed, {} ms",
             Stopping() ? "stopped" : "start-up", st.files, st.read, st.parsed, ms.count());
        if (Stopping()) return;  // the game is closing: nobody reads the result
        if (!infos) {
            PostError(infos.error().what());
            ui::Toast("Beatmap discovery failed.", ui::Kind::Error, 2600);
        } else if (!infos->empty()) {
            PostInstall(std::move(*infos));
            ui::Toast("Beatmaps loaded!", ui::Kind::Success, 2600);
        } else {
            PostError("no .osu beatmaps found in 'beatmaps' folder", true);
            ui::Toast("No beatmaps found.", ui::Kind::Warn, 20000);
        }
    });
}

void LibraryStore::RunReload(LibraryStore& s) {
    // An archive that fails is kept aside and named in a toast; the rest go on.
    auto warnFailed = [](const beatmap::ArchiveOutcome& o) {
        if (!o.Error.empty()) ui::Toast(beatmap::FailedArchiveText(o), ui::Kind::Warn, 6000);
    };
    if (s.Stopping()) return;
    if (auto x = s.WithImportLock([&] { return beatmap::ExtractAndUploadOSZInDir(s.root_, "", "", warnFailed); }); !x) {
        s.PostError("Extraction error: " + x.error().what());
    } else if (s.Stopping()) {
        return;
    } else if (auto list = library::DiscoverBeatmaps(s.root_, nullptr, s.stop_.get_token()); s.Stopping()) {
        return;
    } else if (!list) {
        s.PostError("Discovery error: " + list.error().what());
    } else if (list->empty()) {
        s.PostError("No .osu beatmaps found");
    } else {
        s.PostInstall(std::move(*list), true);
    }
}

std::uint64_t LibraryStore::RequestReload() {
    std::uint64_t seq = ++lastRequest_;
    std::lock_guard lk(mu_);
    wanted_ = seq;
    if (running_ || stop_.stop_requested()) return seq;  // the running thread goes again when it ends
    // A thread from an earlier reload has posted its end and only has to return.
    if (reload_.joinable()) reload_.join();
    running_ = true;
    reload_ = std::jthread([this] { reloadLoop(); });
    return seq;
}

void LibraryStore::reloadLoop() {
    std::unique_lock lk(mu_);
    for (;;) {
        const std::uint64_t serving = wanted_;
        lk.unlock();
        body_(*this);
        lk.lock();
        ++runs_;
        if (wanted_ != serving && !stop_.stop_requested()) continue;  // asked again while running: once more serves them all
        running_ = false;
        // Posted under the lock, so a request that sees running_ false comes
        // after this end in the inbox.
        inbox_.Post(ReloadFinished{serving});
        return;
    }
}

void LibraryStore::Retire(LibraryInstall old) {
    std::lock_guard lk(retireMu_);
    retired_.push_back(std::move(old));
    if (!freer_.joinable()) {
        freer_ = std::jthread([this](std::stop_token st) {
            std::unique_lock lk(retireMu_);
            while (retireCv_.wait(lk, st, [this] { return !retired_.empty(); })) {
                auto batch = std::exchange(retired_, {});
                lk.unlock();
                batch.clear();
                lk.lock();
            }
        });
    }
    retireCv_.notify_one();
}

std::uint64_t LibraryStore::ReloadRuns() const {
    std::lock_guard lk(mu_);
    return runs_;
}

}  // namespace qv::game::services
