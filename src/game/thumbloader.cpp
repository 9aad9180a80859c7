// Song select's thumbnails: the in-memory loader, the persistent worker and
// the prefetches of the rows near the view.
#include <algorithm>
#include <filesystem>

#include "beatmap/beatmap.h"
#include "game/game.h"
#include "game/library_tasks.h"
#include "library/thumbs.h"

namespace qv::game {

// ---- PathQueue ----

bool PathQueue::TryPush(std::string path) {
    {
        // TryPush never waits: at room_ items the path is dropped and false is returned.
        std::lock_guard lk(mu_);
        if (items_.size() >= room_) return false;
        items_.push_back(std::move(path));
    }
    // The notification comes after the lock is released, so the woken taker does not block at once
    // on mu_.
    cv_.notify_one();
    return true;
}

std::optional<std::string> PathQueue::Pop(std::stop_token st) {
    std::unique_lock lk(mu_);
    // The stop-aware wait returns false only when a stop is requested while the queue is empty;
    // that ends the taker's loop.
    if (!cv_.wait(lk, st, [&] { return !items_.empty(); })) return std::nullopt;
    std::string p = std::move(items_.front());
    items_.pop_front();
    return p;
}

std::size_t PathQueue::Size() const {
    std::lock_guard lk(mu_);
    return items_.size();
}

// ---- rows near the view ----

std::vector<std::string> visibleRowPaths(std::span<const BeatmapGroup> groups, std::span<const rowRec> rows,
                                         int scroll, int viewHeight, RowPathRule rule) {
    std::vector<std::string> out;
    // y is each row's top. Rows are laid out back to back with kRowGap between them, so y advances
    // for skipped rows too; a group row (84) followed by a difficulty row puts them at 0 and 92.
    int y = 0;
    for (const auto& row : rows) {
        int h = rowHeight(row);
        bool near = rowNearView(y, h, scroll, viewHeight);
        y += h + kRowGap;
        // A row whose group index is out of range yields no path; an out-of-range difficulty index
        // is skipped the same way below.
        if (!near || row.group < 0 || std::size_t(row.group) >= groups.size()) continue;
        const auto& grp = groups[std::size_t(row.group)];
        if (row.kind == "group") {
            if (rule == RowPathRule::ThumbKey) out.push_back(grp.ThumbPath);
            else if (!grp.Items.empty()) out.push_back(grp.Items.front().Path);
        } else if (row.diff >= 0 && std::size_t(row.diff) < grp.Items.size()) {
            out.push_back(grp.Items[std::size_t(row.diff)].Path);
        }
    }
    return out;
}

// ---- tasks ----

LibraryTasks::LibraryTasks(Game& g) : g_(g) {
    // The in-memory loader runs from construction. It and the worker pop from the same
    // thumbnailQueue, so each path goes to whichever of them is free.
    loader_ = std::jthread([this](std::stop_token st) {
        while (auto path = thumbnailQueue.Pop(st)) {
            loadThumbnail(*path);
            handled.fetch_add(1);
        }
    });
}

LibraryTasks::~LibraryTasks() {
    loader_.request_stop();
    worker_.request_stop();
    if (loader_.joinable()) loader_.join();
    if (worker_.joinable()) worker_.join();
    // Running tasks are moved out under the lock and destroyed outside it, so tasksMu_ is not held
    // while each jthread's destructor requests stop and joins.
    std::vector<std::jthread> running;
    {
        std::lock_guard lk(tasksMu_);
        running.swap(running_);
    }
    running.clear();  // waits for reloads still scanning
}

void LibraryTasks::stopLoader() {
    loader_.request_stop();
    if (loader_.joinable()) loader_.join();
}

// Past kMaxHeld entries kEvictCount are dropped in the map's own order (the
// new one may be among them), so eviction does not run on every insertion.
// Pictures that own a drawable image are released later on the game thread.
void LibraryTasks::storeThumbnail(const std::string& path, platform::Bitmap pixels) {
    auto t = std::make_shared<Thumbnail>();
    t->pixels = std::move(pixels);
    auto& slot = thumbnails[path];
    if (slot && slot->image.Valid()) evicted_.push_back(std::move(slot));
    slot = std::move(t);
    // Eviction runs only once the size passes kMaxHeld, and the loop also ends if the map empties
    // first.
    if (thumbnails.size() <= kMaxHeld) return;
    for (std::size_t n = 0; n < kEvictCount && !thumbnails.empty(); ++n) {
        auto it = thumbnails.begin();
        if (it->second->image.Valid()) evicted_.push_back(std::move(it->second));
        thumbnails.erase(it);
    }
}

void LibraryTasks::loadThumbnail(const std::string& path) {
    std::string background;
    {
        // Only the lookup runs under g_.mu; the file read and scaling below run without it, and
        // the lock is taken again only to store. Paths that are already held, unknown or have no
        // background return with nothing stored, so a later offer repeats this lookup.
        std::lock_guard lk(g_.mu);
        if (thumbnails.contains(path)) return;
        const auto& infos = g_.lib.beatmapInfos;
        auto it = std::find_if(infos.begin(), infos.end(), [&](const auto& i) { return i.Path == path; });
        if (it == infos.end() || it->BackgroundPath.empty()) return;
        // BackgroundPath is relative to the folder of the .osu file.
        background = (std::filesystem::path(path).parent_path() / it->BackgroundPath).string();
    }
    auto img = library::LoadImageFile(background);
    if (!img) return;
    auto thumb = library::LoaderThumbnail(*img);
    if (!thumb) return;
    std::lock_guard lk(g_.mu);
    storeThumbnail(path, std::move(*thumb));
}

namespace {

// The worker's record: what discovery writes, plus the stored picture's size,
// so that no stored field is lost.
void writeRecord(library::DB& db, const std::string& path, const std::string& hash, std::int64_t mtime, int w,
                 int h) {
    auto meta = beatmap::ParseOSUMetadata(path);
    if (!meta) return;
    auto bm = beatmap::ParseOSU(path);
    if (!bm) return;
    auto m = library::MapRecordFor(library::InfoFromParsed(path, *meta, bm->Difficulty), hash, mtime);
    m.ThumbW = w;
    m.ThumbH = h;
    (void)db.PutMap(m);
}

}  // namespace

void LibraryTasks::workThumbnail(const std::string& path, std::stop_token st) {
    // Reached only from the worker, which startThumbWorker creates after it has set thumbDB.
    library::DB& db = *thumbDB;
    // The cache is keyed by the file's MD5 rather than its path, so files with the same contents
    // share a record and a picture.
    std::string h = beatmap::MD5FromPath(path);
    if (h.empty()) return;  // unreadable: nothing to key it by
    std::int64_t m = library::fileMTimeUnix(path);

    // A record of another modification time goes, with its picture.
    if (auto rec = db.GetMap(h); rec && *rec && (*rec)->OSUModTime != m) {
        (void)db.DeleteMap(h);
        (void)db.DeleteThumb(h);
    }

    // A stored picture is used without decoding; its size is read before the pixels are moved into
    // the map.
    if (auto stored = db.GetThumb(h); stored && *stored) {
        int w = (*stored)->width, ht = (*stored)->height;
        {
            std::lock_guard lk(g_.mu);
            storeThumbnail(path, std::move(**stored));
        }
        auto rec = db.GetMap(h);
        // A missing record, or one whose four values are all zero, is rewritten with the stored
        // picture's size.
        bool hasValues = rec && *rec && ((*rec)->CS != 0 || (*rec)->AR != 0 || (*rec)->OD != 0 || (*rec)->HP != 0);
        if (!hasValues) writeRecord(db, path, h, m, w, ht);
        return;
    }

    auto b = library::loadBeatmapBackground(path);
    if (!b) return;
    auto t = library::MakeThumbnail(&*b, library::kStoredThumbW, library::kStoredThumbH);
    // The full-size background is released right after scaling, before the database writes and the
    // pause.
    b.reset();
    if (t) {
        (void)db.PutThumb(h, &*t);
        writeRecord(db, path, h, m, t->width, t->height);
        std::lock_guard lk(g_.mu);
        storeThumbnail(path, std::move(*t));
    }
    // Leave the machine to the game between new pictures.
    std::mutex pauseMu;
    std::condition_variable_any pause;
    std::unique_lock lk(pauseMu);
    // The predicate never holds, so this waits 2 ms unless a stop request wakes it early. It runs
    // only after a background was loaded, not for stored pictures or unreadable backgrounds.
    pause.wait_for(lk, st, std::chrono::milliseconds(2), [] { return false; });
}

void LibraryTasks::startThumbWorker() {
    // Returns at once whenever thumbDB is set, which includes after closeThumbCache, because that
    // closes the handle but keeps it.
    if (thumbDB) return;
    auto db = library::DB::Open();
    if (!db) {
        // When opening fails, the failure becomes the discovery error and no worker starts, so the
        // loader alone keeps taking paths.
        g_.SetDiscoveryError("cache open: " + db.error().what());
        return;
    }
    thumbDB = std::move(*db);
    worker_ = std::jthread([this](std::stop_token st) {
        while (auto path = thumbnailQueue.Pop(st)) {
            workThumbnail(*path, st);
            handled.fetch_add(1);
        }
    });
}

void LibraryTasks::closeThumbCache() {
    // The worker is joined before Close, so its loop has ended before the handle it uses is
    // closed.
    worker_.request_stop();
    if (worker_.joinable()) worker_.join();
    if (thumbDB) thumbDB->Close();
}

bool LibraryTasks::offerThumbnail(const std::string& path) { return thumbnailQueue.TryPush(path); }

void LibraryTasks::prefetchVisibleThumbs(std::span<const BeatmapGroup> groups, std::span<const rowRec> rows,
                                         int viewHeight) {
    // The scroll position is truncated to whole pixels for the row geometry.
    int scroll = static_cast<int>(g_.select.scrollingPos);
    for (auto& p : visibleRowPaths(groups, rows, scroll, viewHeight, RowPathRule::ThumbKey)) {
        thumbnailQueue.TryPush(std::move(p));  // dropped when full; offered again next frame
    }
}

void LibraryTasks::prefetchVisibleStats(std::span<const BeatmapGroup> groups, std::span<const rowRec> rows,
                                        int viewHeight) {
    if (!thumbDB) return;
    int scroll = static_cast<int>(g_.select.scrollingPos);
    for (const auto& path : visibleRowPaths(groups, rows, scroll, viewHeight, RowPathRule::FirstDifficulty)) {
        std::string h = beatmap::MD5FromPath(path);
        if (h.empty()) continue;
        // Each call does one database read per near row on the calling thread; g_.mu is taken only
        // for the writes below.
        auto rec = thumbDB->GetMap(h);
        if (!rec || !*rec) continue;
        const auto& m = **rec;
        std::lock_guard lk(g_.mu);
        // Both the full list and the filtered list are patched, so each carries the cached values.
        for (auto* list : {&g_.lib.beatmapInfos, &g_.lib.filteredInfos}) {
            auto it = std::find_if(list->begin(), list->end(), [&](const auto& i) { return i.Path == path; });
            if (it == list->end()) continue;
            it->CircleSize = m.CS;
            it->ApproachRate = m.AR;
            it->OverallDifficulty = m.OD;
            it->HPDrainRate = m.HP;
        }
    }
}

ThumbnailPtr LibraryTasks::thumbnailFor(const std::string& path) {
    std::lock_guard lk(g_.mu);
    evicted_.clear();  // the game thread releases what the tasks dropped
    auto it = thumbnails.find(path);
    if (it == thumbnails.end()) return nullptr;
    auto& t = *it->second;
    // The drawable image is made on the first request. If FromBitmap fails, the picture is still
    // returned without an image, and the next call tries again.
    if (!t.image.Valid()) {
        if (auto img = platform::Image::FromBitmap(t.pixels)) t.image = std::move(*img);
    }
    return it->second;
}

}  // namespace qv::game
