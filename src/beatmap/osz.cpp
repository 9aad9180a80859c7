/*
 * Unpacks beatmap-set ZIP archives found in a folder, optionally uploading each to the game server
 * first, and reads archives open on a descriptor without writing anything.
 * ExtractAndUploadOSZInDir lists the folder, removes import folders left by dead processes, and
 * hands each archive to importArchive, which unpacks it with extractZip into a pid-tagged hidden
 * folder and renames that folder into place before the archive is unlinked. CheckOSZ, ReadOSZSet
 * and ReadOSZFile open the descriptor through openAt and resolve each entry name under a virtual
 * "/set/" root with CleanPath. Across the readers and extractZip, every decompressed chunk is
 * charged against one byte budget for the whole archive, and a cancel flag, where given, is polled
 * before each chunk.
 */
#include "beatmap/osz.h"
#include "beatmap/osz_pack.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include "beatmap/text.h"
#include "core/atomic_file.h"
#include "core/log.h"
#include "core/md5.h"
#include "core/strings.h"
#include "net/multipart.h"

namespace qv::beatmap {
namespace {

namespace fs = std::filesystem;

// Creates path and any missing parents, deepest last. For "a/b/c" with only "a" present: stat of
// "a/b/c" fails, the call recurses to "a/b", which recurses to "a" (a folder, so it returns), then
// makes "a/b" and finally "a/b/c". stat follows links, so a link to a folder counts as one. EEXIST
// is tolerated in case the folder appears between stat and mkdir.
Result<> mkdirAll(const std::string& path, mode_t mode) {
    if (path.empty()) return {};
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return Fail("mkdir {}: not a directory", path);
    }
    auto slash = path.find_last_of('/');
    if (slash != std::string::npos && slash > 0) {
        auto r = mkdirAll(path.substr(0, slash), mode);
        if (!r) return r;
    }
    if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return Fail("mkdir {}: {}", path, ErrnoText(errno));
    return {};
}

// Turns the integer code that zip_open reports into libzip's message text.
std::string zipErrorText(int code) {
    zip_error_t e;
    zip_error_init_with_code(&e, code);
    std::string s = zip_error_strerror(&e);
    zip_error_fini(&e);
    return s;
}

// Owns an open archive for the length of one call, so that every early return releases it.
struct Archive {
    zip_t* z = nullptr;
    ~Archive() {
        if (z) zip_discard(z);  // read-only: nothing to write back
    }
};

// The archive open at fd (read from its start through a descriptor of its
// own, so the caller's offset is not moved). The caller discards it.
Result<zip_t*> openAt(int fd) {
    // fdopen and the later fclose then act on this copy, so the caller's descriptor stays open
    // whatever happens here.
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return Fail("read archive: {}", ErrnoText(errno));
    FILE* fp = ::fdopen(own, "rb");
    if (!fp) {
        ::close(own);
        return Fail("read archive: {}", ErrnoText(errno));
    }
    zip_error_t zerr;
    zip_error_init(&zerr);
    // Start 0 and length -1 read the file to its end. On success the source takes over fp; on
    // failure fp is closed here instead.
    zip_source_t* src = zip_source_filep_create(fp, 0, -1, &zerr);
    if (!src) {
        ::fclose(fp);
        zip_error_fini(&zerr);
        return Fail("read archive: cannot read it");
    }
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &zerr);
    // zip_open_from_source keeps the source only when it succeeds, so here it is freed by hand.
    if (!z) {
        zip_source_free(src);
        std::string why = zip_error_strerror(&zerr);
        zip_error_fini(&zerr);
        return Fail("not a ZIP archive: {}", why);
    }
    zip_error_fini(&zerr);
    return z;
}

