/*
 * Shared helpers for the server tests. Database gives each case a fresh SQLite file or a
 * PostgreSQL database of its own, named from the process id plus a counter, and removes it on
 * destruction. ConnectTo, SendAll, ReadAnswer and Exchange carry raw HTTP over loopback from a
 * chosen 127.x source address, each wait bounded by a steady-clock deadline, and KeepAlive reuses
 * one connection across requests. SilentListener and StallingRelay each run a background thread
 * that polls a socket set up by ListenOnLoopback. The relay pairs each accepted connection with a
 * Unix-socket connection and can stop moving bytes. MakeZip builds archives with libzip, and
 * ResidentBytes reads /proc.
 */
#pragma once
// Helpers of the server tests: the databases of a run, raw TCP and HTTP on
// loopback (from any 127.x.y.z source address, so that the per-address
// limits can be told apart), a listener that never answers, a PostgreSQL
// relay that can be made to stall, and the resident memory of a process.
#include <arpa/inet.h>
#include <fcntl.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <sqlite3.h>
#include <zip.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace qv::testsupport {

using namespace std::chrono_literals;
using TestClock = std::chrono::steady_clock;

// The pid keeps concurrent test processes apart and the counter keeps calls in one process apart,
// for example qv_store_4242_0.sqlite and then qv_store_4242_1.sqlite.
inline std::string SQLiteFile() {
    static std::atomic<int> n{0};
    auto p = std::filesystem::temp_directory_path() /
             ("qv_store_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + ".sqlite");
    // Leftover main, -wal and -shm files from an earlier process with the same pid are removed, so
    // every case starts on an empty database.
    for (const char* ext : {"", "-wal", "-shm"}) std::filesystem::remove(p.string() + ext);
    return p.string();
}

// The run's PostgreSQL server (tests/server/postgres_fixture.sh), or "".
inline std::string PostgresURL() {
    const char* file = std::getenv("QV_POSTGRES_URL_FILE");
    if (!file) return {};
    std::ifstream in(file);
    std::string url;
    std::getline(in, url);
    return url;
}

// url with its database name replaced.
inline std::string PostgresWithDatabase(const std::string& url, const std::string& name) {
    const auto auth = url.find("://") + 3;
    const auto slash = url.find('/', auth);
    const auto end = url.find('?', slash);
    return url.substr(0, slash + 1) + name + (end == std::string::npos ? "" : url.substr(end));
}

// The folder of the server's Unix socket (the URL's host= parameter).
inline std::string PostgresSocketDir(const std::string& url) {
    // The value runs from just after host= to the next '&' or the end. For example,
    // ?host=/tmp/pg&port=5 gives /tmp/pg.
    const auto at = url.find("host=");
    if (at == std::string::npos) return {};
    const auto end = url.find('&', at);
    return url.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

inline bool PostgresExec(const std::string& url, const std::string& sql) {
    // A fresh connection for each statement. PQfinish runs even when the connection failed, since
    // libpq hands back a connection object either way.
    PGconn* c = PQconnectdb(url.c_str());
    bool ok = PQstatus(c) == CONNECTION_OK;
    if (ok) {
        PGresult* r = PQexec(c, sql.c_str());
        // Both COMMAND_OK (a statement without rows) and TUPLES_OK (a query returning rows) count
        // as success.
        ok = PQresultStatus(r) == PGRES_COMMAND_OK || PQresultStatus(r) == PGRES_TUPLES_OK;
        PQclear(r);
    }
    PQfinish(c);
    return ok;
}

// The back-end a case runs on: an SQLite file, or a database of its own on
// the run's PostgreSQL server.
struct Database {
    std::string kind, db, pgName;
    explicit Database(std::string k) : kind(std::move(k)) {
        // The counter is shared by every Database in the process, so together with the pid each
        // PostgreSQL case gets a distinct database name.
        static std::atomic<int> n{0};
        if (kind == "sqlite") {
            db = SQLiteFile();
            return;
        }
        const std::string base = PostgresURL();
        // Without a PostgreSQL URL, db stays empty, which OnBothBackEnds reports as no database.
        if (base.empty()) return;
        pgName = "qv_case_" + std::to_string(::getpid()) + "_" + std::to_string(n++);
        // db is set only when CREATE DATABASE succeeded, but pgName is set either way, so the
        // destructor still issues the DROP.
        if (PostgresExec(base, "CREATE DATABASE " + pgName)) db = PostgresWithDatabase(base, pgName);
    }
    ~Database() {
        // WITH (FORCE) ends sessions still connected to the database, so connections left open do
        // not block the drop. On SQLite the file and its -wal and -shm companions are removed
        // instead.
        if (!pgName.empty()) PostgresExec(PostgresURL(), "DROP DATABASE IF EXISTS " + pgName + " WITH (FORCE)");
        else
            for (const char* ext : {"", "-wal", "-shm"}) std::filesystem::remove(db + ext);
    }
    // SQL on the database, around the server.
    bool Exec(const std::string& sql) const {
        // On SQLite each call opens its own handle beside the server's. The handle is closed even
        // when opening failed, because sqlite3_open can still hand one back.
        if (!pgName.empty()) return PostgresExec(db, sql);
        sqlite3* h = nullptr;
        const bool ok = sqlite3_open(db.c_str(), &h) == SQLITE_OK &&
                        sqlite3_exec(h, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
        sqlite3_close(h);
        return ok;
    }
};

// A TCP connection from source (127.0.0.1 unless given) to 127.0.0.1:port;
// -1 when refused.
inline int ConnectTo(int port, const char* source = nullptr) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Binding to source before connect picks which 127.x address the server sees as the peer,
    // since the whole 127/8 range is loopback on Linux.
    if (source) {
        sockaddr_in s{};
        s.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &s.sin_addr);
        ::bind(fd, reinterpret_cast<sockaddr*>(&s), sizeof s);
    }
    // TCP_NODELAY sends small requests at once instead of holding them back to coalesce.
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(std::uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline bool SendAll(int fd, std::string_view data) {
    while (!data.empty()) {
        // send may take only part of data, hence the loop. MSG_NOSIGNAL turns a write to a closed
        // peer into an error return instead of SIGPIPE. Zero or an error returns false.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(std::size_t(n));
    }
    return true;
}

// True when the peer has closed the connection (or reset it) within wait.
inline bool ClosedWithin(int fd, std::chrono::milliseconds wait) {
    // The poll timeout is recomputed from the deadline each round, never below 1 ms. Data that
    // arrives is read and dropped, and the wait goes on. A zero-byte read (orderly close) or an
    // error other than EAGAIN (such as a reset) counts as closed.
    const auto until = TestClock::now() + wait;
    char buf[4096];
    while (TestClock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - TestClock::now()).count();
        if (::poll(&p, 1, int(std::max<long long>(1, left))) <= 0) continue;
        ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
    }
    return false;
}

// An answer read off a raw connection.
struct RawAnswer {
    int status = 0;  // 0: none (closed, or no answer in time)
    std::string head, body;
    std::size_t bytes = 0;  // everything that came, head included

    // The search starts at the first CRLF, so the status line is skipped. Names compare
    // case-insensitively, and the first match wins. head ends without a CRLF, so on the last line
    // eol is npos and the value runs to the end. Leading spaces of the value are dropped, trailing
    // ones kept, and lines without a colon are skipped.
    std::optional<std::string> Header(std::string_view name) const {
        std::size_t pos = 0;
        while ((pos = head.find("\r\n", pos)) != std::string::npos) {
            pos += 2;
            const auto colon = head.find(':', pos);
            const auto eol = head.find("\r\n", pos);
            if (colon == std::string::npos || colon > eol) continue;
            std::string key = head.substr(pos, colon - pos);
            if (key.size() == name.size() &&
                std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return std::tolower(a) == std::tolower(b); })) {
                auto v = head.substr(colon + 1, eol - colon - 1);
                while (!v.empty() && v.front() == ' ') v.erase(0, 1);
                return v;
            }
        }
        return std::nullopt;
    }
};

