/*
 * Downloads beatmap sets from the game server one at a time on a worker thread started by the
 * first Queue, and feeds each into the library through DropImporter::ImportPlaced. Each archive
 * streams into an unnamed O_TMPFILE in the library folder and is linked in under its file name
 * only once it is whole and synced. The worker reports each stage through the news_ inbox, which
 * the game thread folds into states_ in Adopt. While a download runs, its byte counts are
 * published through atomics. Sets that reach the library are posted to added_ for the game to
 * collect.
 */
#include "game/services/downloads.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "core/log.h"
#include "core/strings.h"
#include "game/services/drop_import.h"
#include "game/services/library_store.h"
#include "ui/notifications.h"

namespace qv::game::services {

namespace fs = std::filesystem;

namespace {

// Counts the ".osz" suffix as well, so the stem may use at most 116 bytes.
constexpr std::size_t kMaxFileNameBytes = 120;

// The archive being downloaded: an unnamed file in the library folder, so
// that nothing is left behind by a failure or a crash, linked in under its
// own name once whole.
class PartFile {
public:
    // O_TMPFILE on a directory gives a file with no name there, so closing the descriptor before
    // LinkAs discards the bytes. Open() reports whether this succeeded.
    explicit PartFile(const std::string& dir) : fd_(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0644)) {}
    ~PartFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    PartFile(const PartFile&) = delete;
    PartFile& operator=(const PartFile&) = delete;

    bool Open() const { return fd_ >= 0; }
    // Loops because write may take only part of the buffer, and retries after EINTR. A write of
    // zero bytes with no errno is recorded as ENOSPC, so Error() is nonzero after every failed
    // Write.
    bool Write(std::string_view bytes) {
        while (!bytes.empty()) {
            const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = n < 0 ? errno : ENOSPC;
                return false;
            }
            bytes.remove_prefix(std::size_t(n));
        }
        return true;
    }
    int Error() const { return error_; }
    // Flushed to the disk and given its name (which must not exist yet).
    Result<> LinkAs(const fs::path& path) {
        // Syncs first, so the name never points at bytes still only in the page cache. The
        // /proc/self/fd path with AT_SYMLINK_FOLLOW is how linkat gives a name to the unnamed
        // file. linkat fails if path already exists.
        if (::fsync(fd_) != 0) return Fail("sync: {}", ErrnoText(errno));
        const std::string self = fmt::format("/proc/self/fd/{}", fd_);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0)
            return Fail("{}: {}", path.filename().string(), ErrnoText(errno));
        return {};
    }

private:
    int fd_;
    int error_ = 0;
};

// Success toasts get 3000, every other kind 6000.
void toast(std::string_view text, ui::Kind kind) { ui::Toast(text, kind, kind == ui::Kind::Success ? 3000 : 6000); }

}  // namespace

// Example: set 42, artist "A/B", title "X" gives "42 A/B - X", which loses the slash and control
// bytes to become "42 AB - X", and the function returns "42 AB - X.osz".
std::string DownloadFileName(std::int64_t setID, std::string_view artist, std::string_view title) {
    std::string name = fmt::format("{} {} - {}", setID, artist, title);
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '/' || c == '\\') continue;
        out.push_back(c);
    }
    const std::size_t room = kMaxFileNameBytes - 4;  // ".osz"
    if (out.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;  // not inside a character
        out.resize(cut);
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    // The id leads, so the name never starts with a dot; Linux holds any other byte.
    return out + ".osz";
}

SetDownloads::SetDownloads(LibraryStore& store, std::string baseURL, std::atomic<bool>* flag,
                           beatmap::ArchiveLimits limits)
    : store_(store), server_(std::move(baseURL), flag), limits_(limits) {}

SetDownloads::~SetDownloads() {
    // Set before the thread is stopped, because this flag is also handed to DownloadSet.
    stopping_.store(true, std::memory_order_release);
    if (worker_.joinable()) {
        worker_.request_stop();
        wake_.notify_all();
        worker_.join();
    }
}

void SetDownloads::Queue(std::int64_t setID, std::string shown, std::string fileName) {
    // Any existing state other than Failed blocks a repeat. A failed set gets a fresh Queued state
    // and is fetched again.
    if (auto it = states_.find(setID); it != states_.end() && it->second.stage != DownloadStage::Failed) return;
    states_[setID] = DownloadState{};
    std::lock_guard lk(mu_);
    queue_.push_back(Job{setID, std::move(shown), std::move(fileName)});
    // The worker is started lazily, under mu_, so concurrent calls cannot start it twice.
    if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token st) { run(st); });
    wake_.notify_one();
}