// The archive's entries, refused before any is read when there are more
// than the limits allow or their stated sizes add up to more.
Result<zip_int64_t> entryCount(zip_t* z, const ArchiveLimits& limits) {
    // The entry count is refused before any entry is looked at. Entries whose stat fails, or that
    // state no size, add nothing here; they are still bounded later by the budget charged on the
    // bytes actually read.
    const zip_int64_t count = zip_get_num_entries(z, 0);
    if (count > limits.entries) return Fail("more than {} entries", limits.entries);
    std::uint64_t stated = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(z, zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) stated += st.size;
        if (stated > limits.bytes) return Fail("unpacks to more than {} bytes", limits.bytes);
    }
    return count;
}

// Closes the descriptor it holds unless fd was reset to -1 first.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// Closes the open entry when a read loop leaves, on error or at its end.
struct EntryFile {
    zip_file_t* f = nullptr;
    ~EntryFile() {
        if (f) zip_fclose(f);
    }
};

// The entry's permission bits as the archiver recorded them. Only the
// rwx bits are honoured (no set-id or sticky bits from a download), and the
// owner can always read and write what was unpacked (and enter folders), so
// a read-only folder in an archive cannot stop its own files being written.
mode_t entryMode(zip_t* z, zip_uint64_t i, bool dir) {
    // Unix attributes keep the mode in the high 16 bits. For example, a Unix file stored as
    // 0100444 gives 0444 | 0600 = 0644, a DOS file with the read-only bit gives 0666 & ~0222 =
    // 0444 | 0600 = 0644, and a folder stored as 0555 gives 0755. The process umask still applies
    // when the file or folder is created.
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    mode_t perm = dir ? 0777 : 0666;
    if (zip_file_get_external_attributes(z, i, 0, &opsys, &attr) == 0) {
        if (opsys == ZIP_OPSYS_UNIX || opsys == ZIP_OPSYS_MACINTOSH) {
            perm = (attr >> 16) & 0777;
        } else if (opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS || opsys == ZIP_OPSYS_VFAT) {
            if (attr & 0x01) perm &= ~mode_t(0222);  // MS-DOS read-only
        }
    }
    return perm | (dir ? 0700 : 0600);
}

// A trailing slash decides first. Otherwise the host's attributes decide: the file-type bits for
// Unix hosts and the DOS directory bit 0x10 for DOS-family hosts. An entry with unreadable
// attributes, or from any other host, is taken as a file.
bool entryIsDir(zip_t* z, zip_uint64_t i, std::string_view name) {
    if (name.ends_with('/')) return true;
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(z, i, 0, &opsys, &attr) != 0) return false;
    if (opsys == ZIP_OPSYS_UNIX || opsys == ZIP_OPSYS_MACINTOSH) return S_ISDIR((attr >> 16) & 0170000);
    if (opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_WINDOWS_NTFS || opsys == ZIP_OPSYS_VFAT) return (attr & 0x10) != 0;
    return false;
}

// budget: bytes the archive may still unpack to; spent as they are written,
// whatever sizes the archive's directory claims.
Result<> writeEntry(zip_t* z, zip_uint64_t i, const std::string& dest, mode_t mode, std::uint64_t& budget,
                   std::uint64_t limit) {
    // Missing parent folders get 0755, not the entry's mode. A directory entry that comes later
    // for one of them finds it existing, and mkdirAll leaves its mode as it is.
    auto slash = dest.find_last_of('/');
    if (slash != std::string::npos) {
        auto r = mkdirAll(dest.substr(0, slash), 0755);
        if (!r) return r;
    }
    EntryFile in{zip_fopen_index(z, i, 0)};
    if (!in.f) return Fail("open entry {}: {}", dest, zip_strerror(z));
    // O_TRUNC means that a later entry with the same name replaces the earlier one's content.
    Fd out{::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode)};
    if (out.fd < 0) return Fail("create {}: {}", dest, ErrnoText(errno));
    std::vector<char> buf(64 * 1024);
    for (;;) {
        zip_int64_t n = zip_fread(in.f, buf.data(), buf.size());
        if (n < 0) return Fail("read entry {}: {}", dest, zip_file_strerror(in.f));
        if (n == 0) break;
        // The chunk is refused before any of it is written. With 10 bytes of budget left, a
        // 65536-byte chunk fails with nothing of it on disk.
        if (static_cast<std::uint64_t>(n) > budget) return Fail("unpack {}: more than {} bytes", dest, limit);
        budget -= static_cast<std::uint64_t>(n);
        const char* p = buf.data();
        std::size_t left = static_cast<std::size_t>(n);
        // write may take fewer bytes than asked, so the loop advances by what was taken, and it
        // retries on EINTR.
        while (left > 0) {
            ssize_t w = ::write(out.fd, p, left);
            if (w < 0) {
                if (errno == EINTR) continue;
                return Fail("write {}: {}", dest, ErrnoText(errno));
            }
            p += w;
            left -= static_cast<std::size_t>(w);
        }
    }
    // The descriptor is closed here so that an error from close is reported. It is reset first so
    // that the destructor does not close it a second time.
    int fd = out.fd;
    out.fd = -1;
    if (::close(fd) != 0) return Fail("close {}: {}", dest, ErrnoText(errno));
    return {};
}

}  // namespace