// Reads one answer (head and a Content-Length body) within wait.
inline RawAnswer ReadAnswer(int fd, std::chrono::milliseconds wait = 5000ms) {
    RawAnswer a;
    std::string buf;
    const auto until = TestClock::now() + wait;
    // need stays npos until the blank line ends the head, then holds the whole answer's size. For
    // example, a 100-byte head with Content-Length: 20 gives 100 + 4 + 20 = 124.
    std::size_t need = std::string::npos;
    char chunk[16384];
    while (TestClock::now() < until) {
        if (need == std::string::npos) {
            const auto end = buf.find("\r\n\r\n");
            if (end != std::string::npos) {
                a.head = buf.substr(0, end);
                std::sscanf(a.head.c_str(), "HTTP/%*s %d", &a.status);
                auto len = a.Header("Content-Length");
                // No Content-Length header means an empty body.
                need = end + 4 + (len ? std::stoull(*len) : 0);
            }
        }
        if (need != std::string::npos && buf.size() >= need) {
            // Bytes past need are counted in bytes but left out of body.
            a.body = buf.substr(a.head.size() + 4, need - a.head.size() - 4);
            a.bytes = buf.size();
            return a;
        }
        pollfd p{fd, POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - TestClock::now()).count();
        if (::poll(&p, 1, int(std::max<long long>(1, left))) <= 0) continue;
        ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        // A zero from recv means the peer closed, so reading ends with whatever had arrived.
        if (n <= 0) break;
        buf.append(chunk, std::size_t(n));
    }
    a.bytes = buf.size();
    // An answer cut short keeps the status parsed from a complete head; without a complete head,
    // status stays 0.
    if (need == std::string::npos || buf.size() < need) a.status = a.head.empty() ? 0 : a.status;
    return a;
}