void SetDownloads::Adopt() {
    for (auto& n : news_.Take()) {
        DownloadState& s = states_[n.setID];
        s.stage = n.stage;
        s.error = std::move(n.error);
        // Importing news carries the final byte count, so got and total both take it and the
        // progress shows as complete.
        if (n.stage == DownloadStage::Importing) s.got = s.total = n.got;
    }
    const std::int64_t current = current_.load(std::memory_order_acquire);
    if (current == 0) return;
    // Runs after the news is applied, so the Downloading state from runOne is already in place
    // before the live bytes are copied into it.
    if (auto it = states_.find(current); it != states_.end() && it->second.stage == DownloadStage::Downloading) {
        it->second.got = got_.load(std::memory_order_relaxed);
        it->second.total = total_.load(std::memory_order_relaxed);
    }
}

const DownloadState* SetDownloads::State(std::int64_t setID) const {
    auto it = states_.find(setID);
    return it == states_.end() ? nullptr : &it->second;
}

bool SetDownloads::Busy() const {
    std::lock_guard lk(mu_);
    return !queue_.empty() || inHand_ > 0;
}

void SetDownloads::run(std::stop_token stop) {
    std::unique_lock lk(mu_);
    for (;;) {
        // Returns false only when stop is requested while the queue is empty.
        if (!wake_.wait(lk, stop, [&] { return !queue_.empty(); })) return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        // inHand_ is raised under the same lock as the pop, so Busy never sees an empty queue with
        // no job counted.
        ++inHand_;
        lk.unlock();
        runOne(job, stop);
        lk.lock();
        --inHand_;
    }
}

void SetDownloads::runOne(const Job& job, std::stop_token stop) {
    auto fail = [&](std::string why) {
        Logf("[downloads] set {} not downloaded: {}", job.setID, why);
        toast(fmt::format("Could not download {}: {}", job.shown, why), ui::Kind::Error);
        news_.Post({job.setID, DownloadStage::Failed, std::move(why)});
    };
    got_.store(0, std::memory_order_relaxed);
    total_.store(0, std::memory_order_relaxed);
    // Written after got_ and total_ are reset, so Adopt never shows the previous download's bytes
    // against this set.
    current_.store(job.setID, std::memory_order_release);
    news_.Post({job.setID, DownloadStage::Downloading, {}});
    PartFile part(store_.Root());
    if (!part.Open()) {
        // current_ is cleared before each early return, so Adopt stops copying live bytes into a
        // set that has failed.
        current_.store(0, std::memory_order_release);
        return fail(fmt::format("cannot write in the beatmaps folder ({})", ErrnoText(errno)));
    }
    auto got = server_.DownloadSet(
        job.setID, [&](std::string_view bytes) { return !stop.stop_requested() && part.Write(bytes); },
        [&](std::uint64_t g, std::uint64_t t) {
            got_.store(g, std::memory_order_relaxed);
            total_.store(t, std::memory_order_relaxed);
        },
        &stopping_);
    current_.store(0, std::memory_order_release);
    // A stopped download posts nothing, and the unnamed file vanishes with part.
    if (stop.stop_requested()) return;
    if (!got) {
        // A set error from Write means the disk failed, not the transfer, so the message names the
        // disk.
        if (part.Error() != 0) return fail(fmt::format("the disk refused it ({})", ErrnoText(part.Error())));
        return fail(got.error().what());
    }
    news_.Post({job.setID, DownloadStage::Importing, {}, got_.load(std::memory_order_relaxed)});
    // The archive is placed with LinkAs, and keepFailed is false, so an archive that cannot be
    // unpacked is deleted rather than kept as .failed.
    auto out = DropImporter::ImportPlaced(
        store_, job.fileName, [&](const fs::path& archive) { return part.LinkAs(archive); }, limits_,
        {fmt::format("Downloaded {}.", job.shown), fmt::format("Could not download {}", job.shown), false});
    if (!out.error.empty()) {
        // The import said why in its toast; an archive that cannot be
        // unpacked is not kept: the next try fetches it again.
        Logf("[downloads] set {} not imported: {}", job.setID, out.error);
        news_.Post({job.setID, DownloadStage::Failed, std::move(out.error)});
        return;
    }
    news_.Post({job.setID, DownloadStage::Done, {}});
    // A set that was already in the library still reaches Done, but without a hand-in.
    if (out.added) added_.Post({job.setID});
}

}  // namespace qv::game::services