// The 300-character cut counts output characters, so each escaped byte takes four. A 0x1b byte
// shows as "\x1b".
std::string httpError::Message() const {
    // The body is the server's text: shown cut short, its control
    // characters (terminal escapes among them) as \xNN.
    std::string shown;
    for (unsigned char c : Body) {
        if (shown.size() >= 300) {
            shown += "...";
            break;
        }
        if (c < 0x20 || c == 0x7f) shown += fmt::format("\\x{:02x}", c);
        else shown.push_back(char(c));
    }
    return fmt::format("http {}: {}", net::StatusText(Code), shown);
}

// A ".." pops the previous part unless that part is itself "..", so "../.." stays "../..". A
// rooted path drops a ".." it cannot pop, so "/set/../etc" becomes "/etc". Empty parts and "."
// parts vanish.
std::string CleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path.front() == '/';
    std::vector<std::string_view> parts;
    for (auto part : Split(path, '/')) {
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!rooted) parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string out = rooted ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += '/';
        out += parts[i];
    }
    if (out.empty()) out = ".";
    return out;
}

// The target folder is created even when every entry is skipped. Skipped entries still count
// toward both limits.
Result<> extractZip(const std::string& archive, const std::string& target, const ArchiveLimits& limits) {
    int err = 0;
    Archive a{zip_open(archive.c_str(), ZIP_RDONLY, &err)};
    if (!a.z) return Fail("open archive {}: {}", archive, zipErrorText(err));
    if (auto r = mkdirAll(target, 0755); !r) return r;

    const std::string root = CleanPath(target);
    // The trailing slash stops a sibling from passing the prefix test. With target "sets/x", the
    // entry "../x2/a" cleans to "sets/x2/a", which does not start with "sets/x/".
    const std::string inside = root == "/" ? root : root + "/";
    const zip_int64_t count = zip_get_num_entries(a.z, 0);
    if (count > limits.entries) return Fail("open archive {}: more than {} entries", archive, limits.entries);
    // The sizes the archive states are checked first, so an honest archive
    // that is too large fails before anything is written.
    std::uint64_t stated = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        if (zip_stat_index(a.z, zip_uint64_t(i), 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE)) stated += st.size;
        if (stated > limits.bytes) return Fail("open archive {}: unpacks to more than {} bytes", archive, limits.bytes);
    }
    std::uint64_t budget = limits.bytes;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto idx = static_cast<zip_uint64_t>(i);
        // Names as stored: no code-page guessing, as another unzip would.
        const char* raw = zip_get_name(a.z, idx, ZIP_FL_ENC_RAW);
        if (!raw) return Fail("read archive {}: {}", archive, zip_strerror(a.z));
        std::string_view name(raw);
        // Joining before cleaning lets any ".." in the entry name climb past target, which the
        // test below then catches.
        const std::string dest = CleanPath(target + "/" + std::string(name));
        // Only paths strictly below the target: no "..", no target itself.
        if (!dest.starts_with(inside) || dest.size() == inside.size()) continue;

        // Directory entries are made with the entry's own mode. File entries go through
        // writeEntry, which draws from the same budget across all entries.
        const bool dir = entryIsDir(a.z, idx, name);
        const mode_t mode = entryMode(a.z, idx, dir);
        if (dir) {
            if (auto r = mkdirAll(dest, mode); !r) return r;
            continue;
        }
        if (auto r = writeEntry(a.z, idx, dest, mode, budget, limits.bytes); !r) return r;
    }
    return {};
}