// One request on a new connection; the answer, or status 0.
inline RawAnswer Exchange(int port, const std::string& raw, const char* source = nullptr,
                          std::chrono::milliseconds wait = 5000ms) {
    int fd = ConnectTo(port, source);
    // A refused connection gives a default RawAnswer with status 0.
    if (fd < 0) return {};
    SendAll(fd, raw);
    auto a = ReadAnswer(fd, wait);
    ::close(fd);
    return a;
}

inline std::string Get(const std::string& path, const std::string& extra = "") {
    // With no Content-Length, the request ends at the blank line. extra must be whole header
    // lines, each ending in CRLF.
    return "GET " + path + " HTTP/1.1\r\nHost: t\r\n" + extra + "\r\n";
}
inline std::string Post(const std::string& path, const std::string& body, const std::string& extra = "") {
    // Content-Length counts body's bytes, so multi-byte UTF-8 counts per byte, not per character.
    return "POST " + path + " HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

// A kept-alive connection that sends one request at a time.
class KeepAlive {
public:
    KeepAlive(int port, const char* source) : port_(port), source_(source) {}
    ~KeepAlive() {
        if (fd_ >= 0) ::close(fd_);
    }
    RawAnswer Send(const std::string& raw, std::chrono::milliseconds wait = 5000ms) {
        // At most two tries. A kept-alive connection the server has closed since the last request
        // fails the first try, and the second try reconnects and sends raw again.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd_ < 0) fd_ = ConnectTo(port_, source_);
            if (fd_ < 0) return {};
            if (SendAll(fd_, raw)) {
                auto a = ReadAnswer(fd_, wait);
                if (a.status != 0) {
                    // The value is compared exactly with "close". Dropping the socket makes the
                    // next Send start a new connection.
                    if (auto c = a.Header("Connection"); c && *c == "close") reset();
                    return a;
                }
            }
            reset();  // closed by the server in between: once more on a new one
        }
        return {};
    }

private:
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int port_;
    // Held as a pointer, so the string it points to must outlive this object; null connects from
    // the default source.
    const char* source_;
    int fd_ = -1;
};

// A listening socket on 127.0.0.1 at a port the system picks (set in port).
inline int ListenOnLoopback(int& port) {
    // The zero-filled address has port 0, so bind picks a free port, which getsockname reads back.
    // Up to 64 connections can queue before accept.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// Accepts TCP connections on a loopback port and never sends a byte.
class SilentListener {
public:
    SilentListener() {
        fd_ = ListenOnLoopback(port_);
        // Accepted sockets go into held_ and are never read or written, so the peer sees an
        // established connection that never replies. The 50 ms poll limit bounds how long stop_
        // takes to be noticed.
        thread_ = std::thread([this] {
            while (!stop_) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0) continue;
                int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) held_.push_back(c);
            }
        });
    }
    ~SilentListener() {
        // The thread is joined before held_ and fd_ are closed, because it uses both until it sees
        // stop_.
        stop_ = true;
        thread_.join();
        for (int c : held_) ::close(c);
        ::close(fd_);
    }
    int Port() const { return port_; }

private:
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::vector<int> held_;
    std::thread thread_;
};

