/*
 * Feeds thumbnails and difficulty values to the song list. Each frame the game thread marks rows
 * near the view, offers their keys and pushes ThumbJob items into JobQueue, a bounded two-lane
 * queue. The loader thread decodes pictures straight from background files. The worker thread,
 * started later, answers from the cache database, fills it, and reads stats. All answers come back
 * through inbox_, and Adopt applies them on the game thread to held_, none_, pending_ and the
 * library's infos; held_ is a least-recently-used store that spares pictures on screen.
 */
#include "game/services/thumbnails.h"

#include <filesystem>
#include <limits>

#include "beatmap/beatmap.h"
#include "library/cache.h"
#include "library/thumbs.h"

namespace qv::game {

// ---- rows near the view ----

namespace {

// Calls f(key, info) for every row near the view: a group row stands for its
// first difficulty under the group's thumbnail key (or that difficulty's own
// path), a difficulty row for itself.
template <class F>
void forRowsNearView(std::span<const BeatmapGroup> groups, std::span<const rowRec> rows, int scroll, int viewHeight,
                     RowPathRule rule, F&& f) {
    // y is each row's top in list coordinates; each row adds its height plus kRowGap.
    int y = 0;
    for (const auto& row : rows) {
        int h = rowHeight(row);
        bool near = rowNearView(y, h, scroll, viewHeight);
        y += h + kRowGap;
        // Rows away from the view, or whose group index is out of range, are skipped.
        if (!near || row.group < 0 || std::size_t(row.group) >= groups.size()) continue;
        const auto& grp = groups[std::size_t(row.group)];
        if (row.kind == "group") {
            // Under the ThumbKey rule f is called even for an empty group, with a null info; the
            // thumbnail callback then only marks the key as on screen.
            if (rule == RowPathRule::ThumbKey) f(grp.ThumbPath, grp.Items.empty() ? nullptr : &grp.Items.front());
            else if (!grp.Items.empty()) f(grp.Items.front().Path, &grp.Items.front());
        } else if (row.diff >= 0 && std::size_t(row.diff) < grp.Items.size()) {
            const auto& item = grp.Items[std::size_t(row.diff)];
            f(item.Path, &item);
        }
    }
}

}  // namespace

std::vector<std::string> visibleRowPaths(std::span<const BeatmapGroup> groups, std::span<const rowRec> rows,
                                         int scroll, int viewHeight, RowPathRule rule) {
    std::vector<std::string> out;
    forRowsNearView(groups, rows, scroll, viewHeight, rule,
                    [&](const std::string& key, const library::BeatmapInfo*) { out.push_back(key); });
    return out;
}

namespace services {

// ---- JobQueue ----

bool JobQueue::TryPush(ThumbJob job) {
    {
        std::lock_guard lk(mu_);
        // Stats and pictures fill separate lanes, each capped at room_, so one kind cannot crowd
        // out the other.
        auto& lane = job.stats ? stats_ : pictures_;
        // A full lane refuses rather than waits, so the game thread never blocks here.
        if (lane.size() >= room_) return false;
        lane.push_back(std::move(job));
    }
    cv_.notify_all();  // the loader cannot take a stats job, so wake both
    return true;
}

std::optional<ThumbJob> JobQueue::pop(std::stop_token st, bool any) {
    std::unique_lock lk(mu_);
    auto ready = [&] { return !pictures_.empty() || (any && !stats_.empty()); };
    // Returns nullopt only on a stop while nothing this caller may take is queued.
    if (!cv_.wait(lk, st, ready)) return std::nullopt;
    // Values are quick to read and shown at once: they go first.
    auto& lane = (any && !stats_.empty()) ? stats_ : pictures_;
    ThumbJob job = std::move(lane.front());
    lane.pop_front();
    return job;
}

std::optional<ThumbJob> JobQueue::PopPicture(std::stop_token st) { return pop(st, false); }
std::optional<ThumbJob> JobQueue::PopAny(std::stop_token st) { return pop(st, true); }

std::size_t JobQueue::Size() const {
    std::lock_guard lk(mu_);
    return pictures_.size() + stats_.size();
}

// ---- the tasks ----

ThumbnailService::ThumbnailService() {
    // Only the loader starts with the service; the worker waits for StartWorker.
    loader_ = std::jthread([this](std::stop_token st) { loaderLoop(st); });
}

ThumbnailService::~ThumbnailService() {
    // Both stops are requested before either join, so the two threads wind down together.
    loader_.request_stop();
    worker_.request_stop();
    if (loader_.joinable()) loader_.join();
    if (worker_.joinable()) worker_.join();
}

void ThumbnailService::StopLoader() {
    loader_.request_stop();
    if (loader_.joinable()) loader_.join();
}

void ThumbnailService::loaderLoop(std::stop_token st) {
    // Runs until a stop; every job posts an answer, without pixels when there is no background or
    // the image fails to load.
    while (auto job = queue_.PopPicture(st)) {
        // fromWorker false: a loader answer does not clear the path's stats-read mark.
        ThumbAnswer a{job->path, std::nullopt, false};
        if (!job->background.empty()) {
            if (auto img = library::LoadImageFile(job->background)) a.pixels = library::LoaderThumbnail(*img);
        }
        inbox_.Post(std::move(a));
    }
}

namespace {

// The worker's record: what discovery writes, plus the stored picture's size,
// so that no stored field is lost.
void writeRecord(library::DB& db, const std::string& path, const std::string& hash, std::int64_t mtime, int w,
                 int h) {
    // Both parses must succeed or nothing is written; the database's result is ignored.
    auto meta = beatmap::ParseOSUMetadata(path);
    if (!meta) return;
    auto bm = beatmap::ParseOSU(path);
    if (!bm) return;
    auto m = library::MapRecordFor(library::InfoFromParsed(path, *meta, bm->Difficulty), hash, mtime);
    // The stored picture's size goes into the record with the fields discovery writes.
    m.ThumbW = w;
    m.ThumbH = h;
    (void)db.PutMap(m);
}

std::optional<platform::Bitmap> workPicture(library::DB& db, const std::string& path, std::stop_token st) {
    std::string h = beatmap::MD5FromPath(path);
    if (h.empty()) return std::nullopt;  // unreadable: nothing to key it by
    std::int64_t m = library::fileMTimeUnix(path);

    // A record of another modification time goes, with its picture.
    if (auto rec = db.GetMap(h); rec && *rec && (*rec)->OSUModTime != m) {
        (void)db.DeleteMap(h);
        (void)db.DeleteThumb(h);
    }

    // A stored picture is reused; its record is rewritten only when there is none or CS, AR, OD
    // and HP are all 0.
    if (auto stored = db.GetThumb(h); stored && *stored) {
        auto rec = db.GetMap(h);
        bool hasValues = rec && *rec && ((*rec)->CS != 0 || (*rec)->AR != 0 || (*rec)->OD != 0 || (*rec)->HP != 0);
        if (!hasValues) writeRecord(db, path, h, m, (*stored)->width, (*stored)->height);
        return std::move(**stored);
    }

    // With no stored picture, the background is loaded, shrunk to the stored size and saved
    // together with its record.
    auto b = library::loadBeatmapBackground(path);
    if (!b) return std::nullopt;
    auto t = library::MakeThumbnail(&*b, library::kStoredThumbW, library::kStoredThumbH);
    // The full-size background is freed before the pause.
    b.reset();
    if (t) {
        (void)db.PutThumb(h, &*t);
        writeRecord(db, path, h, m, t->width, t->height);
    }
    // Leave the machine to the game between new pictures.
    std::mutex pauseMu;
    std::condition_variable_any pause;
    std::unique_lock lk(pauseMu);
    // The predicate is never true, so this waits the full 2 ms unless a stop is requested, which
    // ends it early.
    pause.wait_for(lk, st, std::chrono::milliseconds(2), [] { return false; });
    return t;
}

StatsAnswer readStats(library::DB& db, const std::string& path) {
    StatsAnswer a{path};
    std::string h = beatmap::MD5FromPath(path);
    // An unreadable file or a missing record gives found false, yet Adopt still marks the path as
    // read.
    if (h.empty()) return a;
    auto rec = db.GetMap(h);
    if (!rec || !*rec) return a;
    a.found = true;
    a.cs = (*rec)->CS;
    a.ar = (*rec)->AR;
    a.od = (*rec)->OD;
    a.hp = (*rec)->HP;
    return a;
}

}  // namespace

void ThumbnailService::workerLoop(std::stop_token st) {
    // The database is opened on this thread and used only here; a failure posts WorkerFailed and
    // ends the thread.
    auto opened = library::DB::Open();
    if (!opened) {
        inbox_.Post(WorkerFailed{"cache open: " + opened.error().what()});
        return;
    }
    std::unique_ptr<library::DB> db = std::move(*opened);
    while (auto job = queue_.PopAny(st)) {
        // Picture answers from the worker carry fromWorker true.
        if (job->stats) inbox_.Post(readStats(*db, job->path));
        else inbox_.Post(ThumbAnswer{job->path, workPicture(*db, job->path, st), true});
    }
    db->Close();
}

void ThumbnailService::StartWorker() {
    // workerRunning_ stays true while the thread runs; after Adopt clears it on WorkerFailed, a
    // call here joins the ended thread and starts a new one.
    if (workerRunning_) return;
    if (worker_.joinable()) worker_.join();  // one that failed to open the cache has ended
    workerRunning_ = true;
    worker_ = std::jthread([this](std::stop_token st) { workerLoop(st); });
}

void ThumbnailService::CloseCache() {
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
    workerRunning_ = false;
}

// ---- game thread ----

void ThumbnailService::Adopt(LibraryState& lib, DiscoveryState& discovery) {
    for (auto& m : inbox_.Take()) {
        if (auto* a = std::get_if<ThumbAnswer>(&m)) {
            ++answered_;
            pending_.erase(a->path);
            // A worker answer may have written a new record, so the path's stats are read again
            // when next near the view.
            if (a->fromWorker) statsRead_.erase(a->path);  // the record may be new
            // Without pixels, the key goes into none_ with the current time unless a picture is
            // already held, and Offer holds back until noneRetry_ has passed.
            if (a->pixels) store(a->path, std::move(*a->pixels));
            else if (!held_.contains(a->path)) none_[a->path] = std::chrono::steady_clock::now();
        } else if (auto* s = std::get_if<StatsAnswer>(&m)) {
            ++answered_;
            statsPending_.erase(s->path);
            // Marked read even when not found, so the path is not asked for again until
            // LibraryChanged.
            statsRead_.insert(s->path);
            if (!s->found) continue;
            // The full list and the filtered list both get the values, so the open view shows them
            // at once.
            for (InfoList* list : {&lib.beatmapInfos, &lib.filteredInfos}) {
                if (library::BeatmapInfo* info = list->find(s->path)) {
                    info->CircleSize = s->cs;
                    info->ApproachRate = s->ar;
                    info->OverallDifficulty = s->od;
                    info->HPDrainRate = s->hp;
                }
            }
        } else if (auto* f = std::get_if<WorkerFailed>(&m)) {
            // The worker has ended: PrefetchVisibleStats stops pushing, and discovery is reported
            // done with the error.
            workerRunning_ = false;
            discovery.beatmapDiscoveryError = f->text;
            discovery.beatmapDiscoveryDone = true;
        }
    }
}

void ThumbnailService::store(const std::string& path, platform::Bitmap pixels) {
    auto t = std::make_shared<Thumbnail>();
    t->pixels = std::move(pixels);
    Entry& e = held_[path];
    e.thumb = std::move(t);
    // A new entry replaces any picture already held for path; evict runs after every store.
    touch(e);
    evict();
}

// Past kMaxHeld the least recently used picture that is not on screen goes,
// one for each picture over; with every picture on screen none goes.
void ThumbnailService::evict() {
    // Each pass scans all of held_ for the smallest lastUse outside onScreen_, so being 3 over
    // kMaxHeld costs three full scans.
    while (held_.size() > kMaxHeld) {
        auto victim = held_.end();
        std::uint64_t oldest = std::numeric_limits<std::uint64_t>::max();
        for (auto it = held_.begin(); it != held_.end(); ++it) {
            if (it->second.lastUse < oldest && !onScreen_.contains(it->first)) {
                oldest = it->second.lastUse;
                victim = it;
            }
        }
        // Everything left is on screen: stop, leaving held_ above kMaxHeld.
        if (victim == held_.end()) return;
        held_.erase(victim);
    }
}

bool ThumbnailService::Offer(const library::BeatmapInfo& info) { return Offer(info.Path, info); }

bool ThumbnailService::Offer(const std::string& key, const library::BeatmapInfo& info) {
    // Returns true when the key is held, pending, recently answered empty or newly queued; false
    // only when the picture lane is full.
    if (auto it = held_.find(key); it != held_.end()) {
        touch(it->second);
        return true;
    }
    if (pending_.contains(key)) return true;
    if (auto it = none_.find(key); it != none_.end()) {
        // A recent empty answer is not retried until noneRetry_ has passed.
        if (std::chrono::steady_clock::now() - it->second < noneRetry_) return true;
        none_.erase(it);
    }
    ThumbJob job{key, ""};
    if (!info.BackgroundPath.empty())
        job.background = (std::filesystem::path(info.Path).parent_path() / info.BackgroundPath).string();
    if (!queue_.TryPush(std::move(job))) return false;  // offered again on a later frame
    pending_.insert(key);
    return true;
}

void ThumbnailService::PrefetchVisibleThumbs(std::span<const BeatmapGroup> groups, std::span<const rowRec> rows,
                                             int scroll, int viewHeight) {
    // onScreen_ is rebuilt each frame before the offers, so eviction spares the rows near the view
    // and the pictures drawn since.
    onScreen_.clear();
    forRowsNearView(groups, rows, scroll, viewHeight, RowPathRule::ThumbKey,
                    [&](const std::string& key, const library::BeatmapInfo* info) {
                        onScreen_.insert(key);
                        if (info) Offer(key, *info);
                    });
}

void ThumbnailService::PrefetchVisibleStats(std::span<const BeatmapGroup> groups, std::span<const rowRec> rows,
                                            int scroll, int viewHeight) {
    // Before the worker runs, or after it has failed, no stats are asked for.
    if (!workerRunning_) return;
    forRowsNearView(groups, rows, scroll, viewHeight, RowPathRule::FirstDifficulty,
                    [&](const std::string& path, const library::BeatmapInfo*) {
                        if (statsRead_.contains(path) || statsPending_.contains(path)) return;
                        // Marked pending only once queued; with a full stats lane the path is
                        // tried again on a later frame.
                        if (queue_.TryPush(ThumbJob{path, "", true})) statsPending_.insert(path);
                    });
}

ThumbnailPtr ThumbnailService::ThumbnailFor(const std::string& path) {
    auto it = held_.find(path);
    if (it == held_.end()) return nullptr;
    // A drawn picture counts as on screen and as just used, so eviction spares it.
    onScreen_.insert(path);
    touch(it->second);
    Thumbnail& t = *it->second.thumb;
    // The screen image is made from the pixels on the first draw and reused on later ones.
    if (!t.image.Valid()) {
        if (auto img = platform::Image::FromBitmap(t.pixels)) t.image = std::move(*img);
    }
    return it->second.thumb;
}

void ThumbnailService::LibraryChanged() {
    // After a library change, empty answers and read stats may be stale, so both are asked for
    // again; held pictures stay.
    none_.clear();
    statsRead_.clear();
}

}  // namespace services
}  // namespace qv::game
