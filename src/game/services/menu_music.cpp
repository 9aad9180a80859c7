/*
 * Implements menu music and song-select previews on top of a song opener and the audio engine.
 * Each request becomes a Job numbered within its kind and tagged with the library generation. In
 * Threaded mode one worker thread opens it; in Inline mode the requesting call does. Either way
 * the result is posted to done_. Adopt, on the game thread, takes results in: stale ones only have
 * their files closed, current ones are put on the mixer.
 */
#include "game/services/menu_music.h"

#include <algorithm>
#include <cctype>

#include "audio/resampler.h"
#include "audio/sfx.h"

namespace qv::game {

Result<OpenedSong> OpenSongFile(const std::string& path, int seekSeconds) {
    auto b = audio::LoadBeepStream(path);
    if (!b) return Fail(b.error());
    auto dec = b->stream;
    const int rate = b->format.sampleRate;
    // The offset is in frames at the file's own rate: 30 s of a 44100 Hz file is 1323000.
    if (seekSeconds > 0) (void)dec->Seek(std::int64_t(seekSeconds) * rate);  // a short song simply has no preview
    auto chain = audio::Resample(dec, audio::kQualitySong, rate, audio::kEngineRate);
    // The decoder was opened above, so when resampling fails it has to be closed here before
    // returning.
    if (!chain) {
        dec->Close();
        return Fail(chain.error());
    }
    OpenedSong s;
    s.stream = std::move(*chain);
    // The decoder stays reachable through close's capture after the resampled chain is moved out.
    s.close = [dec] { dec->Close(); };
    s.lengthFrames = dec->Len();
    s.rate = rate;
    return s;
}

// Cuts at the last slash or backslash: "a/b\c.osu" gives "a/b"; a bare file name gives an empty
// folder, which joinPath then leaves out.
std::string SetFolder(const std::string& osuPath) {
    auto cut = osuPath.find_last_of("/\\");
    return cut == std::string::npos ? std::string() : osuPath.substr(0, cut);
}

namespace {

std::string joinPath(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder + "/" + name;
}

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Wraps by one step only, enough for next and previous: -1 gives n-1 and n gives 0. n must be
// above zero.
int wrap(int i, int n) {
    if (i < 0) return n - 1;
    if (i >= n) return 0;
    return i;
}

}  // namespace

MenuMusic::MenuMusic(audio::EnginePtr engine, SongOpener open, Mode mode)
    : engine_(std::move(engine)), open_(std::move(open)), mode_(mode), rng_(std::random_device{}()) {
    if (mode_ == Mode::Threaded) worker_ = std::jthread([this](std::stop_token st) { run(st); });
}

// The worker is joined first so no load posts after the slots are stopped; loads finished but
// never adopted still hold open files and are released here.
MenuMusic::~MenuMusic() {
    if (worker_.joinable()) {
        worker_.request_stop();
        cv_.notify_all();
        worker_.join();
    }
    stopMenuSong();
    stopPreview();
    for (auto& d : done_.Take()) release(d);
}

// The worker is joined before open_ and mode_ change, so no thread reads them while they are
// replaced.
void MenuMusic::Configure(SongOpener open, Mode mode, std::uint64_t seed) {
    if (worker_.joinable()) {
        worker_.request_stop();
        cv_.notify_all();
        worker_.join();
    }
    open_ = std::move(open);
    mode_ = mode;
    rng_.seed(seed);
    if (mode_ == Mode::Threaded) worker_ = std::jthread([this](std::stop_token st) { run(st); });
}

// ---- library ----

namespace {

// Groups entry indexes by set folder and keeps folders in first-seen order: folders A, B, A give
// A->{0,2}, B->{1} and order A, B.
void groupByFolder(const std::vector<MenuMusic::Entry>& entries, std::map<std::string, std::vector<int>>& groups,
                   std::vector<std::string>& order) {
    groups.clear();
    order.clear();
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto [it, fresh] = groups.try_emplace(entries[i].folder);
        it->second.push_back(int(i));
        if (fresh) order.push_back(entries[i].folder);
    }
}

}  // namespace

MenuMusic::Library MenuMusic::BuildLibrary(InfoView infos) {
    Library lib;
    lib.entries.reserve(infos.size());
    for (const auto& info : infos) {
        std::string folder = SetFolder(info.Path);
        std::string audio = joinPath(folder, info.AudioFilename);
        lib.entries.push_back({info.Path, std::move(folder), info.Version, std::move(audio)});
    }
    groupByFolder(lib.entries, lib.groups, lib.order);
    return lib;
}