// Relays TCP connections on a loopback port to a Unix socket (the run's
// PostgreSQL). Stall(true) stops moving bytes either way while keeping
// every connection open: a database that accepts and never answers.
class StallingRelay {
public:
    explicit StallingRelay(std::string unixPath) : path_(std::move(unixPath)) {
        fd_ = ListenOnLoopback(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~StallingRelay() {
        stop_ = true;
        thread_.join();
        for (auto& [a, b] : pairs_) {
            ::close(a);
            ::close(b);
        }
        ::close(fd_);
    }
    int Port() const { return port_; }
    void Stall(bool on) { stalled_ = on; }

private:
    // One thread does all the work. Each round it polls the listener and both ends of every pair
    // for at most 20 ms. ps[2k+1] and ps[2k+2] are pair k's two ends, which is how (i - 1) / 2
    // finds the pair below; i = 3 or 4 gives pair 1.
    void run() {
        while (!stop_) {
            std::vector<pollfd> ps{{fd_, POLLIN, 0}};
            // While stalled, only the listener is polled. Bytes wait in the kernel buffers, and
            // new connections are still accepted and paired.
            if (!stalled_)
                for (auto& [a, b] : pairs_) {
                    ps.push_back({a, POLLIN, 0});
                    ps.push_back({b, POLLIN, 0});
                }
            if (::poll(ps.data(), ps.size(), 20) <= 0) continue;
            if (ps[0].revents & POLLIN) {
                int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
                if (c >= 0) {
                    int u = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_un ua{};
                    ua.sun_family = AF_UNIX;
                    std::snprintf(ua.sun_path, sizeof ua.sun_path, "%s", path_.c_str());
                    // Each accepted TCP connection gets a Unix-socket connection of its own. If
                    // that connect fails, the TCP side is closed at once.
                    if (::connect(u, reinterpret_cast<sockaddr*>(&ua), sizeof ua) == 0) {
                        pairs_.push_back({c, u});
                    } else {
                        ::close(c);
                        ::close(u);
                    }
                }
            }
            // Checked again here so that a Stall(true) arriving after this round's poll still
            // leaves the pairs unread.
            if (stalled_) continue;
            char buf[65536];
            std::vector<bool> dead(pairs_.size(), false);
            for (std::size_t i = 1; i < ps.size(); ++i) {
                // POLLHUP and POLLERR are taken too, so a hung-up end is read, gives 0 or an
                // error, and its pair is marked dead.
                if (!(ps[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const std::size_t k = (i - 1) / 2;
                auto& pair = pairs_[k];
                const int from = ps[i].fd, to = from == pair.first ? pair.second : pair.first;
                ssize_t n = ::recv(from, buf, sizeof buf, MSG_DONTWAIT);
                // SendAll blocks this thread until all n bytes are written to the other end.
                if (n > 0) SendAll(to, std::string_view(buf, std::size_t(n)));
                else if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) dead[k] = true;
            }
            // Dead pairs are erased from the back, so indexes not yet visited stay valid. Both
            // sockets of a pair are closed together.
            for (std::size_t k = pairs_.size(); k-- > 0;) {
                if (!dead[k]) continue;
                ::close(pairs_[k].first);
                ::close(pairs_[k].second);
                pairs_.erase(pairs_.begin() + std::ptrdiff_t(k));
            }
        }
    }

    std::string path_;
    int fd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false}, stalled_{false};
    std::vector<std::pair<int, int>> pairs_;
    std::thread thread_;
};

// A ZIP archive holding the given (name, content) entries, stored or
// deflated.
inline std::string MakeZip(const std::vector<std::pair<std::string, std::string>>& entries, bool deflate = true) {
    // libzip builds the archive on disk, so it goes to a temp file named by pid and counter, which
    // is read back whole and then removed.
    static std::atomic<int> n{0};
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("qv_zip_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + ".zip"))
                                 .string();
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    // An archive that cannot be created gives an empty string.
    if (!z) return {};
    for (const auto& [name, data] : entries) {
        // With freep 0, libzip does not take ownership of the buffer. The data stays alive in
        // entries until zip_close writes it.
        zip_source_t* src = zip_source_buffer(z, data.data(), data.size(), 0);
        // ZIP_FL_OVERWRITE makes a repeated name replace the earlier entry. Compression is set by
        // the entry's index, and a failed add (negative index) is skipped.
        const zip_int64_t i = zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE);
        if (i >= 0) zip_set_file_compression(z, zip_uint64_t(i), deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    }
    zip_close(z);
    std::ifstream in(path, std::ios::binary);
    std::string out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return out;
}

// Resident memory of a process in bytes: now, and its peak.
inline std::pair<std::size_t, std::size_t> ResidentBytes(pid_t pid) {
    // VmRSS is the current resident size and VmHWM the peak, both reported by the kernel in kB,
    // hence the * 1024. "VmRSS:   12345 kB" parses as 12345, because stoull skips the spaces and
    // stops at " kB". An unreadable file or missing lines leave 0.
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    std::size_t rss = 0, hwm = 0;
    while (std::getline(in, line)) {
        if (line.starts_with("VmRSS:")) rss = std::stoull(line.substr(6)) * 1024;
        if (line.starts_with("VmHWM:")) hwm = std::stoull(line.substr(6)) * 1024;
    }
    return {rss, hwm};
}

}  // namespace qv::testsupport