// Every non-directory entry that would land under the set folder is read to its end and thrown
// away. Only its size is charged and only its name is inspected.
Result<ArchiveSummary> CheckOSZ(int fd, const ArchiveLimits& limits, const std::atomic<bool>* cancel) {
    auto opened = openAt(fd);
    if (!opened) return Fail(opened.error());
    Archive a{*opened};
    // The same rules as extractZip, for a set folder that does not exist.
    const std::string inside = "/set/";
    auto counted = entryCount(a.z, limits);
    if (!counted) return Fail(counted.error());
    const zip_int64_t count = *counted;
    ArchiveSummary sum;
    sum.Entries = count;
    std::uint64_t budget = limits.bytes;
    std::vector<char> buf(64 * 1024);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto idx = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(a.z, idx, ZIP_FL_ENC_RAW);
        if (!raw) return Fail("read archive: {}", zip_strerror(a.z));
        std::string_view name(raw);
        // "/set/" is only a virtual root used to run extractZip's containment test; nothing is
        // created there.
        const std::string dest = CleanPath("/set/" + std::string(name));
        if (!dest.starts_with(inside) || dest.size() == inside.size()) continue;
        if (entryIsDir(a.z, idx, name)) continue;
        EntryFile in{zip_fopen_index(a.z, idx, 0)};
        if (!in.f) return Fail("open entry {}: {}", name, zip_strerror(a.z));
        for (;;) {
            // The flag is read before each chunk. A relaxed load is enough because nothing else is
            // read through it.
            if (cancel && cancel->load(std::memory_order_relaxed)) return Fail("check archive: given up");
            zip_int64_t n = zip_fread(in.f, buf.data(), buf.size());
            if (n < 0) return Fail("read entry {}: {}", name, zip_file_strerror(in.f));
            if (n == 0) break;
            if (static_cast<std::uint64_t>(n) > budget) return Fail("unpacks to more than {} bytes", limits.bytes);
            budget -= static_cast<std::uint64_t>(n);
        }
        const std::string_view rel = std::string_view(dest).substr(inside.size());
        const auto dot = rel.rfind('.');
        // Only entries directly in the set folder with exactly ".osu" at the end are counted, so
        // "a/b.osu" and "b.OSU" are not. Two entries with the same name are each counted.
        if (rel.find('/') == std::string_view::npos && dot != std::string_view::npos && rel.substr(dot) == ".osu")
            ++sum.Difficulties;
    }
    // What was spent from the budget equals the total bytes decompressed.
    sum.Bytes = limits.bytes - budget;
    return sum;
}

net::ClientOptions UploadClientOptions() {
    net::ClientOptions o;
    o.Timeout = std::chrono::seconds(30);
    // The server answers with a line of JSON.
    o.MaxResponseBytes = 64u << 10;
    return o;
}

// Each call builds its own client with the upload settings.
Result<std::string> UploadOSZ(const std::string& archive, const std::string& serverURL, const std::string& uploader) {
    net::Client client(UploadClientOptions());
    return UploadOSZ(archive, serverURL, uploader, client);
}

