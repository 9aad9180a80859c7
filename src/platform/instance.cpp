/*
 * Keeps one game per data folder and passes file paths from a later start to it. ClaimInstance
 * takes an flock on the lock file, replaces any leftover socket and hands the lock, the listening
 * socket and a new eventfd to an InstanceListener. Start runs run on a jthread, which accepts one
 * connection at a time; serve checks the peer's user, reads the request to end of stream under a
 * deadline, decodes it, calls the handler and writes the answer back. SendToInstance is the
 * sending side and speaks the same format. Stop must come before the lock is let go: it wakes the
 * thread through the eventfd, joins it and removes the socket, and only then does the destructor
 * remove and release the lock.
 */
#include "platform/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "core/log.h"
#include "core/md5.h"

namespace qv::platform {

namespace {

using Clock = std::chrono::steady_clock;
// DecodeOpenRequest requires these exact bytes at the start, newline included, so any other header
// or version number is refused.
constexpr std::string_view kHeader = "quorvel-open 1\n";
// Nothing a game answers comes near this.
constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;

// A folder of this user that no one else may enter. lstat: a link that
// someone else put in the temporary folder is no folder of ours.
Result<> checkPrivate(const std::string& dir, bool followLink) {
    struct stat st{};
    // With followLink the target of a link is checked, which is how $XDG_RUNTIME_DIR is tested;
    // the folder under the temporary folder is tested with lstat.
    if ((followLink ? ::stat(dir.c_str(), &st) : ::lstat(dir.c_str(), &st)) != 0)
        return Fail("{}: {}", dir, ErrnoText(errno));
    if (!S_ISDIR(st.st_mode)) return Fail("{} is not a folder", dir);
    if (st.st_uid != ::geteuid()) return Fail("{} belongs to another user", dir);
    // 077 selects the group and other permission bits: mode 0700 passes, while 0750 leaves 050 and
    // is refused.
    if ((st.st_mode & 077) != 0) return Fail("{} is open to other users (mode {:o})", dir, st.st_mode & 0777);
    return {};
}

// Rounds up, so 0.3 ms still to go gives 1 and not 0. A deadline already passed gives 0, which
// every caller treats as timed out before it polls.
int msLeft(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

// The struct is zeroed first, so the copied path is always followed by a NUL. A path must be
// shorter than sun_path (108 bytes on Linux): 107 characters fit and 108 do not.
bool fillAddress(const std::string& path, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path) return false;
    path.copy(addr.sun_path, path.size());
    return true;
}

// Owns one descriptor and closes it when destroyed or when a new one is move-assigned over it.
// release hands the descriptor on without closing it.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) {
            if (fd >= 0) ::close(fd);
            fd = std::exchange(o.fd, -1);
        }
        return *this;
    }
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    int release() { return std::exchange(fd, -1); }
};

// Writes all of data to a non-blocking socket by the deadline.
bool writeAll(int fd, std::string_view data, Clock::time_point deadline) {
    // A partial send drops what went out and loops. MSG_NOSIGNAL makes a peer that has gone away
    // give an error return instead of SIGPIPE.
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            int left = msLeft(deadline);
            // A poll that times out or fails ends the write with false. A send that returns 0 also
            // falls through to false.
            if (left == 0 || ::poll(&p, 1, left) <= 0) return false;
            continue;
        }
        return false;
    }
    return true;
}

}  // namespace

// For example {"a", "b c"} becomes the header, then "a\0b c\0". An empty list gives the header
// alone, which decodes to zero paths.
std::string EncodeOpenRequest(const std::vector<std::string>& paths) {
    std::string out(kHeader);
    for (const auto& p : paths) {
        out += p;
        out.push_back('\0');
    }
    return out;
}

Result<std::vector<std::string>> DecodeOpenRequest(std::string_view bytes) {
    // Decodes the encoder's output. For example, header + "x\0y\0" gives {"x","y"}, while header +
    // "x" fails because the last path has no NUL.
    if (!bytes.starts_with(kHeader)) return Fail("not an open request");
    bytes.remove_prefix(kHeader.size());
    std::vector<std::string> paths;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\0');
        if (end == std::string_view::npos) return Fail("a path is cut off");
        // Catches a NUL right after the header or two NULs in a row.
        if (end == 0) return Fail("an empty path");
        // The check comes before the add, so exactly kMaxOpenRequestPaths paths are accepted and
        // one more is refused.
        if (paths.size() == kMaxOpenRequestPaths) return Fail("more than {} paths", kMaxOpenRequestPaths);
        paths.emplace_back(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
    }
    return paths;
}

