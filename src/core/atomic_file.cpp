/*
 * Reads and writes whole files on POSIX. WriteFileAtomic writes into a uniquely named hidden
 * temporary file beside the target, syncs it, renames it over the target, and then syncs the
 * directory. As a result, readers see either the old contents or the new ones in full. Temporary
 * names carry the writer's pid, which RemoveStaleTempFiles parses back with tempFilePid to delete
 * leftovers whose process is gone. The readers share readToEnd, which enforces a byte cap and
 * closes the descriptor on every path; SetAsideFile moves a file aside under a UTC-stamped name.
 */
#include "core/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv {

namespace {

// write may accept fewer bytes than asked, so the loop resumes at the unwritten part; EINTR is
// retried, and empty data writes nothing.
Result<> writeAll(int fd, std::string_view data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail("write: {}", ErrnoText(errno));
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

Result<> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode) {
    // The overload below takes the sync function as a parameter; this one supplies fsync.
    return WriteFileAtomic(path, data, mode, ::fsync);
}

Result<> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode, SyncFn sync) {
    namespace fs = std::filesystem;
    fs::path target(path);
    // A bare name such as "save.json" uses ".", so the temporary file and the directory sync both
    // happen in the working directory.
    fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");

    // Keep the permissions of a file that already exists (the player may have
    // tightened them); a new file gets mode through the umask.
    struct stat st{};
    // Any stat failure is treated as "not existing", and the new file then keeps mode.
    bool exists = ::stat(path.c_str(), &st) == 0;

    // The kernel applies the umask when the temporary file is created, so a
    // new target gets mode as any created file would, without touching the
    // process-wide umask (which would race with other threads).
    std::string base = (dir / ("." + target.filename().string() + ".tmp-")).string();
    std::string tmpl;
    int fd = -1;
    static std::atomic<unsigned> counter{0};
    // O_EXCL fails with EEXIST when the name is taken, and the next counter value is tried, up to
    // 100 times; any other error stops at once. The static atomic counter separates threads, and
    // the pid separates processes: "dir/.save.json.tmp-1234-0".
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmpl = fmt::format("{}{}-{}", base, ::getpid(), counter.fetch_add(1));
        fd = ::open(tmpl.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return Fail("open {}: {}", path, ErrnoText(errno));
    // Copies the existing file's permission bits (mask 07777) onto the temporary, so they survive
    // the rename.
    if (exists) ::fchmod(fd, st.st_mode & 07777);

    // Closes and removes the temporary file and prefixes the error with the target path.
    auto cleanup = [&](const Error& e) -> Result<> {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return Fail(e.Wrap(path));
    };
    if (auto r = writeAll(fd, data); !r) return cleanup(r.error());
    // The data is synced before the rename so the name never points at contents that are not yet
    // on disk.
    if (sync(fd) != 0) return cleanup(Error(fmt::format("fsync: {}", ErrnoText(errno))));
    // The descriptor is not closed a second time here; only the temporary file is removed.
    if (::close(fd) != 0) {
        ::unlink(tmpl.c_str());
        return Fail("close {}: {}", path, ErrnoText(errno));
    }
    // rename replaces the target in a single step within one filesystem, which is why the
    // temporary sits in the same directory. errno is saved because unlink may overwrite it.
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return Fail("rename {}: {}", path, ErrnoText(err));
    }
    // Make the rename itself durable.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    // The directory sync is best effort: failing to open or sync the directory does not fail the
    // write.
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

namespace {

// Reads fd to its end into out and closes it; more than maxBytes is an error
// (the file may grow while it is read).
Result<> readToEnd(int fd, const std::string& path, std::size_t maxBytes, std::string& out) {
    char buf[65536];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return Fail("read {}: {}", path, ErrnoText(err));
        }
        if (n == 0) break;
        // The check happens before appending, so out never exceeds maxBytes; a file of exactly
        // maxBytes is accepted.
        if (out.size() + static_cast<std::size_t>(n) > maxBytes) {
            ::close(fd);
            return Fail("read {}: file is larger than {} bytes", path, maxBytes);
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return {};
}

}  // namespace

Result<std::string> ReadFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail("open {}: {}", path, ErrnoText(errno));
    std::string out;
    // The cap is the string's max_size, so only memory limits the size here.
    if (auto r = readToEnd(fd, path, out.max_size(), out); !r) return Fail(r.error());
    return out;
}

