/*
 * Reads and writes the saved sign-in with raw POSIX calls, so the open flags and the file mode are
 * set directly. LoadLogin refuses links and non-regular files, caps the size, tightens a widened
 * mode, parses the JSON without exceptions and checks the token's form. SaveLogin writes a new
 * 0600 temporary file beside the target, flushes it to disk and renames it over the target. Every
 * buffer that held the token is zeroed before it is released.
 */
#include "net/login_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/json_writer.h"

namespace qv::net {
namespace {

// Far more than a name and a token.
constexpr std::size_t kMaxLoginFile = 64u << 10;

// A token must be exactly 43 characters from the URL-safe base64 alphabet (letters, digits, '-'
// and '_'); anything else makes the file "not a saved login".
bool tokenForm(const std::string& t) {
    return t.size() == 43 && std::all_of(t.begin(), t.end(), [](char c) {
               return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '_';
           });
}

// Zeroes the characters first, because clear() alone leaves the old bytes in the string's buffer.
void wipe(std::string& s) {
    std::fill(s.begin(), s.end(), '\0');
    s.clear();
}

Result<> writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        // A write cut short by a signal is retried; a zero-byte write counts as failure so the
        // loop cannot spin.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return Fail("write: {}", ErrnoText(errno));
        data.remove_prefix(std::size_t(n));
    }
    return {};
}

}  // namespace

Result<std::optional<SavedLogin>> LoadLogin(const std::string& path) {
    // O_NOFOLLOW makes a symbolic link at path fail instead of being read. O_NONBLOCK keeps open
    // from blocking on a FIFO, which the S_ISREG check then rejects.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        // A missing file is the one open error that means "no saved login" rather than a failure.
        if (errno == ENOENT) return std::optional<SavedLogin>();
        return Fail("{}: {}", path, ErrnoText(errno));
    }
    struct stat st{};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || std::uint64_t(st.st_size) > kMaxLoginFile) {
        ::close(fd);
        return Fail("{}: not a saved login", path);
    }
    // Made the player's alone again if someone widened it.
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid()) ::fchmod(fd, 0600);
    std::string text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) break;
        // The limit is checked again while reading because the file can grow after fstat; for
        // example, a file that reaches 70 KiB fails here.
        if (n < 0 || text.size() + std::size_t(n) > kMaxLoginFile) {
            ::close(fd);
            wipe(text);
            return Fail("{}: cannot be read", path);
        }
        text.append(buf, std::size_t(n));
    }
    ::close(fd);
    // With no callback and exceptions off, malformed text yields a discarded value instead of
    // throwing, and that value then fails the is_object test.
    nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    wipe(text);
    SavedLogin out;
    if (doc.is_object()) {
        auto name = doc.find("username");
        auto token = doc.find("token");
        if (name != doc.end() && name->is_string() && token != doc.end() && token->is_string()) {
            out.Username = name->get<std::string>();
            out.Token = token->get<std::string>();
        }
    }
    // A missing field, a non-string field or an empty name ends here with the same error as a
    // malformed file, and the error never quotes the contents.
    if (out.Username.empty() || !tokenForm(out.Token)) {
        wipe(out.Token);
        return Fail("{}: not a saved login", path);
    }
    return std::optional<SavedLogin>(std::move(out));
}

Result<> SaveLogin(const std::string& path, const SavedLogin& login) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    // A bare file name puts the temporary file in the current directory, so the rename stays
    // inside one directory.
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    JsonWriter w(2);
    w.BeginObject().Field("token", login.Token).Field("username", login.Username).EndObject();
    std::string text = w.Take();
    text.push_back('\n');

    // The temporary file is the player's alone from its first byte.
    static std::atomic<unsigned> counter{0};
    std::string tmp;
    int fd = -1;
    // The name joins the process id with a counter shared by all threads. O_EXCL only ever creates
    // a new file, so on EEXIST the next counter value is tried, up to 100 times, and any other
    // error stops at once.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = (dir / ("." + target.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                      std::to_string(counter.fetch_add(1))))
                  .string();
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
        wipe(text);
        return Fail("{}: {}", path, ErrnoText(errno));
    }
    // Every later failure closes and removes the temporary file, so no partial copy of the token
    // is left behind.
    auto failed = [&](std::string why) -> Result<> {
        ::close(fd);
        ::unlink(tmp.c_str());
        wipe(text);
        return Fail("{}: {}", path, why);
    };
    // The process's umask may have taken the owner's bits too.
    if (::fchmod(fd, 0600) != 0) return failed(ErrnoText(errno));
    if (auto r = writeAll(fd, text); !r) return failed(r.error().what());
    // Flushing before the rename means that, once renamed, the file cannot refer to data that
    // never reached the disk.
    if (::fsync(fd) != 0) return failed("fsync: " + ErrnoText(errno));
    wipe(text);
    if (::close(fd) != 0) {
        ::unlink(tmp.c_str());
        return Fail("{}: close: {}", path, ErrnoText(errno));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        // errno is saved first because unlink can overwrite it.
        const int err = errno;
        ::unlink(tmp.c_str());
        return Fail("{}: rename: {}", path, ErrnoText(err));
    }
    // Flushing the directory makes the rename itself durable. A failure here is ignored because
    // the file is already in place.
    if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

Result<> RemoveLogin(const std::string& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return Fail("{}: {}", path, ErrnoText(errno));
    return {};
}

}  // namespace qv::net
