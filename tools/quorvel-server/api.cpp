/*
 * Answers the server's HTTP API and checks the data it receives. Score submissions are parsed from
 * JSON into a Submission, and every field is checked in turn. Leaderboards and errors are written
 * as JSON. A health check is run on a background thread, and its result is cached briefly and
 * shared by every caller who waits on it. Api::Open routes each request. It either replies at once
 * and returns null, or it returns a Handler whose OnEnd answers through the state in Api::Shared:
 * rate limits, worker pools, upload slots and stored bytes. Beatmap uploads stream multipart
 * bodies into an unnamed temporary file while hashing them. The archive is then checked and stored
 * on a worker, and the upload slot is always released before the client gets an answer.
 */
#include "api.h"

#include "api_shared.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <limits>
#include <map>
#include <optional>
#include <thread>

#include <microhttpd.h>
#include <nlohmann/json.hpp>

#include "beatmap/osz.h"
#include "core/json_writer.h"
#include "core/log.h"
#include "core/md5.h"
#include "core/strings.h"
#include "names.h"
#include "sets.h"

namespace qv::server {

using json = nlohmann::json;

// Only lower-case hex is accepted. The same hash in upper case is refused.
bool IsMD5Hex(std::string_view s) {
    if (s.size() != 32) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

bool IsValidUsername(std::string_view s) { return IsValidPlayerName(s); }

namespace {

// Yields a whole number that is at least 0 and fits in int64, and nullopt for anything else. A
// JSON float such as 3.0 is not an integer to nlohmann, so it is refused, as are -1 and 2^63.
std::optional<std::int64_t> countOf(const json& v) {
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return std::int64_t(u);
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i < 0) return std::nullopt;
        return i;
    }
    return std::nullopt;
}

}  // namespace

// Parsing runs with exceptions off, so bad JSON becomes a discarded value, not a throw. Checks run
// in a fixed order, and the first failure is the one reported. With nameNeeded false, any username
// is ignored. The mods, replay and beatmap fields are optional, and an absent one is left at its
// default.
Result<Submission> ParseFullSubmission(std::string_view body, bool nameNeeded) {
    json doc = json::parse(body, nullptr, false);
    if (doc.is_discarded()) return Fail("body is not valid JSON");
    if (!doc.is_object()) return Fail("body is not a JSON object");
    Submission sub;
    Score& s = sub.score;

    auto md5 = doc.find("beatmap_md5");
    if (md5 == doc.end() || !md5->is_string()) return Fail("beatmap_md5: missing or not a string");
    s.beatmapMD5 = md5->get<std::string>();
    if (!IsMD5Hex(s.beatmapMD5)) return Fail("beatmap_md5: not 32 lower-case hex digits");

    if (nameNeeded) {
        auto name = doc.find("username");
        if (name == doc.end() || !name->is_string()) return Fail("username: missing or not a string");
        s.username = name->get<std::string>();
        if (!IsValidUsername(s.username)) return Fail("username: 1 to 32 printable characters");
    }

    // Every key in this table is required and is written straight into its Score field.
    struct Count {
        const char* key;
        std::int64_t* field;
    } counts[] = {{"score", &s.score},   {"perfects", &s.perfects}, {"goods", &s.goods},
                  {"misses", &s.misses}, {"combo", &s.combo}};
    for (const auto& c : counts) {
        auto it = doc.find(c.key);
        if (it == doc.end()) return Fail("{}: missing", c.key);
        auto v = countOf(*it);
        if (!v) return Fail("{}: not a whole number of at least 0", c.key);
        *c.field = *v;
    }

    auto acc = doc.find("accuracy");
    if (acc == doc.end() || !acc->is_number()) return Fail("accuracy: missing or not a number");
    s.accuracy = acc->get<double>();
    // Both ends of the range are allowed, so 0 and 100 pass and 100.5 does not.
    if (!std::isfinite(s.accuracy) || s.accuracy < 0 || s.accuracy > 100) return Fail("accuracy: not within 0..100");

    if (auto mods = doc.find("mods"); mods != doc.end()) {
        // At most 8 names of at most 8 bytes each. Any other element type fails the whole field.
        if (!mods->is_array() || mods->size() > 8) return Fail("mods: not a list of modifier names");
        std::vector<std::string> ids;
        for (const auto& m : *mods) {
            if (!m.is_string() || m.get_ref<const std::string&>().size() > 8)
                return Fail("mods: not a list of modifier names");
            ids.push_back(m.get<std::string>());
        }
        sub.mods = std::move(ids);
    }

    if (auto r = doc.find("replay"); r != doc.end()) {
        if (!r->is_string()) return Fail("replay: not a string");
        // The string is moved out of the local document rather than copied. This is possible
        // because doc is not used for that key again.
        sub.replay = std::move(r->get_ref<std::string&>());
    }
    auto text = doc.find("beatmap");
    auto b64 = doc.find("beatmap_base64");
    // Giving both forms is refused. Giving neither leaves sub.beatmap empty.
    if (text != doc.end() && b64 != doc.end()) return Fail("beatmap: give beatmap or beatmap_base64, not both");
    if (text != doc.end()) {
        if (!text->is_string()) return Fail("beatmap: not a string");
        sub.beatmap = std::move(text->get_ref<std::string&>());
    } else if (b64 != doc.end()) {
        if (!b64->is_string()) return Fail("beatmap_base64: not a string");
        auto bytes = DecodeBase64(b64->get_ref<const std::string&>());
        if (!bytes) return Fail("beatmap_base64: not base64");
        sub.beatmap = std::move(*bytes);
    }
    return sub;
}

