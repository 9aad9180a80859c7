/*
 * Speaks the chat client's local-socket protocol for rich presence: frames of a little-endian
 * opcode and length followed by JSON. Client owns a jthread that connects at start, then waits on
 * cv_ for the single pending_ activity and sends it as SET_ACTIVITY, reconnecting on the next
 * activity after any failure. SetActivity only replaces pending_ under mu_, so a newer activity
 * overwrites one not yet sent. Login, Publish and SetDefaultClient keep one process-wide Client
 * behind gDefaultMu.
 */
#include "game/services/presence/ipc_client.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/log.h"

#ifndef QV_DISCORD_APP_ID
// Without an id given at build time, ApplicationID is empty and Login only logs.
#define QV_DISCORD_APP_ID ""
#endif

namespace qv::presence {

namespace {

// Appends v low byte first: 0x01020304 becomes the bytes 04 03 02 01.
void putLE32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

// Inverse of putLE32: the bytes 04 03 02 01 read back as 0x01020304.
std::uint32_t getLE32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// Waits up to ms for the socket to be ready; false on time-out or error.
bool waitFor(int fd, short events, int ms) {
    pollfd p{fd, events, 0};
    for (;;) {
        int r = ::poll(&p, 1, ms);
        // A signal interrupting poll restarts the wait with the full ms again.
        if (r < 0 && errno == EINTR) continue;
        return r > 0 && (p.revents & events) && !(p.revents & (POLLERR | POLLNVAL));
    }
}

bool writeAll(int fd, std::string_view data, int ms) {
    while (!data.empty()) {
        if (!waitFor(fd, POLLOUT, ms)) return false;
        // MSG_NOSIGNAL makes a closed peer fail the send with an error instead of raising SIGPIPE.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        // EAGAIN despite poll reporting the socket writable loops back to wait again.
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // A zero-byte send counts as failure, so the loop cannot spin without progress.
        if (n <= 0) return false;
        data.remove_prefix(std::size_t(n));
    }
    return true;
}

bool readAll(int fd, unsigned char* buf, std::size_t len, int ms) {
    while (len > 0) {
        if (!waitFor(fd, POLLIN, ms)) return false;
        ssize_t n = ::recv(fd, buf, len, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        // n == 0 means the peer closed the socket before len bytes came.
        if (n <= 0) return false;
        buf += n;
        len -= std::size_t(n);
    }
    return true;
}

struct Frame {
    std::uint32_t op = 0;
    std::string payload;
};

// One frame from the chat client; answers are small, anything huge is junk.
std::optional<Frame> readFrame(int fd, int ms) {
    unsigned char head[8];
    if (!readAll(fd, head, 8, ms)) return std::nullopt;
    Frame f;
    f.op = getLE32(head);
    std::uint32_t len = getLE32(head + 4);
    // Lengths above 1 MiB (1u << 20 bytes) are refused before anything is allocated.
    if (len > (1u << 20)) return std::nullopt;
    f.payload.resize(len);
    // A zero length skips the read: the frame is just the 8-byte header.
    if (len && !readAll(fd, reinterpret_cast<unsigned char*>(f.payload.data()), len, ms)) return std::nullopt;
    return f;
}

// The process-wide client; gDefaultMu guards both the pointer and each call made through it.
std::mutex gDefaultMu;
std::unique_ptr<Client> gDefault;

std::int64_t unixMsNow() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

// Opcode 1 with payload "{}" gives 01 00 00 00, then 02 00 00 00, then the two payload bytes.
std::string EncodeFrame(Opcode op, std::string_view payload) {
    std::string out;
    putLE32(out, op);
    putLE32(out, std::uint32_t(payload.size()));
    out.append(payload);
    return out;
}

std::string HandshakeJSON(std::string_view appId) {
    return nlohmann::json{{"v", 1}, {"client_id", std::string(appId)}}.dump();
}

std::string SetActivityJSON(const Activity& a, long pid, std::string_view nonce) {
    nlohmann::json act;
    act["details"] = a.details;
    // An empty state and a zero start time are left out of the JSON rather than sent as empty
    // values.
    if (!a.state.empty()) act["state"] = a.state;
    act["assets"] = {{"large_image", a.largeImage}};
    if (a.startMs > 0) act["timestamps"] = {{"start", a.startMs}};
    nlohmann::json msg;
    msg["cmd"] = "SET_ACTIVITY";
    msg["args"] = {{"pid", pid}, {"activity", act}};
    msg["nonce"] = std::string(nonce);
    return msg.dump();
}

std::vector<std::string> SocketPaths() {
    std::string dir;
    if (const char* x = std::getenv("XDG_RUNTIME_DIR"); x && *x) dir = x;
    else {
        std::error_code ec;
        dir = std::filesystem::temp_directory_path(ec).string();
        if (ec || dir.empty()) dir = "/tmp";
    }
    std::vector<std::string> out;
    // Ten candidates, discord-ipc-0 to discord-ipc-9; connect tries them in this order and keeps
    // the first that accepts the handshake.
    for (int i = 0; i < 10; ++i) out.push_back((std::filesystem::path(dir) / fmt::format("discord-ipc-{}", i)).string());
    return out;
}

Client::Client(ClientOptions opts) : opts_(std::move(opts)) {
    // With no sink given, the start-up line goes to the game's log.
    if (!opts_.log) opts_.log = [](std::string_view line) { LogLine(line); };
    // The task starts only once opts_ is complete, because run reads it at once.
    task_ = std::jthread([this](std::stop_token st) { run(st); });
}

Client::~Client() {
    task_.request_stop();
    cv_.notify_all();
    // The socket is closed only after the task has ended, because fd_ belongs to the task while it
    // runs.
    if (task_.joinable()) task_.join();
    disconnect();
}

void Client::SetActivity(Activity a) {
    {
        std::lock_guard lk(mu_);
        pending_ = std::move(a);
    }
    cv_.notify_all();
}

std::uint64_t Client::Sent() const {
    std::lock_guard lk(mu_);
    return sent_;
}

void Client::disconnect() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool Client::connect(std::string& err) {
    // err ends up with the reason from the last candidate that got as far as a handshake; with no
    // reachable socket it keeps this default.
    disconnect();
    err = "no chat client socket found";
    for (const std::string& path : SocketPaths()) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // A path that does not fit sun_path together with its terminating zero is skipped.
        if (path.size() >= sizeof addr.sun_path) continue;
        std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0) continue;
        int r = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        // The socket is non-blocking, so a connect still in progress is awaited as writability
        // within timeoutMs.
        if (r != 0 && (errno == EINPROGRESS || errno == EAGAIN)) r = waitFor(fd, POLLOUT, opts_.timeoutMs) ? 0 : -1;
        if (r != 0) {
            ::close(fd);
            continue;
        }
        // Handshake; the client answers READY, or closes with the reason.
        std::optional<Frame> reply;
        if (writeAll(fd, EncodeFrame(OpHandshake, HandshakeJSON(opts_.appId)), opts_.timeoutMs))
            reply = readFrame(fd, opts_.timeoutMs);
        // No frame, or any opcode but OpFrame, counts as refusal; a received frame's payload
        // becomes the reason.
        if (!reply || reply->op != OpFrame) {
            err = reply ? fmt::format("handshake refused: {}", reply->payload) : "handshake failed: " + path;
            ::close(fd);
            continue;
        }
        // Only a socket that passed the handshake is kept; no other path sets fd_ to an open
        // socket.
        fd_ = fd;
        return true;
    }
    return false;
}

bool Client::send(const Activity& a) {
    // The nonce is the pid and a counter: for pid 42, the third send gives "42-3".
    std::string nonce = fmt::format("{}-{}", long(::getpid()), ++nonce_);
    if (!writeAll(fd_, EncodeFrame(OpFrame, SetActivityJSON(a, long(::getpid()), nonce)), opts_.timeoutMs)) return false;
    // The answer only tells us the activity was taken; a slow one is not waited for.
    std::optional<Frame> reply = readFrame(fd_, opts_.timeoutMs);
    // No answer within the timeout still counts as sent; only a close frame makes run disconnect.
    return !reply || reply->op != OpClose;
}

void Client::run(std::stop_token st) {
    std::string err;
    // Only this first failure is logged; reconnects in the loop fail silently.
    if (!connect(err)) opts_.log(fmt::format("discord rpc error: {}", err));
    while (!st.stop_requested()) {
        Activity a;
        {
            std::unique_lock lk(mu_);
            cv_.wait(lk, st, [&] { return pending_.has_value(); });
            // A stop wakes the wait, and any activity still pending is dropped.
            if (st.stop_requested()) return;
            a = std::move(*pending_);
            pending_.reset();
        }
        // The activity is dropped when the reconnect fails; the next SetActivity tries again.
        if (fd_ < 0 && !connect(err)) continue;  // silent: the chat client may come later
        if (!send(a)) {
            disconnect();
            continue;
        }
        std::lock_guard lk(mu_);
        // sent_ counts only activities that send reported as delivered.
        ++sent_;
    }
}

std::string_view ApplicationID() { return QV_DISCORD_APP_ID; }

void Login(std::string_view appId) {
    if (appId.empty()) {
        LogLine("discord rpc error: no application id (build with -DQV_DISCORD_APP_ID=...)");
        return;
    }
    ClientOptions o;
    o.appId = std::string(appId);
    SetDefaultClient(std::make_unique<Client>(std::move(o)));
}

void Publish(Activity a) {
    // Stamped here, so the elapsed time counts from this call rather than from when the task sends
    // it.
    a.startMs = unixMsNow();
    std::lock_guard lk(gDefaultMu);
    if (gDefault) gDefault->SetActivity(std::move(a));
}

void SetDefaultClient(std::unique_ptr<Client> c) {
    // The old client is destroyed after the lock is released, so joining its task does not hold
    // gDefaultMu against Publish.
    std::unique_ptr<Client> old;
    {
        std::lock_guard lk(gDefaultMu);
        old = std::move(gDefault);
        gDefault = std::move(c);
    }
}

}  // namespace qv::presence
