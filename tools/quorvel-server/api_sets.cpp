// The beatmap sets (their catalogue, archives and previews), the rankings
// and the recent plays: reads, answered from the store's threads. An
// archive goes out part by part as the connection takes it, never whole in
// memory; the next part is read while one is being sent.
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <ctime>
#include <deque>

#include <microhttpd.h>

#include "api_shared.h"
#include "beatmap/beatmap.h"
#include "core/json_writer.h"
#include "sets.h"

namespace qv::server {

// Formats Unix seconds as UTC in ISO 8601, to the second. When gmtime_r cannot convert the value
// it gives the epoch string instead of failing, so a bad stored date never fails a listing.
std::string IsoUTC(std::int64_t t) {
    const std::time_t tt = std::time_t(t);
    std::tm tm{};
    if (!gmtime_r(&tt, &tm)) return "1970-01-01T00:00:00Z";
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// Looks up the hash under the lock, but reads the store and parses without it, so a slow store
// does not hold up other lookups. Two threads missing the same hash may both parse it; the later
// write stores equal names. A store error is returned and not cached.
StoreResult<MapNames> MapNameCache::Get(Store& store, const std::string& md5) {
    {
        std::lock_guard lk(mu_);
        if (auto it = names_.find(md5); it != names_.end()) return it->second;
    }
    auto text = store.BeatmapText(md5);
    if (!text) return std::unexpected(text.error());
    MapNames n;
    // With no text kept, empty names are cached too, so the store is not asked again for that
    // hash.
    if (*text) {
        const auto meta = beatmap::ParseOSUMetadataData(**text);
        n.title = ListedText(meta.Title, kMaxListedText);
        n.artist = ListedText(meta.Artist, kMaxListedText);
        n.version = ListedText(meta.Version, kMaxListedVersion);
    }
    std::lock_guard lk(mu_);
    // At 4096 entries the whole map is dropped rather than one entry evicted: memory stays
    // bounded, at the cost of reading those texts again.
    if (names_.size() >= kMax) names_.clear();
    names_[md5] = n;
    return n;
}

// One object per row, in the store's row order. The first failed name lookup abandons the whole
// body rather than sending part of it.
StoreResult<std::string> PlaysJSON(Api::Shared& s, const std::vector<PlayRow>& rows) {
    JsonWriter w(0);
    w.BeginArray();
    for (const auto& p : rows) {
        auto names = s.mapNames.Get(s.store, p.beatmapMD5);
        if (!names) return std::unexpected(names.error());
        w.BeginObject();
        w.Key("replay_id");
        // A zero id means none and is written as null; set_id below follows the same rule.
        if (p.replayId) w.Int(p.replayId);
        else w.Null();
        w.Field("username", p.username)
            .Field("beatmap_md5", p.beatmapMD5)
            .Field("title", names->title)
            .Field("artist", names->artist)
            .Field("version", names->version);
        w.Key("set_id");
        if (p.setId) w.Int(p.setId);
        else w.Null();
        w.Key("score").Int(p.score);
        w.Field("accuracy", p.accuracy);
        w.Key("combo").Int(p.combo);
        w.Field("date", IsoUTC(p.date));
        w.EndObject();
    }
    w.EndArray();
    return w.Take();
}

namespace {

constexpr int kSetsPerPage = 20;
constexpr int kPlayersPerPage = 50;
constexpr int kRecentPlays = 50;
// An archive goes out in reads of this size, at most two ahead of the sender.
constexpr std::uint64_t kStreamRead = 512u << 10;

// A whole number of at least 1 without sign (at most 18 digits), or nothing.
std::optional<std::int64_t> positive(std::string_view digits) {
    // The 18-digit cap keeps the value below 10^18, under the int64 maximum, so from_chars cannot
    // overflow. The digits-only loop rules out a sign, which is why its result goes unchecked. "0"
    // and "000" give 0 and are refused; "007" gives 7.
    if (digits.empty() || digits.size() > 18) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    std::int64_t v = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (v < 1) return std::nullopt;
    return v;
}

// The page a request asks for (1 when it names none), or nothing.
std::optional<std::int64_t> pageOf(const Exchange& ex) {
    // A missing page means 1, but "page=" with nothing after it reaches positive("") and is
    // refused.
    auto page = ex.Query("page");
    if (!page) return 1;
    return positive(*page);
}

// Where a page starts; far past any row for pages beyond reach.
std::int64_t offsetOf(std::int64_t page, int perPage) {
    // Page 3 at 20 per page gives offset 40. The guard keeps (page - 1) * perPage from
    // overflowing: a page near 10^18 times 50 would. Such offsets are pinned at 2^60, which no
    // table reaches, so the store answers an empty page.
    constexpr std::int64_t kFar = std::int64_t{1} << 60;
    return page - 1 > kFar / perPage ? kFar : (page - 1) * perPage;
}

// Rounds up and never drops below 1. For example 41 rows at 20 per page gives (41 + 19) / 20 = 3,
// and 0 rows gives 1, so an empty listing still has a page.
std::int64_t pagesOf(std::int64_t rows, int perPage) { return std::max<std::int64_t>(1, (rows + perPage - 1) / perPage); }

// The page is echoed as asked, even when it lies past the last page and the sets array is empty.
std::string setsJSON(std::int64_t page, const SetPage& p) {
    JsonWriter w(0);
    w.BeginObject();
    w.Key("page").Int(page);
    w.Key("pages").Int(pagesOf(p.total, kSetsPerPage));
    w.Key("total").Int(p.total);
    w.Key("sets").BeginArray();
    for (const auto& set : p.sets) {
        w.BeginObject();
        w.Key("id").Int(set.id);
        w.Field("title", set.title).Field("artist", set.artist).Field("creator", set.creator).Field("tags", set.tags);
        w.Key("size").Int(std::int64_t(set.size));
        w.Field("md5", set.archiveMD5).Field("uploader", set.uploader).Field("uploaded", IsoUTC(set.uploaded));
        w.Field("preview", set.preview);
        w.Key("difficulties").BeginArray();
        for (const auto& d : set.difficulties)
            w.BeginObject().Field("version", d.version).Field("stars", d.stars).Field("md5", d.md5).EndObject();
        w.EndArray();
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return w.Take();
}

std::string rankingsJSON(std::int64_t page, std::int64_t offset, const RankPage& p) {
    JsonWriter w(0);
    w.BeginObject();
    w.Key("page").Int(page);
    w.Key("pages").Int(pagesOf(p.players, kPlayersPerPage));
    w.Key("players").BeginArray();
    // Starts at the page's offset and is incremented before writing, so the first row of page 2
    // (offset 50) is ranked 51.
    std::int64_t rank = offset;
    for (const auto& r : p.rows) {
        w.BeginObject();
        w.Key("rank").Int(++rank);
        w.Field("username", r.username);
        w.Key("total_score").Int(r.totalScore);
        w.Key("maps").Int(r.maps);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return w.Take();
}

// A read of the store answered from the store's threads.
template <class F>
class ReadHandler final : public Handler {
public:
    ReadHandler(Api::Shared& s, F fn) : s_(s), fn_(std::move(fn)) {}
    std::uint64_t MaxBody() const override { return 0; }
    // The function is moved into the store job, so after posting the handler holds nothing of the
    // read.
    void OnEnd(Exchange& ex) override { s_.onStore(ex, std::move(fn_)); }

private:
    Api::Shared& s_;
    F fn_;
};

template <class F>
std::unique_ptr<Handler> reading(Api::Shared& s, F fn) {
    return std::make_unique<ReadHandler<F>>(s, std::move(fn));
}

// A stored archive read part by part from the store's threads, at most
// two reads ahead of what the connection has taken.
class ArchiveStream final : public BodyStream, public std::enable_shared_from_this<ArchiveStream> {
public:
    ArchiveStream(Api::Shared& s, ArchiveLayout layout, std::shared_ptr<Slots::Claim> slot)
        : s_(s), layout_(std::move(layout)), slot_(std::move(slot)) {}

    std::uint64_t Size() const override { return layout_.size; }

    // Only reads in order are served: pos must equal the bytes already handed out, else -1. Bytes
    // come off the front of ready_, and frontUsed_ marks how far into that front chunk the copying
    // got. For example, max 64 KiB against a 512 KiB front chunk copies 65536 bytes and leaves the
    // chunk queued.
    long Read(std::uint64_t pos, char* out, std::size_t max, std::function<void()> wake) override {
        std::unique_lock lk(mu_);
        if (failed_ || pos != taken_) return -1;
        std::size_t n = 0;
        while (n < max && !ready_.empty()) {
            std::string& front = ready_.front();
            const std::size_t k = std::min(max - n, front.size() - frontUsed_);
            std::memcpy(out + n, front.data() + frontUsed_, k);
            n += k;
            frontUsed_ += k;
            if (frontUsed_ == front.size()) {
                ready_.pop_front();
                frontUsed_ = 0;
            }
        }
        taken_ += n;
        // Taking bytes may have left fewer than two chunks waiting, so the next read is started
        // here, still under the lock.
        fetchMore(lk);
        if (n > 0) return long(n);
        // Nothing ready: a read under way wakes the connection; without one
        // (it could not be started) nothing ever would.
        if (failed_ || !fetching_) return -1;
        // Only one wake is kept; a later Read that also finds nothing replaces it.
        wake_ = std::move(wake);
        return 0;
    }

private:
    // Starts the next read when fewer than two are waiting to be sent.
    void fetchMore(std::unique_lock<std::mutex>&) {
        // Each part is split into reads of at most 524288 bytes. For a part of 1,200,000 bytes the
        // reads are at 0, 524288 and 1048576 (151424 bytes), then the next part begins. The
        // position moves on before the job runs, so the next call picks up after it.
        if (fetching_ || failed_ || ready_.size() >= 2 || part_ >= layout_.parts.size()) return;
        fetching_ = true;
        const int part = int(part_);
        const std::uint64_t off = partOffset_, len = std::min(kStreamRead, layout_.parts[part_] - partOffset_);
        partOffset_ += len;
        if (partOffset_ >= layout_.parts[part_]) {
            ++part_;
            partOffset_ = 0;
        }
        // The job holds the stream alive even if the connection drops first; this needs the stream
        // to be owned by a shared_ptr, as the download job makes it.
        auto self = shared_from_this();
        const bool posted = s_.storeWork.Post([self, part, off, len](bool late) {
            StoreResult<std::string> bytes =
                late ? StoreResult<std::string>(Unavailable("late")) : self->s_.store.ArchivePart(self->layout_.md5, part, off, len);
            std::function<void()> wake;
            {
                std::unique_lock lk(self->mu_);
                self->fetching_ = false;
                // A short read fails the stream: if it went on, the body would fall short of the
                // Size() already promised.
                if (!bytes || bytes->size() != len) {
                    if (!bytes && !late) Logf("store error: {}", bytes.error().what());
                    self->failed_ = true;
                } else if (len > 0) {
                    self->ready_.push_back(std::move(*bytes));
                }
                // Chaining from the worker keeps the stream reading ahead without waiting for the
                // connection to call Read.
                self->fetchMore(lk);
                // The wake is taken out and called after unlocking, so a wake that leads straight
                // into Read does not block on mu_.
                wake = std::move(self->wake_);
                self->wake_ = nullptr;
            }
            if (wake) wake();
        });
        // With the post refused no read is under way, so Read answers -1 rather than waiting for a
        // wake that would never come.
        if (!posted) {
            fetching_ = false;
            failed_ = true;
        }
    }

    Api::Shared& s_;
    const ArchiveLayout layout_;
    const std::shared_ptr<Slots::Claim> slot_;  // given back once the last of the stream goes
    std::mutex mu_;
    std::deque<std::string> ready_;
    std::size_t frontUsed_ = 0;
    std::uint64_t taken_ = 0;
    std::size_t part_ = 0;
    std::uint64_t partOffset_ = 0;
    bool fetching_ = false, failed_ = false;
    std::function<void()> wake_;
};

class DownloadHandler final : public Handler {
public:
    DownloadHandler(Api::Shared& s, std::int64_t id, std::unique_ptr<Slots::Claim> slot)
        : s_(s), id_(id), slot_(std::move(slot)) {}
    std::uint64_t MaxBody() const override { return 0; }
    // As long as an upload may take: what the server takes in that time it
    // gives back in that time.
    std::chrono::seconds Deadline() const override { return s_.opts.uploadDeadline; }
    void OnEnd(Exchange& ex) override {
        // The job holds a copy of the slot, and the stream takes it over. Resetting slot_ after
        // posting leaves only the job and the stream holding it, so the slot is given back once
        // the job ends with an error, or once the stream is gone.
        s_.onStore(ex, [&s = s_, id = id_, slot = slot_]() -> Answer {
            auto layout = s.store.SetArchive(id);
            if (!layout) return storeFailed(layout.error());
            if (!*layout) return refused(404, "no such beatmap set");
            std::uint64_t sum = 0;
            for (auto p : (*layout)->parts) sum += p;
            // The parts must add up to the size: the stream stops after the last part, and a
            // mismatch would leave the body short of the promised length.
            if (sum != (*layout)->size) {
                Logf("store error: archive {} holds {} bytes, not {}", (*layout)->md5, sum, (*layout)->size);
                return refused(500, "storage error");
            }
            Answer a{200, "", {{"Content-Disposition", "attachment; filename=\"" + std::to_string(id) + ".osz\""}},
                     "application/x-osu-beatmap-archive"};
            a.stream = std::make_shared<ArchiveStream>(s, std::move(**layout), slot);
            return a;
        });
        slot_.reset();
    }

private:
    Api::Shared& s_;
    std::int64_t id_;
    std::shared_ptr<Slots::Claim> slot_;
};

// The id of "/api/beatmapsets/<id>/<what>", or nothing.
std::optional<std::int64_t> setIdOf(std::string_view path, std::string_view what) {
    // "/api/beatmapsets/12/download" gives 12. The rest after the id must equal what exactly, so
    // ".../12/download/x" gives nothing, as does an id of 0.
    constexpr std::string_view kSets = "/api/beatmapsets/";
    if (!path.starts_with(kSets)) return std::nullopt;
    path.remove_prefix(kSets.size());
    const auto slash = path.find('/');
    if (slash == std::string_view::npos || path.substr(slash + 1) != what) return std::nullopt;
    return positive(path.substr(0, slash));
}

// The stored archive's bytes copied into a temporary file (read part by
// part), or the store's error.
StoreResult<int> copyOut(Api::Shared& s, const ArchiveLayout& a) {
    // Parts are written in order at a running file offset; a short pwrite counts as a failure. The
    // stop flag is checked after every read, so a stop ends the copy within one read. On success
    // the caller owns the descriptor and must close it.
    const int fd = TempFile(s.opts.tempDir);
    if (fd < 0) return Unavailable(fmt::format("temporary file in {}: {}", s.opts.tempDir, ErrnoText(errno)));
    std::uint64_t at = 0;
    for (std::size_t part = 0; part < a.parts.size(); ++part) {
        for (std::uint64_t off = 0; off < a.parts[part]; off += kStreamRead) {
            auto bytes = s.store.ArchivePart(a.md5, int(part), off, std::min(kStreamRead, a.parts[part] - off));
            if (s.cancelChecks.load()) bytes = Unavailable("stopping");
            if (!bytes || ::pwrite(fd, bytes->data(), bytes->size(), off_t(at)) != ssize_t(bytes->size())) {
                ::close(fd);
                if (!bytes) return std::unexpected(bytes.error());
                return Unavailable(fmt::format("write a temporary file: {}", ErrnoText(errno)));
            }
            at += bytes->size();
        }
    }
    return fd;
}

// Reads one archive stored without a set and lists it (or marks it as one
// that cannot be listed); false once none is left, or when the store or
// the disk failed, or at a stop.
bool listOne(Api::Shared& s) {
    // Returns true once one archive has been listed or marked, so the caller moves on to the next
    // one. false ends the listing.
    auto unlisted = s.store.UnlistedArchives(1);
    if (!unlisted || unlisted->empty()) {
        if (!unlisted) Logf("listing stored archives: {} (the next start goes on)", unlisted.error().what());
        return false;
    }
    const std::string md5 = unlisted->front();
    // Its result becomes listOne's: false when the mark could not be stored, which ends the
    // listing.
    auto unlistable = [&](std::string_view why) {
        Logf("stored archive {} cannot be listed: {}", md5, why);
        auto r = s.store.MarkUnlistable(md5, why);
        if (!r) Logf("listing stored archives: {} (the next start goes on)", r.error().what());
        return r.has_value();
    };
    auto layout = s.store.ArchiveOf(md5);
    if (!layout || !*layout) {
        if (!layout) Logf("listing stored archives: {} (the next start goes on)", layout.error().what());
        // A failed lookup only logs and ends the listing; a layout that is gone is marked, so the
        // listing goes on.
        return layout && unlistable("its parts are gone");
    }
    auto fd = copyOut(s, **layout);
    if (!fd) {
        // Unavailable failures, including a stop, end the listing with the archive left unmarked;
        // any other failure marks it.
        if (fd.error().unavailable) {
            if (!s.cancelChecks.load()) Logf("listing stored archives: {} (the next start goes on)", fd.error().what());
            return false;
        }
        return unlistable(fd.error().what());
    }
    auto set = ReadSet(*fd, md5, &s.cancelChecks);
    ::close(*fd);
    // The stop is checked first, so a read cut short by it is not marked unlistable.
    if (s.cancelChecks.load()) return false;
    if (!set) return unlistable(set.error().what());
    auto id = s.store.PutSet(*set);
    if (!id) {
        Logf("listing stored archives: {} (the next start goes on)", id.error().what());
        return false;
    }
    Logf("listed stored archive {} as set {}", md5, *id);
    return true;
}

}  // namespace

void ListStoredArchives(Api::Shared& s) {
    // The exchange lets only one listing job wait at a time. Each job handles one archive and then
    // queues the next, so other check work runs in between. Once listOne returns false,
    // listingDone stays set until the process restarts.
    if (s.listingDone.load() || s.listingQueued.exchange(true)) return;
    const bool posted = s.checkWork.Post([&s](bool late) {
        // Cleared before the work, so the call at the end of the job can queue the next one.
        s.listingQueued.store(false);
        if (s.cancelChecks.load()) return;
        if (!late && !listOne(s)) {
            s.listingDone.store(true);
            return;
        }
        ListStoredArchives(s);
    });
    // A full queue: the next upload to finish tries again.
    if (!posted) s.listingQueued.store(false);
}

std::unique_ptr<Handler> OpenSetRoute(Api::Shared& s, Exchange& ex, bool& mine) {
    mine = true;
    const std::string& m = ex.Method();
    const std::string& p = ex.Path();
    // Other methods pass through, with mine false, to the other routes.
    if (m != "GET" && m != "HEAD") {
        mine = false;
        return nullptr;
    }
    auto refuse = [&](int status, std::string_view why) -> std::unique_ptr<Handler> {
        ex.Reply(refused(status, why));
        return nullptr;
    };
    if (p == "/api/beatmapsets") {
        auto page = pageOf(ex);
        if (!page) return refuse(400, "page: not a whole number of at least 1");
        const auto q = ex.Query("q").value_or("");
        if (q.size() > kMaxQueryBytes) return refuse(400, "q: longer than 200 bytes");
        auto words = SearchWords(q);
        if (!words) return refuse(400, words.error().what());
        // page 1 gives offset 0. s is captured by reference, page and the search words by value.
        return reading(s, [&s, page = *page, words = std::move(*words)]() -> Answer {
            auto found = s.store.FindSets(words, offsetOf(page, kSetsPerPage), kSetsPerPage);
            if (!found) return storeFailed(found.error());
            return ok(200, setsJSON(page, *found));
        });
    }
    if (auto id = setIdOf(p, "download")) {
        // The slot is taken at routing, before any store read, so a refusal costs the database
        // nothing.
        auto slot = s.downloads.Take(ex.Address());
        if (!slot) {
            ex.Reply(retryLater(503, "too many downloads at once", 5));
            return nullptr;
        }
        return std::make_unique<DownloadHandler>(s, *id, std::move(slot));
    }
    if (auto id = setIdOf(p, "preview")) {
        return reading(s, [&s, id = *id]() -> Answer {
            auto png = s.store.SetPreview(id);
            if (!png) return storeFailed(png.error());
            if (!*png) return refused(404, "no preview for this set");
            return Answer{200, std::move(**png), {}, "image/png"};
        });
    }
    // Checked after the download and preview routes: any other path under the set prefix gets 404
    // here.
    if (p.starts_with("/api/beatmapsets/")) return refuse(404, "no such beatmap set");
    if (p == "/api/rankings") {
        auto page = pageOf(ex);
        if (!page) return refuse(400, "page: not a whole number of at least 1");
        return reading(s, [&s, page = *page]() -> Answer {
            // The offset is passed on, so ranks run on from one page to the next.
            const std::int64_t offset = offsetOf(page, kPlayersPerPage);
            auto ranks = s.store.Rankings(offset, kPlayersPerPage);
            if (!ranks) return storeFailed(ranks.error());
            return ok(200, rankingsJSON(page, offset, *ranks));
        });
    }
    if (p == "/api/plays/recent") {
        // The names of these rows are looked up on this same store thread, and may read map texts
        // from the store.
        return reading(s, [&s]() -> Answer {
            auto rows = s.store.RecentPlays(kRecentPlays);
            if (!rows) return storeFailed(rows.error());
            auto body = PlaysJSON(s, *rows);
            if (!body) return storeFailed(body.error());
            return ok(200, std::move(*body));
        });
    }
    mine = false;
    return nullptr;
}

}  // namespace qv::server
