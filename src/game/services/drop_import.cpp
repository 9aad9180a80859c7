/*
 * Imports beatmaps dropped on the window, either a .osz archive or a folder holding .osu files,
 * queued to a worker thread that the first Submit starts. Both paths fill a temporary whose name
 * begins with a dot and contains the pid. They move it into place under the store's import lock
 * only once it is complete. Archives then go through ImportPlaced, which SetDownloads also uses,
 * and ImportPlaced unpacks every archive in the folder. Each outcome is reported by toast, and
 * drops that added a set are posted to the inbox for TakeHandIns.
 */
#include "game/services/drop_import.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "assets/fonts.h"
#include "core/log.h"
#include "core/strings.h"
#include "game/services/library_store.h"
#include "ui/notifications.h"

namespace qv::game::services {

namespace fs = std::filesystem;

namespace {

// Success toasts get 3000, every other kind 6000.
void toast(std::string_view text, ui::Kind kind) { ui::Toast(text, kind, kind == ui::Kind::Success ? 3000 : 6000); }

// The name a path is shown and stored under: its last part, trailing
// slashes ignored.
std::string baseName(const std::string& path) {
    // For "/a/b/" lexically_normal keeps the trailing slash, so filename() is empty. The code then
    // steps to the parent "/a/b", and the function returns "b".
    fs::path p = fs::path(path).lexically_normal();
    if (p.filename().empty()) p = p.parent_path();
    return p.filename().string();
}

// Looks only at direct children, and ends with false on any iteration error.
bool holdsOsuFile(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        if (HasSuffixFold(it->path().filename().string(), ".osu") && it->is_regular_file(ec)) return true;
    return false;
}

// Copies the set folder from into to (which must not exist): folders and
// regular files only (links and devices are left out), within the limits an
// archive has.
Result<> copySet(const fs::path& from, const fs::path& to, const beatmap::ArchiveLimits& limits) {
    // If to already exists, create_directory returns false with no error code, which is reported
    // as "exists".
    std::error_code ec;
    if (!fs::create_directory(to, ec)) return Fail("create {}: {}", to.string(), ec ? ec.message() : "exists");
    std::uint64_t bytes = 0;
    std::int64_t entries = 0;
    fs::recursive_directory_iterator it(from, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Every entry counts toward the limit, including folders and skipped links.
        if (++entries > limits.entries) return Fail("{}: more than {} files", from.string(), limits.entries);
        const fs::path rel = it->path().lexically_relative(from);
        // symlink_status keeps links from being followed. Types other than folder and regular file
        // are skipped without error.
        const auto type = it->symlink_status(ec).type();
        if (ec) break;
        if (type == fs::file_type::directory) {
            fs::create_directory(to / rel, ec);
        } else if (type == fs::file_type::regular) {
            // Sizes are added before copying, so the byte limit stops the copy before the file
            // that would cross it. After a failure, to is left for the caller to remove.
            bytes += it->file_size(ec);
            if (ec) break;
            if (bytes > limits.bytes) return Fail("{}: more than {} bytes", from.string(), limits.bytes);
            fs::copy_file(it->path(), to / rel, ec);
        }
        if (ec) return Fail("copy {}: {}", it->path().string(), ec.message());
    }
    if (ec) return Fail("read {}: {}", from.string(), ec.message());
    return {};
}

bool importArchive(LibraryStore& store, const std::string& path, const std::string& name,
                   const beatmap::ArchiveLimits& limits) {
    // Copied under a name the import does not pick up, then renamed to its
    // own name once whole.
    const fs::path temp = fs::path(store.Root()) / fmt::format(".{}.drop-{}", name, ::getpid());
    std::error_code ec;
    // overwrite_existing replaces a leftover with the same name and pid.
    fs::copy_file(path, temp, fs::copy_options::overwrite_existing, ec);
    if (ec) {
        fs::remove(temp, ec);
        toast(fmt::format("Could not import {}: {}", name, ec.message()), ui::Kind::Error);
        return false;
    }
    const bool added = DropImporter::ImportPlaced(
        store, name,
        [&](const fs::path& archive) -> Result<> {
            if (::rename(temp.c_str(), archive.c_str()) != 0) return Fail("rename: {}", ErrnoText(errno));
            return {};
        },
        limits, {fmt::format("Imported {}.", name), fmt::format("Could not import {}", name)}).added;
    // After a successful rename, temp is already gone, and this call fails quietly into ec.
    fs::remove(temp, ec);  // still there only when it could not be placed
    return added;
}

}  // namespace

// place runs inside the lock, so the unpack that follows never sees a partly placed archive.
DropImporter::ImportResult DropImporter::ImportPlaced(LibraryStore& store, const std::string& name,
                                const std::function<Result<>(const fs::path&)>& place,
                                const beatmap::ArchiveLimits& limits, const ImportTexts& texts) {
    const fs::path archive = fs::path(store.Root()) / name;
    ImportResult out;
    auto listed = store.WithImportLock([&]() -> Result<> {
        if (auto placed = place(archive); !placed) return placed;
        // As at start-up: every archive lying in the folder is unpacked.
        return beatmap::ExtractAndUploadOSZInDir(
            store.Root(), "", "",
            [&](const beatmap::ArchiveOutcome& o) {
                // Other archives already in the folder are unpacked in the same pass. Their
                // failures only warn, but an archive of theirs that is extracted still sets added.
                const bool ours = fs::path(o.Archive) == archive;
                if (!o.Error.empty() && ours && !texts.keepFailed) {
                    std::error_code ec;
                    if (!o.FailedAs.empty()) fs::remove(o.FailedAs, ec);
                    toast(fmt::format("{}: {}", texts.failed, o.Error), ui::Kind::Error);
                    out.error = o.Error;
                } else if (!o.Error.empty()) {
                    toast(beatmap::FailedArchiveText(o), ours ? ui::Kind::Error : ui::Kind::Warn);
                    if (ours) out.error = o.Error;
                } else if (ours && !o.Extracted) {
                    toast(fmt::format("{} is already in the library.", name), ui::Kind::Info);
                } else if (ours) {
                    toast(texts.done, ui::Kind::Success);
                }
                out.added |= o.Extracted;
            },
            limits);
    });
    // This branch covers a failure from place or from the listing itself; no per-archive toast was
    // pushed for it.
    if (!listed) {
        out.error = listed.error().what();
        toast(fmt::format("{}: {}", texts.failed, out.error), ui::Kind::Error);
    }
    return out;
}

namespace {

bool importFolder(LibraryStore& store, const fs::path& from, const std::string& name,
                  const beatmap::ArchiveLimits& limits) {
    const fs::path root = store.Root(), target = root / name;
    std::error_code ec;
    // A folder that holds the library itself would be copied into itself.
    fs::path src = fs::weakly_canonical(from, ec), lib = fs::weakly_canonical(root, ec);
    // end == src.end() means src is a prefix of lib, so the library is src or lies inside it. An
    // example is src /home/u with library /home/u/beatmaps. If canonicalising failed, the check is
    // skipped.
    auto [end, _] = std::mismatch(src.begin(), src.end(), lib.begin(), lib.end());
    if (!ec && end == src.end()) {
        toast(fmt::format("Could not import {}: it holds the beatmaps folder", name), ui::Kind::Error);
        return false;
    }
    auto copied = store.WithImportLock([&]() -> Result<> {
        // Checked under the lock; symlink_status counts a dangling link at target as taken.
        if (fs::exists(fs::symlink_status(target, ec))) return Fail("already in the library");
        // Filled under the name unfinished imports have, so discovery skips
        // it and a later import clears it away if this process dies.
        const fs::path temp = root / fmt::format(".{}.import-{}", name, ::getpid());
        // Clears a leftover from an earlier attempt with the same pid.
        fs::remove_all(temp, ec);
        auto r = copySet(from, temp, limits);
        // RENAME_NOREPLACE fails rather than overwrite a set that appears at target.
        if (r && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0)
            r = Fail("rename into place: {}", ErrnoText(errno));
        if (!r) fs::remove_all(temp, ec);
        return r;
    });
    if (!copied) {
        Logf("dropped folder {} not imported: {}", from.string(), copied.error().what());
        // The "already in the library" text from inside the lock is matched here to choose an Info
        // toast.
        const bool there = copied.error().what() == "already in the library";
        toast(there ? fmt::format("{} is already in the library.", name)
                    : fmt::format("Could not import {}: {}", name, copied.error().what()),
              there ? ui::Kind::Info : ui::Kind::Error);
        return false;
    }
    toast(fmt::format("Imported {}.", name), ui::Kind::Success);
    return true;
}

}  // namespace

bool DropImporter::ImportOne(LibraryStore& store, const std::string& dropped, const beatmap::ArchiveLimits& limits) {
    std::string path = dropped;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    const std::string name = baseName(path);
    std::error_code ec;
    const auto type = fs::status(path, ec).type();
    // fs::status follows links. Names that start with a dot, or are empty, fall through to the
    // refusal toast.
    if (!name.empty() && name[0] != '.') {
        if (type == fs::file_type::regular && HasSuffixFold(name, ".osz"))
            return importArchive(store, path, name, limits);
        if (type == fs::file_type::directory && holdsOsuFile(path)) return importFolder(store, path, name, limits);
    }
    toast(fmt::format("Cannot import {}: drop a .osz archive or a folder with .osu files.", name.empty() ? path : name),
          ui::Kind::Warn);
    return false;
}

DropImporter::DropImporter(LibraryStore& store, beatmap::ArchiveLimits limits) : store_(store), limits_(limits) {}

DropImporter::~DropImporter() {
    if (worker_.joinable()) {
        worker_.request_stop();
        wake_.notify_all();
        worker_.join();
    }
}

void DropImporter::Submit(std::string path) {
    std::lock_guard lk(mu_);
    queue_.push_back(std::move(path));
    // The worker is started lazily, under mu_, so concurrent calls cannot start it twice.
    if (!worker_.joinable()) worker_ = std::jthread([this](std::stop_token st) { run(st); });
    wake_.notify_one();
}

bool DropImporter::Busy() const {
    std::lock_guard lk(mu_);
    return !queue_.empty() || inHand_ > 0;
}

void DropImporter::run(std::stop_token stop) {
    std::unique_lock lk(mu_);
    for (;;) {
        // Returns false only when stop is requested while the queue is empty.
        if (!wake_.wait(lk, stop, [&] { return !queue_.empty(); })) return;
        std::string path = std::move(queue_.front());
        queue_.pop_front();
        ++inHand_;
        lk.unlock();
        const std::string name = baseName(path);
        // The hand-in carries the same name the toasts used.
        if (ImportOne(store_, path, limits_)) inbox_.Post(DropImported{name});
        lk.lock();
        --inHand_;
    }
}

}  // namespace qv::game::services