// Always requires a username. It keeps only the score, dropping mods, replay and beatmap.
Result<Score> ParseSubmission(std::string_view body) {
    auto sub = ParseFullSubmission(body, true);
    if (!sub) return std::unexpected(sub.error());
    return std::move(sub->score);
}

// A replayId of 0 is written as JSON null, not as 0.
std::string LeaderboardJSON(const std::vector<BoardRow>& rows) {
    JsonWriter w(0);
    w.BeginArray();
    for (const auto& r : rows) {
        w.BeginObject();
        w.Field("username", r.username);
        w.Key("score").Int(r.score);
        w.Field("accuracy", r.accuracy);
        w.Key("combo").Int(r.combo);
        w.Key("replay_id");
        if (r.replayId) w.Int(r.replayId);
        else w.Null();
        w.Field("verified", r.verified);
        w.EndObject();
    }
    w.EndArray();
    return w.Take();
}

std::string ErrorJSON(std::string_view message) {
    JsonWriter w(0);
    w.BeginObject().Field("error", message).EndObject();
    return w.Take();
}

// Control bytes and bytes outside printable ASCII are written as \xNN, so a line break becomes
// \x0a and cannot split a log line. The length check runs before each byte, so output stops just
// past 200 characters and then gets "...".
std::string LoggablePath(std::string_view path) {
    std::string out;
    for (unsigned char c : path) {
        if (out.size() >= 200) {
            out += "...";
            break;
        }
        if (c < 0x20 || c > 0x7E) out += fmt::format("\\x{:02x}", c);
        else out.push_back(char(c));
    }
    return out;
}

namespace {


}  // namespace

// O_TMPFILE creates a file with no name in dir. Where that fails, mkostemp creates a named file
// that is unlinked at once, so either way the file disappears when fd closes. Returns -1 if both
// fail, with errno from the second attempt.
int TempFile(const std::string& dir) {
    int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    std::string path = dir + "/quorvel-upload-XXXXXX";
    fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(path.c_str());
    return fd;
}

// A result younger than 250 ms is answered at once. Otherwise the exchange is deferred and run()
// is woken, so every caller waiting at the same moment shares one store check.
void Health::Ask(Exchange& ex) {
    std::unique_lock lk(mu_);
    if (stopped_) return ex.Reply(retryLater(503, "the server is stopping", 5));
    if (checked_ && Clock::now() - checkedAt_ < std::chrono::milliseconds(250)) return ex.Reply(answer(ok_));
    waiters_.push_back(ex.Defer());
    wanted_ = true;
    cv_.notify_one();
}

// A second call returns early. Waiters are swapped out under the lock but answered only after the
// thread has joined, outside the lock.
void Health::Stop() {
    std::vector<Completion> left;
    {
        std::lock_guard lk(mu_);
        if (stopped_) return;
        stopped_ = true;
        left.swap(waiters_);
    }
    cv_.notify_one();
    thread_.join();
    for (auto& w : left) w(retryLater(503, "the server is stopping", 5));
}

