#include "core/atomic_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace qv {

namespace {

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
    return WriteFileAtomic(path, data, mode, ::fsync);
}

Result<> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode, SyncFn sync) {
    namespace fs = std::filesystem;
    fs::path target(path);
    fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");

    // Keep the permissions of a file that already exists (the player may have
    // tightened them); a new file gets mode through the umask.
    struct stat st{};
    bool exists = ::stat(path.c_str(), &st) == 0;

    // The kernel applies the umask when the temporary file is created, so a
    // new target gets mode as any created file would, without touching the
    // process-wide umask (which would race with other threads).
    std::string base = (dir / ("." + target.filename().string() + ".tmp-")).string();
    std::string tmpl;
    int fd = -1;
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmpl = fmt::format("{}{}-{}", base, ::getpid(), counter.fetch_add(1));
        fd = ::open(tmpl.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) return Fail("open {}: {}", path, ErrnoText(errno));
    if (exists) ::fchmod(fd, st.st_mode & 07777);

    auto cleanup = [&](const Error& e) -> Result<> {
        ::close(fd);
        ::unlink(tmpl.c_str());
        return Fail(e.Wrap(path));
    };
    if (auto r = writeAll(fd, data); !r) return cleanup(r.error());
    if (sync(fd) != 0) return cleanup(Error(fmt::format("fsync: {}", ErrnoText(errno))));
    if (::close(fd) != 0) {
        ::unlink(tmpl.c_str());
        return Fail("close {}: {}", path, ErrnoText(errno));
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmpl.c_str());
        return Fail("rename {}: {}", path, ErrnoText(err));
    }
    // Make the rename itself durable.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

Result<std::string> ReadFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Fail("open {}: {}", path, ErrnoText(errno));
    std::string out;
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
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

}  // namespace qv