Result<std::string> PrivateRuntimeDir() {
    // checkPrivate's result is used as a bool here. A variable that is not private, or not
    // absolute, silently falls back to the temporary folder.
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && x[0] == '/' && checkPrivate(x, true)) return std::string(x);
    const char* t = std::getenv("TMPDIR");
    // For example, with TMPDIR unset and euid 1000 this gives /tmp/quorvel-1000.
    std::string dir = fmt::format("{}/quorvel-{}", t && t[0] == '/' ? t : "/tmp", ::geteuid());
    // EEXIST is accepted so the folder of an earlier run is reused. The lstat check after it then
    // refuses a link or another user's folder.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Fail("mkdir {}: {}", dir, ErrnoText(errno));
    if (auto ok = checkPrivate(dir, false); !ok) return Fail(ok.error());
    return dir;
}

Result<InstancePlace> InstancePlaceFor(const std::string& runtimeDir, std::string_view dataDir) {
    // Uses the first 16 hex digits of the MD5 of dataDir. With runtimeDir "/run/user/1000" the
    // names are /run/user/1000/quorvel-<hex>.sock and .lock.
    const std::string base = fmt::format("{}/quorvel-{}", runtimeDir, MD5Hex(dataDir).substr(0, 16));
    InstancePlace place{base + ".sock", base + ".lock"};
    sockaddr_un addr;
    // Only the length is tested here, so a path too long for a socket fails before anything is
    // locked.
    if (!fillAddress(place.socket, addr)) return Fail("{}: too long for a socket address", place.socket);
    return place;
}

Result<InstanceClaim> ClaimInstance(const InstancePlace& place) {
    Fd lock;
    for (;;) {
        // Each pass opens afresh; the move-assignment closes the previous descriptor and with it
        // any lock it held. O_NOFOLLOW refuses a link placed at the lock's path.
        lock = Fd{::open(place.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)};
        if (lock.fd < 0) return Fail("open {}: {}", place.lock, ErrnoText(errno));
        while (::flock(lock.fd, LOCK_EX | LOCK_NB) != 0) {
            // EWOULDBLOCK from LOCK_NB means the lock is held. An empty claim, with no listener,
            // is a success.
            if (errno == EWOULDBLOCK) return InstanceClaim{};  // another game holds the folder
            if (errno != EINTR) return Fail("lock {}: {}", place.lock, ErrnoText(errno));
        }
        // A game that ends removes its lock file while it holds it; a lock
        // taken on the file it removed guards nothing: take the new one.
        struct stat held{}, named{};
        if (::fstat(lock.fd, &held) != 0) return Fail("stat {}: {}", place.lock, ErrnoText(errno));
        // If the name is gone or now names another inode, the loop opens and locks again.
        if (::stat(place.lock.c_str(), &named) == 0 && named.st_ino == held.st_ino && named.st_dev == held.st_dev)
            break;
    }
    InstanceClaim claim;
    // With the lock ours, a socket file here was left by a game that is gone.
    struct stat st{};
    // lstat, so a link at the socket's path is reported as "in the way" and is not followed.
    if (::lstat(place.socket.c_str(), &st) == 0) {
        if (!S_ISSOCK(st.st_mode)) return Fail("{} is in the way: not a socket", place.socket);
        if (::unlink(place.socket.c_str()) != 0) return Fail("remove {}: {}", place.socket, ErrnoText(errno));
        claim.replacedStale = true;
    }
    sockaddr_un addr;
    if (!fillAddress(place.socket, addr)) return Fail("{}: too long for a socket address", place.socket);
    // Non-blocking, so accept4 in run returns at once instead of waiting.
    Fd sock{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)};
    if (sock.fd < 0) return Fail("socket: {}", ErrnoText(errno));
    if (::bind(sock.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return Fail("bind {}: {}", place.socket, ErrnoText(errno));
    // The socket file is removed again on failure. errno is saved first because unlink may change
    // it. Up to 16 connections can wait in the queue.
    if (::chmod(place.socket.c_str(), 0600) != 0 || ::listen(sock.fd, 16) != 0) {
        const int err = errno;
        ::unlink(place.socket.c_str());
        return Fail("listen on {}: {}", place.socket, ErrnoText(err));
    }
    // From here the listener owns both descriptors. If the eventfd check below fails, destroying
    // the claim removes the socket and the lock file as well.
    claim.listener.reset(new InstanceListener(place, lock.release(), sock.release()));
    if (claim.listener->wakeFd_ < 0) return Fail("eventfd: {}", ErrnoText(errno));
    return claim;
}

InstanceListener::InstanceListener(InstancePlace place, int lockFd, int listenFd)
    : place_(std::move(place)), lockFd_(lockFd), listenFd_(listenFd), wakeFd_(::eventfd(0, EFD_CLOEXEC)) {}

InstanceListener::~InstanceListener() {
    // The thread is joined before wakeFd_ is closed, because run and serve both poll it.
    Stop();
    if (wakeFd_ >= 0) ::close(wakeFd_);
    // The socket is gone before the lock is let go: the next game to take
    // the lock must not find it and take it for stale, nor lose its own. The
    // lock file goes too, while it is still held (see ClaimInstance).
    if (lockFd_ >= 0) {
        ::unlink(place_.lock.c_str());
        ::close(lockFd_);
    }
}

void InstanceListener::Start(Handler handler) {
    // A second Start does nothing, and so does a Start after Stop, because Stop leaves listenFd_
    // at -1.
    if (thread_.joinable() || listenFd_ < 0) return;
    handler_ = std::move(handler);
    // The thread uses this, so it must be joined (Stop, or the destructor) before the listener
    // goes.
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
}

void InstanceListener::Stop() {
    if (thread_.joinable()) {
        thread_.request_stop();
        const std::uint64_t one = 1;
        (void)!::write(wakeFd_, &one, sizeof one);
        thread_.join();
    }
    // This also runs when Start was never called, so the socket file is always removed.
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        listenFd_ = -1;
        ::unlink(place_.socket.c_str());
    }
}