Answer Health::answer(bool healthy) {
    return healthy ? ok(200, "{\"ok\":true}") : retryLater(503, "database unavailable", 5);
}

// wanted_ is cleared before the check. An Ask that arrives during the check sets it again, which
// causes one more check afterwards. The store check and the replies both run without the lock, so
// a slow database never blocks Ask. A waiter that joins during a check is answered with that
// check's result.
void Health::run() {
    std::unique_lock lk(mu_);
    for (;;) {
        cv_.wait(lk, [&] { return stopped_ || wanted_; });
        if (stopped_) return;
        wanted_ = false;
        lk.unlock();
        auto r = store_.Check();
        if (!r) Logf("store error: {}", r.error().what());
        lk.lock();
        ok_ = r.has_value();
        checked_ = true;
        checkedAt_ = Clock::now();
        std::vector<Completion> done;
        done.swap(waiters_);
        lk.unlock();
        for (auto& w : done) w(answer(ok_));
        lk.lock();
    }
}

namespace {

std::int64_t systemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Hashing and judging yield the processor to the threads that answer reads.
constexpr int kHeavyWorkNice = 5;

// A rate per minute or per hour as the token buckets take it (per second).
double perSecond(double perPeriod, double periodSeconds) { return perPeriod / periodSeconds; }

}  // namespace

// The rate limiters take a per-second refill rate and a burst size. Registration's burst is a
// quarter of its hourly rate but at least 1, so 20 an hour allows 5 at once.
Api::Shared::Shared(Store& st, ApiOptions o)
    : store(st),
      opts(std::move(o)),
      health(st),
      submits(opts.submitsPerMinute / 60.0, opts.submitBurst),
      uploads(opts.uploadsPerHour / 3600.0, opts.uploadBurst),
      // Ten a minute: ten at once, then one every six seconds.
      loginsByAddress(perSecond(opts.loginsPerMinute, 60), opts.loginsPerMinute),
      loginsByAccount(perSecond(opts.loginsPerMinute, 60), opts.loginsPerMinute),
      registers(perSecond(opts.registersPerHour, 3600), std::max(1.0, opts.registersPerHour / 4)),
      storeWork(opts.storeThreads, std::size_t(opts.storeThreads) * 64, std::chrono::milliseconds(1500)),
      checkWork(opts.checkThreads, std::size_t(opts.maxUploadsAtOnce), std::chrono::seconds(30)),
      hashWork(opts.hashThreads, std::size_t(opts.hashThreads) * 32, std::chrono::seconds(5), kHeavyWorkNice),
      judgeWork(opts.judgeThreads, std::size_t(opts.judgeThreads) * 128, std::chrono::seconds(10), kHeavyWorkNice),
      submitBytes(opts.submitBytes, opts.submitBytesPerAddress),
      downloads(opts.maxDownloadsAtOnce, opts.maxDownloadsPerAddress) {
    // An empty or unset TMPDIR falls back to /tmp.
    if (opts.tempDir.empty()) {
        const char* t = std::getenv("TMPDIR");
        opts.tempDir = t && *t ? t : "/tmp";
    }
    if (!opts.clock) opts.clock = systemSeconds;
    // Seeds the stored-bytes counter, so the storage-full check in Open holds from the first
    // request. If the store cannot report a value, the counter keeps its initial value.
    if (auto used = store.StoredBytes()) stored.store(*used);
}

// No header gives nullopt with bad false. A header that BearerToken rejects gives nullopt with bad
// true, which lets callers tell an absent token from a malformed one.
std::optional<std::string> RequestToken(const Exchange& ex, bool& bad) {
    bad = false;
    auto h = ex.Header(MHD_HTTP_HEADER_AUTHORIZATION);
    if (!h) return std::nullopt;
    auto token = BearerToken(*h);
    bad = !token;
    return token;
}