Result<std::string> UploadOSZ(const std::string& archive, const std::string& serverURL, const std::string& uploader,
                              const net::Client& client) {
    std::string md5;
    auto req = UploadOSZRequest(archive, serverURL, uploader, &md5);
    if (!req) return Fail(req.error());
    auto resp = client.Do(*req);
    if (!resp) return Fail(resp.error());
    // A non-2xx status becomes an error carrying the server's body as httpError::Message shows it.
    // The body can be moved because resp is not used afterwards.
    if (!resp->OK()) return Fail(Error(httpError{resp->Status, std::move(resp->Body)}.Message()));
    // The digest is returned only after a 2xx answer.
    return md5;
}

namespace {

constexpr std::string_view kImportTag = ".import-";

// For the set "Foo" in process 1234 this gives ".Foo.import-1234". The leading dot is one of the
// things IsImportTempName requires.
std::string importTempName(const std::string& name) { return fmt::format(".{}{}{}", name, kImportTag, ::getpid()); }

// The pid in an import folder's name, or 0.
pid_t importTempPid(std::string_view name) {
    // rfind takes the last tag, so a set name that itself contains ".import-" still parses. At
    // most nine digits keeps pid * 10 + digit within a 32-bit pid_t. ".a.import-12x" yields 0.
    auto at = name.rfind(kImportTag);
    if (at == std::string_view::npos) return 0;
    auto digits = name.substr(at + kImportTag.size());
    if (digits.empty() || digits.size() > 9) return 0;
    pid_t pid = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

// Import folders left by a process that is gone (or by this one: imports of
// one folder never overlap) hold half an archive: removed.
void removeStaleImports(const std::string& dir, const std::vector<std::string>& names) {
    for (const auto& name : names) {
        pid_t pid = importTempPid(name);
        if (pid <= 0) continue;
        // kill with signal 0 only probes: success or EPERM means a process with that pid exists,
        // and its folder is kept. Only ESRCH, or this process's own pid, lets the folder go. A
        // folder whose pid now belongs to some other live process stays until that process ends.
        if (pid != ::getpid() && (::kill(pid, 0) == 0 || errno != ESRCH)) continue;
        std::error_code ec;
        // A failed removal is logged, and the other folders are still tried.
        fs::remove_all(fs::path(dir) / name, ec);
        if (ec) Logf("could not remove unfinished import {}: {}", (fs::path(dir) / name).string(), ec.message());
    }
}

// Unpacks into a temporary folder beside target and renames it into place.
Result<> importArchive(const std::string& dir, const ArchiveOutcome& out, const ArchiveLimits& limits) {
    // The temporary folder sits in dir itself, beside the target, so the final step is a rename
    // within one folder. Target "dir/Foo" gives "dir/.Foo.import-1234".
    const std::string temp = (fs::path(dir) / importTempName(fs::path(out.Target).filename().string())).string();
    std::error_code ec;
    // Clears anything this same process left under this name earlier.
    fs::remove_all(temp, ec);
    auto r = extractZip(out.Archive, temp, limits);
    // RENAME_NOREPLACE makes the rename fail with EEXIST rather than replace a target that
    // appeared meanwhile.
    if (r && ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, out.Target.c_str(), RENAME_NOREPLACE) != 0) {
        r = Fail("rename {} to {}: {}", temp, out.Target, ErrnoText(errno));
    }
    // Unpacking and renaming both fail the same way: the partial folder is removed and only the
    // archive remains.
    if (!r) fs::remove_all(temp, ec);
    return r;
}

}  // namespace

// A name counts only with a leading dot and a positive pid after the last ".import-".
bool IsImportTempName(std::string_view name) { return name.starts_with('.') && importTempPid(name) > 0; }

std::string FailedArchiveText(const ArchiveOutcome& o) {
    // When the rename to ".failed" did not happen, FailedAs is empty, and the archive's own name
    // is shown instead.
    return fmt::format("Could not import {}; kept it as {}", fs::path(o.Archive).filename().string(),
                       fs::path(o.FailedAs.empty() ? o.Archive : o.FailedAs).filename().string());
}