void InstanceListener::run(std::stop_token stop) {
    while (!stop.stop_requested()) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            Logf("[instance] stopped listening: poll: {}", ErrnoText(errno));
            return;
        }
        // Once the eventfd is readable, the thread stops even if connections are still waiting in
        // the queue.
        if (fds[1].revents != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        // Closing conn after serve returns is what ends the sender's read loop with end of stream.
        Fd conn{::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)};
        if (conn.fd >= 0) serve(conn.fd);
    }
}

void InstanceListener::serve(int fd) {
    ucred peer{};
    socklen_t len = sizeof peer;
    // Checked before any byte is read. If getsockopt fails, peer.uid stays 0 in the log line.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid()) {
        Logf("[instance] refused a connection from user {}", peer.uid);
        return;
    }
    // A single deadline covers both reading the request and writing the answer.
    const auto deadline = Clock::now() + kOpenRequestDeadline;
    std::string request;
    char buf[16384];
    for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        // A read of 0 means the sender shut down its writing side, so the request is whole.
        if (n == 0) break;
        if (n > 0) {
            request.append(buf, std::size_t(n));
            // A request of exactly kMaxOpenRequestBytes passes; one byte more gets the error line.
            if (request.size() > kMaxOpenRequestBytes) {
                (void)writeAll(fd, fmt::format("error: a request is at most {} bytes\n", kMaxOpenRequestBytes),
                               deadline);
                return;
            }
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return;
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        const int left = msLeft(deadline);
        // A readable eventfd means Stop was called, so the connection is dropped without an
        // answer.
        if (left == 0 || ::poll(fds, 2, left) <= 0 || fds[1].revents != 0) {
            if (left == 0) Logf("[instance] a request did not arrive within {} ms", kOpenRequestDeadline.count());
            return;
        }
    }
    auto paths = DecodeOpenRequest(request);
    // The handler runs on the listener's thread. A decode failure is answered with an "error: "
    // line instead.
    std::string answer = paths ? handler_(std::move(*paths)) : "error: " + paths.error().what() + "\n";
    if (!writeAll(fd, answer, deadline)) Logf("[instance] the answer could not be sent");
}

Result<std::string> SendToInstance(const std::string& socketPath, const std::vector<std::string>& paths,
                                   std::chrono::milliseconds wait, bool* unanswered) {
    // The socket is blocking while it connects and made non-blocking after the peer check. The
    // deadline covers sending and reading.
    const auto deadline = Clock::now() + wait;
    // Reset first, so the flag is true only when the reading phase runs out of time.
    if (unanswered) *unanswered = false;
    sockaddr_un addr;
    if (!fillAddress(socketPath, addr)) return Fail("{}: too long for a socket address", socketPath);
    Fd sock{::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    if (sock.fd < 0) return Fail("socket: {}", ErrnoText(errno));
    if (::connect(sock.fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
        return Fail("connect {}: {}", socketPath, ErrnoText(errno));
    // Our own user's game or nobody's: the folder is private, and this says so.
    ucred peer{};
    socklen_t len = sizeof peer;
    if (::getsockopt(sock.fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::geteuid())
        return Fail("{} is held by another user", socketPath);
    if (::fcntl(sock.fd, F_SETFL, O_NONBLOCK) != 0) return Fail("fcntl: {}", ErrnoText(errno));
    if (!writeAll(sock.fd, EncodeOpenRequest(paths), deadline)) return Fail("the request could not be sent");
    ::shutdown(sock.fd, SHUT_WR);
    std::string answer;
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(sock.fd, buf, sizeof buf, 0);
        if (n == 0) break;
        if (n > 0) {
            answer.append(buf, std::size_t(n));
            if (answer.size() > kMaxAnswerBytes) return Fail("the answer is too long");
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Fail("read the answer: {}", ErrnoText(errno));
        pollfd p{sock.fd, POLLIN, 0};
        const int left = msLeft(deadline);
        // Reached only after the whole request went out, so the game may still act on it.
        if (left == 0 || ::poll(&p, 1, left) <= 0) {
            if (unanswered) *unanswered = true;
            return Fail("no answer within {} ms", wait.count());
        }
    }
    // Comes from a game that closed the connection without writing, for example after it refused
    // our user.
    if (answer.empty()) return Fail("the game closed the connection without an answer");
    return answer;
}

}  // namespace qv::platform