namespace {

class PingHandler final : public Handler {
public:
    explicit PingHandler(Api::Shared& s) : s_(s) {}
    std::uint64_t MaxBody() const override { return 0; }
    void OnEnd(Exchange& ex) override { s_.health.Ask(ex); }

private:
    Api::Shared& s_;
};

class LeaderboardHandler final : public Handler {
public:
    LeaderboardHandler(Api::Shared& s, std::string md5) : s_(s), md5_(std::move(md5)) {}
    std::uint64_t MaxBody() const override { return 0; }
    void OnEnd(Exchange& ex) override {
        // The lambda copies the hash and holds only the Shared reference, so it does not depend on
        // the handler once posted.
        s_.onStore(ex, [&s = s_, md5 = md5_]() -> Answer {
            auto rows = s.store.Leaderboard(md5, kLeaderboardRows);
            if (!rows) return storeFailed(rows.error());
            return ok(200, LeaderboardJSON(*rows));
        });
    }

private:
    Api::Shared& s_;
    std::string md5_;
};

// One upload's claim on the upload slots, given back when it goes away.
class UploadSlot {
public:
    UploadSlot(Api::Shared& s, std::string address) : s_(&s), address_(std::move(address)) {}
    UploadSlot(const UploadSlot&) = delete;
    ~UploadSlot() {
        std::lock_guard lk(s_->uploadsMu);
        --s_->uploadsNow;
        // An address whose count drops to zero is erased, so the map holds only addresses with
        // uploads in progress.
        if (--s_->uploadsByAddress[address_] <= 0) s_->uploadsByAddress.erase(address_);
    }

    // Refuses with null when the total is at maxUploadsAtOnce or the address is at its own limit.
    // Both are checked and incremented under one lock.
    static std::unique_ptr<UploadSlot> Take(Api::Shared& s, const std::string& address) {
        std::lock_guard lk(s.uploadsMu);
        if (s.uploadsNow >= s.opts.maxUploadsAtOnce) return nullptr;
        auto it = s.uploadsByAddress.find(address);
        if (it != s.uploadsByAddress.end() && it->second >= s.opts.maxUploadsPerAddress) return nullptr;
        ++s.uploadsNow;
        ++s.uploadsByAddress[address];
        return std::make_unique<UploadSlot>(s, address);
    }

private:
    Api::Shared* s_;
    std::string address_;
};

// An archive as it arrived: in an unnamed temporary file, with its hash.
struct Arrived {
    std::unique_ptr<UploadSlot> slot;
    int fd = -1;
    std::uint64_t size = 0;
    std::string md5, claimedMD5, filename, uploader;
    // The file has no name, so closing the last descriptor frees its disk space.
    ~Arrived() {
        if (fd >= 0) ::close(fd);
    }
};

// The multipart form streamed through libmicrohttpd's parser: the archive
// goes to a temporary file as it arrives (hashed on the way), the small
// fields into strings of bounded size.
class UploadHandler final : public Handler {
public:
    // token: the uploader's sign-in, looked up before the body is read.
    UploadHandler(Api::Shared& s, std::unique_ptr<UploadSlot> slot, std::optional<std::string> token)
        : s_(s), token_(std::move(token)) {
        // a_ has already been made by its member initializer, so the slot can be stored here.
        a_->slot = std::move(slot);
    }
    // The post processor is destroyed and cleared in OnEnd. This only handles requests that never
    // reached it.
    ~UploadHandler() override {
        if (pp_) MHD_destroy_post_processor(pp_);
    }

    // Framing allows for the multipart boundaries and part headers around the archive.
    std::uint64_t MaxBody() const override { return s_.opts.maxUpload + kUploadFraming; }
    std::chrono::seconds Deadline() const override { return s_.opts.uploadDeadline; }

    // Set up at the headers; an answer given here ends the request.
    void Begin(Exchange& ex) {
        auto type = ex.Header(MHD_HTTP_HEADER_CONTENT_TYPE);
        if (!type || !HasPrefix(ToLower(Trim(*type)), "multipart/form-data"))
            return reply(ex, refused(400, "expected multipart/form-data"));
        // A 16 KiB parse buffer. Creation fails when the content type has no usable boundary.
        pp_ = MHD_create_post_processor(ex.Connection(), 16u << 10, &UploadHandler::field, this);
        if (!pp_) return reply(ex, refused(400, "expected multipart/form-data with a boundary"));
        a_->fd = TempFile(s_.opts.tempDir);
        if (a_->fd < 0) {
            Logf("upload: cannot make a temporary file in {}: {}", s_.opts.tempDir, ErrnoText(errno));
            return reply(ex, tooBusy());
        }
        // A hash stream that failed to start is answered like a busy server.
        if (!md5_.Ok()) return reply(ex, tooBusy());
    }