Result<> ExtractAndUploadOSZInDir(const std::string& dir, const std::string& serverURL, const std::string& uploader,
                                  const ArchiveObserver& onArchive, const ArchiveLimits& limits) {
    std::vector<std::string> names, temps;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return Fail("read dir {}: {}", dir, ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::string name = it->path().filename().string();
        // symlink_status does not follow links, so only real folders are considered as import
        // folders. A folder named "*.osz" is never taken as an archive.
        auto linkType = it->symlink_status(ec).type();
        if (ec) return Fail("read dir {}: {}", dir, ec.message());
        if (linkType == fs::file_type::directory) {
            if (IsImportTempName(name)) temps.push_back(name);
            continue;
        }
        if (!HasSuffixFold(name, ".osz")) continue;
        // Only regular files (a link to one too): a FIFO would block the read.
        if (it->status(ec).type() != fs::file_type::regular) {
            ec.clear();
            continue;
        }
        names.push_back(std::move(name));
    }
    // An error from increment ends the loop as the end iterator and is caught here.
    if (ec) return Fail("read dir {}: {}", dir, ec.message());
    std::sort(names.begin(), names.end());
    // Stale import folders are removed before any import begins.
    removeStaleImports(dir, temps);

    for (const auto& name : names) {
        ArchiveOutcome out;
        out.Archive = (fs::path(dir) / name).string();
        // Drops the last four characters, the ".osz" in whatever case: "Foo.OSZ" gives "Foo".
        out.Target = out.Archive.substr(0, out.Archive.size() - 4);
        // The upload comes before unpacking. Its result is only recorded and never stops the
        // import.
        if (!serverURL.empty()) {
            auto up = UploadOSZ(out.Archive, serverURL, uploader);
            if (up) {
                out.UploadHash = *up;
            } else {
                out.UploadError = up.error().what();
                Logf("upload failed, continuing locally: {}", up.error().what());
            }
        }
        struct stat st;
        // Unpacking happens only when stat reports that the target is missing. A target that
        // already exists leaves Extracted false, and the archive is still unlinked below.
        if (::stat(out.Target.c_str(), &st) != 0 && errno == ENOENT) {
            if (auto r = importArchive(dir, out, limits); !r) {
                // Kept under a name the next import does not pick up.
                out.Error = r.error().what();
                // With the ".failed" suffix the name no longer ends in ".osz", so later listings
                // pass it by.
                out.FailedAs = out.Archive + ".failed";
                if (::rename(out.Archive.c_str(), out.FailedAs.c_str()) != 0) out.FailedAs.clear();
                Logf("OSZ extract error: {} (kept as {})", out.Error, out.FailedAs.empty() ? out.Archive : out.FailedAs);
                if (onArchive) onArchive(out);
                continue;
            }
            out.Extracted = true;
        }
        // Deleted records whether the unlink succeeded; a failed unlink is not logged here.
        out.Deleted = ::unlink(out.Archive.c_str()) == 0;
        if (onArchive) onArchive(out);
    }
    return {};
}

}  // namespace qv::beatmap