namespace {

// The pid of a name made by WriteFileAtomic (".x.tmp-<pid>-<n>"), or 0.
pid_t tempFilePid(std::string_view name) {
    constexpr std::string_view kTag = ".tmp-";
    if (!name.starts_with('.')) return 0;
    auto at = name.rfind(kTag);
    if (at == std::string_view::npos || at == 0) return 0;
    auto rest = name.substr(at + kTag.size());
    auto dash = rest.find('-');
    // For ".save.json.tmp-1234-7", rest is "1234-7" and dash is 4, giving pid 1234. A pid of at
    // most 9 digits always fits, and a missing counter or a second dash is refused.
    if (dash == std::string_view::npos || dash == 0 || dash > 9 || dash + 1 == rest.size()) return 0;
    pid_t pid = 0;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (i == dash) continue;
        if (rest[i] < '0' || rest[i] > '9') return 0;
        if (i < dash) pid = pid * 10 + (rest[i] - '0');
    }
    return pid;
}

}  // namespace

std::vector<std::string> RemoveStaleTempFiles(const std::string& dir) {
    std::vector<std::string> removed;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        pid_t pid = tempFilePid(name);
        // symlink_status does not follow links, so symlinks, directories and other non-regular
        // entries are left alone.
        if (pid <= 0 || it->symlink_status(ec).type() != std::filesystem::file_type::regular) continue;
        // A live writer (another instance, or this one) keeps its file.
        if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        // Only names whose unlink succeeded are reported.
        if (::unlink(it->path().c_str()) == 0) removed.push_back(std::move(name));
    }
    return removed;
}

Result<std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes) {
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return Fail("open {}: {}", path, ErrnoText(errno));
    struct stat st{};
    if (::fstat(fd, &st) != 0) {
        int err = errno;
        ::close(fd);
        return Fail("stat {}: {}", path, ErrnoText(err));
    }
    // Directories, devices and FIFOs are refused after the open, which O_NONBLOCK kept from
    // waiting.
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return Fail("read {}: not a regular file", path);
    }
    // The size is checked up front as well; readToEnd checks it again because the file may grow
    // while it is read.
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes) {
        ::close(fd);
        return Fail("read {}: file is larger than {} bytes", path, maxBytes);
    }
    std::string out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    if (auto r = readToEnd(fd, path, maxBytes, out); !r) return Fail(r.error());
    return out;
}

Result<std::string> ReadJSONFile(const std::string& path) { return ReadRegularFile(path, kMaxJSONFileBytes); }

bool IsRegularFile(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

Result<std::string> SetAsideFile(const std::string& path, std::string_view tag) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&now, &tm);
    // The name is "<path>.<tag>-YYYYMMDDTHHMMSSZ" in UTC.
    std::string base = fmt::format("{}.{}-{:04}{:02}{:02}T{:02}{:02}{:02}Z", path, tag, tm.tm_year + 1900,
                                   tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    std::string target = base;
    struct stat st{};
    // Names that are taken get "-2", "-3" and so on appended; lstat also counts a dangling symlink
    // as taken.
    for (int n = 2; ::lstat(target.c_str(), &st) == 0; ++n) target = fmt::format("{}-{}", base, n);
    if (::rename(path.c_str(), target.c_str()) != 0) return Fail("rename {}: {}", path, ErrnoText(errno));
    return target;
}

}  // namespace qv