    // With a token, the account is looked up before a byte of the archive
    // is taken: a stranger's upload costs no disk.
    void Start(Exchange& ex) override {
        if (!token_) return;
        Gate gate = ex.Hold();
        // The lookup may finish after the request is gone, so it captures its own copy of the gate
        // and the shared account string. A job run late is refused with 503 and is not looked up.
        const bool posted = s_.storeWork.Post([&s = s_, gate, hash = TokenHash(*token_), account = account_](bool late) {
            if (late) return gate.Refuse(retryLater(503, "database busy", 2));
            auto found = s.store.SessionAccount(hash, s.Now(), s.opts.tokenIdle);
            if (!found) return gate.Refuse(storeFailed(found.error()));
            if (!*found) return gate.Refuse(unauthorized("sign in to upload"));
            *account = (*found)->username;
            gate.Admit();
        });
        if (!posted) gate.Refuse(tooBusy());
    }

    // Always returns true, so the body keeps being read even after a refusal. Once answered_ is
    // set, take drops everything that follows.
    bool OnData(Exchange& ex, std::string_view data) override {
        ex_ = &ex;
        if (MHD_post_process(pp_, data.data(), data.size()) != MHD_YES && !answered_)
            fail(ex, refused(400, error_.empty() ? "malformed multipart body" : error_));
        return true;
    }

    void OnEnd(Exchange& ex) override {
        // The final destroy reports whether the body ended on a complete multipart form.
        const bool complete = MHD_destroy_post_processor(pp_) == MHD_YES;
        pp_ = nullptr;
        if (!complete) return reply(ex, refused(400, "malformed multipart body"));
        if (files_ == 0) return reply(ex, refused(400, "file: missing"));
        if (a_->size == 0) return reply(ex, refused(400, "file: empty"));
        if (a_->filename.empty() || a_->filename.size() > 255) return reply(ex, refused(400, "file: needs a file name"));
        if (!md5Seen_) return reply(ex, refused(400, "md5: missing"));
        if (!IsMD5Hex(a_->claimedMD5)) return reply(ex, refused(400, "md5: not 32 lower-case hex digits"));
        a_->md5 = md5_.Hex();
        if (a_->md5 != a_->claimedMD5) return reply(ex, refused(400, "md5: does not match the file"));
        // Without a token an uploader name is optional, but a given one must be valid. An absent
        // one stays empty.
        if (token_) {
            // The account uploads, whatever the form says.
            a_->uploader = *account_;
        } else if (uploaderSeen_ && !IsValidUsername(a_->uploader)) {
            return reply(ex, refused(400, "uploader: 1 to 32 printable characters"));
        }

        Completion done = ex.Defer();
        // The Arrived moves into a shared_ptr owned by the job, so the temporary file and slot
        // live until the job ends. If Post refuses the job, the job is destroyed, which closes the
        // file and frees the slot.
        auto job = [&s = s_, done, a = std::shared_ptr<Arrived>(std::move(a_))](bool late) {
            Answer answer = late ? tooBusy() : store(s, *a);
            a->slot.reset();  // free before the client hears, so its next upload finds the slot
            done(std::move(answer));
            ListStoredArchives(s);  // when an earlier try found the workers' queue full
        };
        if (!s_.checkWork.Post(std::move(job))) done(tooBusy());
    }

private:
    // Read for listing first (what the game would not import is refused),
    // then stored, then listed: an archive stored already keeps its set.
    static Answer store(Api::Shared& s, const Arrived& a) {
        // The archive is read through the already-written descriptor. The cancel flag lets Stop
        // cut a long check short, and a cancelled check is answered as busy even if it returned.
        auto set = ReadSet(a.fd, a.md5, &s.cancelChecks);
        if (s.cancelChecks.load()) return tooBusy();
        if (!set) return refused(400, "file: not a beatmap archive the game imports (" + set.error().what() + ")");
        auto put = s.store.PutBeatmap({a.md5, a.filename, a.uploader, a.fd, a.size}, s.opts.maxStorage);
        if (!put) return storeFailed(put.error());
        // The counter is refreshed even when the outcome is NoRoom, so Open's early storage check
        // sees current usage.
        if (auto used = s.store.StoredBytes()) s.stored.store(*used);
        if (*put == PutOutcome::NoRoom) return refused(507, "the server's storage for archives is full");
        const bool added = *put == PutOutcome::Stored;
        if (added) Logf("stored archive {} ({} bytes)", a.md5, a.size);
        auto id = s.store.PutSet(*set);
        if (!id) return storeFailed(id.error());
        JsonWriter w(0);
        w.BeginObject().Field("ok", true).Key("id").Int(*id).Field("md5", a.md5).Field("stored", added).EndObject();
        // 201 means the archive bytes were stored now. 200 means an archive with this hash was
        // already stored and only its set was put.
        return ok(added ? 201 : 200, w.Take());
    }