// Reading a set for the game server: what the archive holds, without
// unpacking it.
namespace qv::beatmap {
namespace {

// An entry's name as an error message shows it: printable ASCII, cut short.
std::string shownName(std::string_view name) {
    // Unlike httpError::Message, bytes of 0x7f and above are escaped as well. The 80-character cut
    // counts output characters.
    std::string out;
    for (unsigned char c : name) {
        if (out.size() >= 80) return out + "...";
        if (c < 0x20 || c >= 0x7f) out += fmt::format("\\x{:02x}", c);
        else out.push_back(char(c));
    }
    return out;
}

constexpr std::string_view kSetRoot = "/set";
constexpr std::string_view kInSet = "/set/";

}  // namespace

// Unlike CheckOSZ, an entry that would leave the set folder fails the whole read instead of being
// skipped. "../x" cleans to "/x", and "a/../../x" cleans to "/x" too, so both fail.
Result<SetFiles> ReadOSZSet(int fd, const SetTextLimits& text, const ArchiveLimits& limits,
                            const std::atomic<bool>* cancel) {
    auto opened = openAt(fd);
    if (!opened) return Fail(opened.error());
    Archive a{*opened};
    auto counted = entryCount(a.z, limits);
    if (!counted) return Fail(counted.error());
    const zip_int64_t count = *counted;
    SetFiles out;
    out.Summary.Entries = count;
    std::uint64_t budget = limits.bytes, textKept = 0;
    std::vector<char> buf(64 * 1024);
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto idx = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(a.z, idx, ZIP_FL_ENC_RAW);
        if (!raw) return Fail("read archive: {}", zip_strerror(a.z));
        const std::string_view name(raw);
        const std::string dest = CleanPath(std::string(kInSet) + std::string(name));
        // Names such as "." or "a/.." clean to the set folder itself and are passed over, as
        // extractZip passes them over.
        if (dest == kSetRoot) continue;
        if (!dest.starts_with(kInSet)) return Fail("entry {} leads out of the set folder", shownName(name));
        if (entryIsDir(a.z, idx, name)) continue;
        const std::string_view rel = std::string_view(dest).substr(kInSet.size());
        const auto dot = rel.rfind('.');
        const bool difficulty =
            rel.find('/') == std::string_view::npos && dot != std::string_view::npos && rel.substr(dot) == ".osu";
        SetDifficulty d;
        MD5Stream md5;
        bool keep = difficulty;
        EntryFile in{zip_fopen_index(a.z, idx, 0)};
        if (!in.f) return Fail("open entry {}: {}", shownName(name), zip_strerror(a.z));
        for (;;) {
            if (cancel && cancel->load(std::memory_order_relaxed)) return Fail("read archive: given up");
            const zip_int64_t n = zip_fread(in.f, buf.data(), buf.size());
            if (n < 0) return Fail("read entry {}: {}", shownName(name), zip_file_strerror(in.f));
            if (n == 0) break;
            if (static_cast<std::uint64_t>(n) > budget) return Fail("unpacks to more than {} bytes", limits.bytes);
            budget -= static_cast<std::uint64_t>(n);
            // Other entries are only charged against the budget. Every byte of a difficulty is
            // hashed even after its text is dropped, so MD5 always covers the whole file.
            if (!difficulty) continue;
            md5.Add(buf.data(), std::size_t(n));
            // Once either bound would be passed, the text gathered so far is released and keeping
            // stops for this file. With perFile at 4 MiB and 64 KiB chunks, a 5 MiB file has 4 MiB
            // kept after 64 chunks; the 65th chunk would pass the bound, so the text goes and
            // Whole ends false. A file of exactly 4 MiB is kept.
            if (keep && (d.Text.size() + std::size_t(n) > text.perFile || textKept + std::size_t(n) > text.all)) {
                // The dropped bytes are handed back to the shared total, so all only bounds texts
                // that are still kept.
                textKept -= d.Text.size();
                d.Text = std::string();
                keep = false;
            }
            if (keep) {
                d.Text.append(buf.data(), std::size_t(n));
                textKept += std::size_t(n);
            }
        }
        if (!difficulty) continue;
        // The count grows for every difficulty entry, including one that replaces an earlier entry
        // of the same name.
        ++out.Summary.Difficulties;
        d.Name = std::string(rel);
        d.MD5 = md5.Hex();
        d.Whole = keep;
        // A later entry of the same name is what unpacking leaves.
        auto same = std::find_if(out.Difficulties.begin(), out.Difficulties.end(),
                                 [&](const SetDifficulty& o) { return o.Name == d.Name; });
        if (same != out.Difficulties.end()) {
            // The earlier text leaves the total because it is replaced. The later file's text was
            // already charged while it was read.
            textKept -= same->Text.size();
            *same = std::move(d);
        } else {
            out.Difficulties.push_back(std::move(d));
        }
    }
    out.Summary.Bytes = limits.bytes - budget;
    // Ordered by std::string comparison, byte by byte.
    std::sort(out.Difficulties.begin(), out.Difficulties.end(),
              [](const SetDifficulty& x, const SetDifficulty& y) { return x.Name < y.Name; });
    return out;
}