// The playing entry's path is read before the swap, while bgmIdx still indexes the old entries. If
// that path is gone, bgmIdx is clamped: 7 with a new size of 5 becomes 4; an empty library gives
// 0.
MenuMusic::Library MenuMusic::SetLibrary(Library lib) {
    Library old;
    const std::string* playing =
        bgmIdx >= 0 && std::size_t(bgmIdx) < entries_.size() ? &entries_[std::size_t(bgmIdx)].path : nullptr;
    int found = -1;
    for (std::size_t i = 0; i < lib.entries.size() && playing; ++i) {
        if (lib.entries[i].path == *playing) {
            found = int(i);
            break;
        }
    }
    old.entries = std::exchange(entries_, std::move(lib.entries));
    old.groups = std::exchange(bgmGroups, std::move(lib.groups));
    old.order = std::exchange(bgmGroupOrder, std::move(lib.order));
    ++libGen_;
    menuLoading_ = false;  // a load for the old library is dropped when it comes in
    if (found >= 0) bgmIdx = found;
    else bgmIdx = entries_.empty() ? 0 : std::clamp(bgmIdx, 0, int(entries_.size()) - 1);
    std::shuffle(bgmGroupOrder.begin(), bgmGroupOrder.end(), rng_);
    bgmGroupIdx = 0;
    return old;
}

void MenuMusic::rebuildMenuGroups() {
    groupByFolder(entries_, bgmGroups, bgmGroupOrder);
    std::shuffle(bgmGroupOrder.begin(), bgmGroupOrder.end(), rng_);
    bgmGroupIdx = 0;
}

// Prefers the folder's first difficulty whose version contains "normal" or "hard" in any case, so
// "Hard" matches; otherwise the folder's first entry.
int MenuMusic::pickIndexFromDir(const std::string& folder) const {
    auto it = bgmGroups.find(folder);
    if (it == bgmGroups.end() || it->second.empty()) return -1;
    for (int i : it->second) {
        std::string v = lower(entries_[std::size_t(i)].version);
        if (v.find("normal") != std::string::npos || v.find("hard") != std::string::npos) return i;
    }
    return it->second.front();
}

// ---- menu music ----

void MenuMusic::playMenuGroupAt(TimePoint now, int p) {
    // An empty order is rebuilt from the current entries before giving up.
    if (bgmGroupOrder.empty()) rebuildMenuGroups();
    if (bgmGroupOrder.empty()) return;
    p = wrap(p, int(bgmGroupOrder.size()));
    int i = pickIndexFromDir(bgmGroupOrder[std::size_t(p)]);
    if (i < 0) return;
    // The position moves even when the song then fails to load, so the
    // advance tries the following folder next.
    bgmGroupIdx = p;
    playMenuSongAt(now, i);
}

void MenuMusic::playMenuSongAt(TimePoint now, int i) {
    if (entries_.empty()) return;
    i = wrap(i, int(entries_.size()));
    menuLoading_ = true;
    // Bumping menuGen_ makes any earlier menu load still running stale when it arrives; in Inline
    // mode the load is taken in at once.
    request({Kind::Menu, ++menuGen_, libGen_, i, entries_[std::size_t(i)].audioPath});
    if (mode_ == Mode::Inline) Adopt(now);
}

void MenuMusic::playRandomMenuSong(TimePoint now) {
    if (entries_.empty()) return;
    std::uniform_int_distribution<int> pick(0, int(entries_.size()) - 1);
    playMenuSongAt(now, pick(rng_));
}

void MenuMusic::advance(TimePoint now) {
    // While a menu load is outstanding nothing new is asked for, so successive ticks do not queue
    // songs.
    if (menuLoading_) return;
    if (!menu_) {
        if (bgmGroupOrder.empty()) rebuildMenuGroups();
        if (bgmGroupOrder.empty()) return;
        std::uniform_int_distribution<int> pick(0, int(bgmGroupOrder.size()) - 1);
        playMenuGroupAt(now, pick(rng_));
    } else if (!bgmPaused && now > bgmEnd) {
        // Past bgmEnd the next folder in the shuffled order plays; a paused song is left alone
        // because bgmEnd is only reset on resume.
        playMenuGroupAt(now, bgmGroupIdx + 1);
    }
}

void MenuMusic::stopMenuSong() {
    ++menuGen_;  // a load still running is dropped when it comes in
    menuLoading_ = false;
    stop(menu_);
}

void MenuMusic::togglePause(TimePoint now) {
    if (!menu_) return;
    bgmPaused = !bgmPaused;
    // Pausing keeps the time left and resuming moves the end: paused with 90 s left, the song ends
    // 90 s after the resume.
    if (bgmPaused) bgmRemain = bgmEnd - now;
    else bgmEnd = now + bgmRemain;
    const bool paused = bgmPaused;
    auto ctrl = menu_->ctrl;
    // The flag is read on the audio device's side, so with an engine it is set under the engine's
    // lock.
    if (engine_) engine_->WithLock([&] { ctrl->paused = paused; });
    else ctrl->paused = paused;
}