    void fail(Exchange& ex, Answer a) {
        answered_ = true;
        reply(ex, std::move(a));
    }

    // Every answer frees the upload slot first: a client that hears it may
    // upload again at once.
    void reply(Exchange& ex, Answer a) {
        a_->slot.reset();
        ex.Reply(std::move(a));
    }

    // Called by libmicrohttpd for each chunk of each field. Returning MHD_NO stops parsing, and
    // OnData then answers with error_.
    static MHD_Result field(void* cls, MHD_ValueKind, const char* key, const char* filename, const char*, const char*,
                            const char* data, uint64_t off, size_t size) {
        auto* self = static_cast<UploadHandler*>(cls);
        return self->take(key ? key : "", filename, std::string_view(data ? data : "", size), off) ? MHD_YES : MHD_NO;
    }

    bool take(std::string_view key, const char* filename, std::string_view data, std::uint64_t off) {
        if (answered_) return true;  // the rest is read and dropped
        if (key == "file") {
            // Each part's value starts again at offset 0.
            if (off == 0 && (!fileOpen_ || a_->size > 0)) {
                if (++files_ > 1) return stop("file: more than one");
                fileOpen_ = true;
                a_->filename = filename ? filename : "";
            }
            // Checked before writing. With maxUpload 100, 90 bytes written and a 20-byte chunk,
            // the request gets 413 and no partial chunk reaches the file.
            if (a_->size + data.size() > s_.opts.maxUpload) {
                fail(*ex_, refused(413, "file too large"));
                return true;
            }
            // Whether it fits is decided once its hash is known (the same
            // archive again is no new storage).
            if (!write(data)) {
                fail(*ex_, tooBusy());
                return true;
            }
            a_->size += data.size();
            return true;
        }
        // A field's value may arrive in several chunks and is appended until its cap. The field
        // counts as seen even when it is too long.
        auto small = [&](std::string& into, bool& seen, std::size_t max) {
            seen = true;
            if (into.size() + data.size() > max) return stop(std::string(key) + ": too long");
            into.append(data);
            return true;
        };
        // 64 bytes leaves room for the 32-digit hash. Anything longer stops parsing.
        if (key == "md5") return small(a_->claimedMD5, md5Seen_, 64);
        if (key == "uploader") return small(a_->uploader, uploaderSeen_, 256);
        return true;  // other fields are ignored
    }

    bool stop(std::string why) {
        error_ = std::move(why);
        return false;
    }

    // Hashes the data before writing it, so the hash covers exactly what reaches the file. Short
    // writes are continued and EINTR is retried. A zero-byte write counts as failure.
    bool write(std::string_view data) {
        md5_.Add(data);
        while (!data.empty()) {
            ssize_t n = ::write(a_->fd, data.data(), data.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                Logf("upload: cannot write the temporary file: {}", ErrnoText(errno));
                return false;
            }
            data.remove_prefix(std::size_t(n));
        }
        return true;
    }

    Api::Shared& s_;
    std::optional<std::string> token_;
    // The account's name once its token is found; shared with the lookup,
    // which may finish after the request is gone (a stop).
    std::shared_ptr<std::string> account_ = std::make_shared<std::string>();
    std::unique_ptr<Arrived> a_ = std::make_unique<Arrived>();
    MHD_PostProcessor* pp_ = nullptr;
    MD5Stream md5_;
    // Set in OnData so that the parser callbacks, which receive only this handler, can reply.
    Exchange* ex_ = nullptr;
    int files_ = 0;
    bool fileOpen_ = false, md5Seen_ = false, uploaderSeen_ = false, answered_ = false;
    std::string error_;
};

}  // namespace