Result<std::optional<std::string>> ReadOSZFile(int fd, std::string_view name, std::uint64_t maxBytes,
                                               const std::atomic<bool>* cancel) {
    // The name is checked before the archive is opened. "" cleans to "/set" and "../x" cleans to
    // "/x"; neither starts with "/set/", so both give nothing. "a/../b.osu" matches "/set/b.osu".
    const std::string want = CleanPath(std::string(kInSet) + std::string(name));
    if (!want.starts_with(kInSet)) return std::optional<std::string>();
    auto opened = openAt(fd);
    if (!opened) return Fail(opened.error());
    Archive a{*opened};
    // Neither the entry limit nor the total-size limit applies here; only maxBytes on the chosen
    // entry does.
    const zip_int64_t count = zip_get_num_entries(a.z, 0);
    // The last entry of that name is what unpacking leaves.
    std::optional<zip_uint64_t> found;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto idx = static_cast<zip_uint64_t>(i);
        const char* raw = zip_get_name(a.z, idx, ZIP_FL_ENC_RAW);
        if (!raw) return Fail("read archive: {}", zip_strerror(a.z));
        if (CleanPath(std::string(kInSet) + raw) == want && !entryIsDir(a.z, idx, raw)) found = idx;
    }
    if (!found) return std::optional<std::string>();
    zip_stat_t st;
    // The stated size refuses an oversized entry before anything is decompressed. When stat fails
    // or states no size, the read loop's bound still applies.
    if (zip_stat_index(a.z, *found, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE) && st.size > maxBytes)
        return Fail("{}: larger than {} bytes", shownName(name), maxBytes);
    EntryFile in{zip_fopen_index(a.z, *found, 0)};
    if (!in.f) return Fail("open entry {}: {}", shownName(name), zip_strerror(a.z));
    std::string out;
    std::vector<char> buf(64 * 1024);
    for (;;) {
        if (cancel && cancel->load(std::memory_order_relaxed)) return Fail("read archive: given up");
        const zip_int64_t n = zip_fread(in.f, buf.data(), buf.size());
        if (n < 0) return Fail("read entry {}: {}", shownName(name), zip_file_strerror(in.f));
        if (n == 0) break;
        // Whatever size the directory states.
        if (out.size() + std::size_t(n) > maxBytes) return Fail("{}: larger than {} bytes", shownName(name), maxBytes);
        out.append(buf.data(), std::size_t(n));
    }
    return std::optional<std::string>(std::move(out));
}

// Lines are trimmed, and blank lines and "//" lines are passed over. Any bracketed line switches
// sections, and only [Metadata] turns matching on.
std::string ReadOSUTags(std::string_view data) {
    std::string tags;
    bool inMetadata = false;
    text::ForEachLine(data, [&](std::string_view raw) {
        const std::string_view line = text::TrimSpace(raw);
        if (line.empty() || line.starts_with("//")) return;
        if (line.starts_with('[') && line.ends_with(']')) {
            inMetadata = line == "[Metadata]";
            return;
        }
        if (!inMetadata) return;
        const auto colon = line.find(':');
        // The key is trimmed before comparing, so "Tags : x" matches. Only the first colon splits
        // the line, so "Tags: a b:c" gives "a b:c".
        if (colon == std::string_view::npos || text::TrimSpace(line.substr(0, colon)) != "Tags") return;
        // A later Tags line in [Metadata] replaces an earlier one.
        tags = text::TrimSpace(line.substr(colon + 1));
    });
    return tags;
}

}  // namespace qv::beatmap