// ---- previews ----

void MenuMusic::playPreview(const library::BeatmapInfo& info) {
    std::string folder = SetFolder(info.Path);
    // Choosing another difficulty of the same set keeps the running preview.
    if (folder == lastPreviewSet) return;
    lastPreviewSet = folder;
    ++previewGen_;
    stop(preview_);
    request({Kind::Preview, previewGen_, libGen_, -1, joinPath(folder, info.AudioFilename)});
    if (mode_ == Mode::Inline) Adopt(TimePoint{});
}

void MenuMusic::stopPreview() {
    // Bumping the generation drops a preview load still in flight.
    ++previewGen_;
    stop(preview_);
}

// ---- taking loads in ----

void MenuMusic::Adopt(TimePoint now) {
    for (auto& d : done_.Take()) take(std::move(d), now);
}

void MenuMusic::take(Done d, TimePoint now) {
    const bool menu = d.job.kind == Kind::Menu;
    // Menu loads must match both the request and library generations; previews only their own,
    // since they carry no library index.
    const bool current = menu ? d.job.gen == menuGen_ && d.job.lib == libGen_ : d.job.gen == previewGen_;
    if (!current) {
        release(d);
        return;
    }
    if (menu) menuLoading_ = false;
    // A song that does not open is skipped quietly; whatever plays goes on.
    if (!d.song) return;
    OpenedSong song = std::move(*d.song);
    if (!menu) {
        stop(preview_);
        preview_.emplace();
        startPlaying(*preview_, std::move(song), false);
        return;
    }
    // Whole seconds at the file's rate: 5292000 frames at 44100 Hz is 120 s, which sets bgmEnd.
    const std::int64_t seconds = song.rate > 0 ? song.lengthFrames / song.rate : 0;
    stop(menu_);
    menu_.emplace();
    startPlaying(*menu_, std::move(song), true);
    bgmEnd = now + std::chrono::seconds(seconds);
    bgmIdx = d.job.index;
    bgmPaused = false;
}

void MenuMusic::startPlaying(Playing& slot, OpenedSong song, bool quarterLevel) {
    // Chain: stream -> pause control, plus a volume stage for menu songs; attached is what the
    // mixer holds and what stop removes.
    slot.ctrl = std::make_shared<audio::PauseControl>(song.stream, false);
    slot.song = std::move(song);
    if (quarterLevel) slot.attached = std::make_shared<audio::VolumeEffect>(slot.ctrl, kMenuVolumeBase, kMenuVolume);
    else slot.attached = slot.ctrl;
    if (engine_) engine_->Add(slot.attached);
}

void MenuMusic::stop(std::optional<Playing>& slot) {
    if (!slot) return;
    // Off the mixer first (under the engine's lock), so the device thread
    // never reads a closed file.
    if (engine_) engine_->Remove(slot->attached.get());
    if (slot->song.close) slot->song.close();
    slot.reset();
}

// Closes the file of a load that is dropped instead of played.
void MenuMusic::release(Done& d) {
    if (d.song && d.song->close) d.song->close();
}

// ---- loading ----

void MenuMusic::request(Job job) {
    // Inline opens synchronously and posts to the same inbox, so Adopt handles both modes alike.
    if (mode_ == Mode::Inline) {
        auto song = open_(job.path, job.kind == Kind::Preview ? kPreviewSeekSeconds : 0);
        done_.Post({std::move(job), std::move(song)});
        return;
    }
    {
        std::lock_guard lk(mu_);
        // Only the newest request of a kind matters; older ones not yet
        // started are dropped.
        std::erase_if(jobs_, [&](const Job& j) { return j.kind == job.kind; });
        jobs_.push_back(std::move(job));
    }
    cv_.notify_all();
}

void MenuMusic::run(std::stop_token st) {
    for (;;) {
        Job job;
        {
            std::unique_lock lk(mu_);
            // Returns false, ending the thread, only when stop is requested and the queue is
            // empty; queued jobs are still opened.
            if (!cv_.wait(lk, st, [&] { return !jobs_.empty(); })) return;
            job = std::move(jobs_.front());
            jobs_.pop_front();
            // busy_ covers the job while it is out of the queue, so WaitIdle cannot return between
            // the pop and the post.
            ++busy_;
        }
        auto song = open_(job.path, job.kind == Kind::Preview ? kPreviewSeekSeconds : 0);
        done_.Post({std::move(job), std::move(song)});
        {
            std::lock_guard lk(mu_);
            --busy_;
        }
        cv_.notify_all();
    }
}

void MenuMusic::WaitIdle() {
    // Inline loads finish inside their call, so there is nothing to wait for.
    if (mode_ != Mode::Threaded) return;
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return jobs_.empty() && busy_ == 0; });
}

}  // namespace qv::game