Api::Api(Store& store, ApiOptions opts) : s_(std::make_unique<Shared>(store, std::move(opts))) {
    // Called once at start-up, before any upload.
    ListStoredArchives(*s_);
}

Api::~Api() { Stop(); }

// cancelChecks is set first, so archive checks already running end quickly before the pools stop.
// Health::Stop returns early when called again, as happens when the destructor follows an explicit
// Stop.
void Api::Stop() {
    s_->cancelChecks.store(true);
    s_->health.Stop();
    s_->storeWork.Stop();
    s_->checkWork.Stop();
    s_->hashWork.Stop();
    s_->judgeWork.Stop();
}

// Returns null only after replying. Any handler returned will answer at OnEnd. HEAD is routed like
// GET. The score, account and set routes each set mine when the request is theirs, and a null
// handler from them is passed on as it is.
std::unique_ptr<Handler> Api::Open(Exchange& ex) {
    const std::string& m = ex.Method();
    const std::string& p = ex.Path();
    const bool get = m == "GET" || m == "HEAD";
    if (get && p == "/api/ping") return std::make_unique<PingHandler>(*s_);
    constexpr std::string_view kBoard = "/api/leaderboard/";
    if (get && p.starts_with(kBoard)) {
        // Any key, line breaks included, gets an answer about the key: 400 unless a hash.
        std::string md5 = p.substr(kBoard.size());
        if (!IsMD5Hex(md5)) {
            ex.Reply(refused(400, "the key is not 32 lower-case hex digits"));
            return nullptr;
        }
        return std::make_unique<LeaderboardHandler>(*s_, std::move(md5));
    }
    bool mine = false;
    if (auto h = OpenScoreRoute(*s_, ex, mine); mine) return h;
    if (auto h = OpenAccountRoute(*s_, ex, mine); mine) return h;
    if (auto h = OpenSetRoute(*s_, ex, mine); mine) return h;
    // The checks run from cheapest to dearest: declared length, token, storage, rate limit, then a
    // slot. A refused request therefore never takes a rate-limit token or a slot it would not use.
    if (m == "POST" && p == "/api/beatmaps/upload") {
        if (ex.ContentLength() && *ex.ContentLength() > s_->opts.maxUpload + kUploadFraming) {
            ex.Reply(refused(413, "file too large"));
            return nullptr;
        }
        // Uploads are an account's (or anyone's on a server with open
        // scores); a token that is not one of ours is refused either way.
        bool bad = false;
        auto token = RequestToken(ex, bad);
        if (bad || (!token && !s_->opts.openScores)) {
            ex.Reply(unauthorized("sign in to upload"));
            return nullptr;
        }
        if (s_->stored.load() >= s_->opts.maxStorage) {
            ex.Reply(refused(507, "the server's storage for archives is full"));
            return nullptr;
        }
        // A value here is the number of seconds to wait, and it is sent back as the retry delay.
        if (auto wait = s_->uploads.Take(ex.Address())) {
            ex.Reply(retryLater(429, "too many uploads from this address", *wait));
            return nullptr;
        }
        auto slot = UploadSlot::Take(*s_, ex.Address());
        if (!slot) {
            ex.Reply(retryLater(503, "too many uploads at once", 10));
            return nullptr;
        }
        auto h = std::make_unique<UploadHandler>(*s_, std::move(slot), std::move(token));
        // Begin may already have replied. The handler is returned either way, so the body is still
        // read to its end.
        h->Begin(ex);
        return h;
    }
    ex.Reply(refused(404, "Not Found"));
    return nullptr;
}

void Api::Finished(const Exchange& ex, int status, std::chrono::microseconds took) {
    // Method and path are escaped before logging. A status of 0 is written as "-".
    Logf("{} {} {} {}us", ex.Method().empty() ? "-" : LoggablePath(ex.Method()), LoggablePath(ex.Path()),
         status ? std::to_string(status) : std::string("-"), took.count());
}

}  // namespace qv::server
