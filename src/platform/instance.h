#pragma once
// One running game per data folder. The game holds a lock file and listens
// on a Unix socket beside it in the user's runtime folder; a later start on
// the same folder finds the lock taken, connects, hands over the files it
// was given and ends. A game that crashed leaves its socket file behind but
// not its lock (the kernel drops a lock with its process), so whoever takes
// the lock knows any socket there is stale and replaces it.
//
// A request is the line "quorvel-open 1", then each path followed by a NUL
// byte (a path may hold any other byte, a line end included); the sender
// then shuts down its side. The answer is text: "ok" and a line for each
// path that was refused ("refused <path>: <why>"), or "closing" from a game
// whose run loop has ended (it will not take files any more: wait for its
// lock instead). Then the listener closes the connection.
//
// Only the user the game runs as is answered: the socket and the lock live
// in a folder no one else can enter ($XDG_RUNTIME_DIR, or a private folder
// of ours in the temporary folder), and each connection's peer credentials
// (SO_PEERCRED) must name our own user before a byte of it is read. What a
// request names is still only a path: the handler decides what to take.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/error.h"

namespace qv::platform {

// Limits of one request; a larger one is refused whole.
inline constexpr std::size_t kMaxOpenRequestBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxOpenRequestPaths = 1000;
// A connection must deliver its whole request within this.
inline constexpr std::chrono::milliseconds kOpenRequestDeadline{2000};

std::string EncodeOpenRequest(const std::vector<std::string>& paths);
// The paths of a whole request. Refused: another header, a path that is
// empty or not ended by its NUL, more than kMaxOpenRequestPaths.
Result<std::vector<std::string>> DecodeOpenRequest(std::string_view bytes);

// $XDG_RUNTIME_DIR when it is set, absolute, and a folder of ours that no
// one else may enter; else <$TMPDIR or /tmp>/quorvel-<uid>, made with mode
// 0700 when missing. An error when that folder is not ours alone (someone
// else made it, or opened it up).
Result<std::string> PrivateRuntimeDir();

struct InstancePlace {
    std::string socket;  // the Unix socket's path
    std::string lock;    // the lock file beside it
};
// The socket and lock in runtimeDir for the game whose data folder is
// dataDir (a full path): named after a hash of it, so games on different
// folders do not meet. Fails when the path is too long for a socket address.
Result<InstancePlace> InstancePlaceFor(const std::string& runtimeDir, std::string_view dataDir);

struct InstanceClaim;

class InstanceListener {
public:
    // Called on the listener's thread with the paths of one request; what
    // it returns is the answer.
    using Handler = std::function<std::string(std::vector<std::string> paths)>;

    ~InstanceListener();
    InstanceListener(const InstanceListener&) = delete;
    InstanceListener& operator=(const InstanceListener&) = delete;

    // Answers requests, one after another, on a thread of its own. Those
    // that came before it started wait in the socket's queue.
    void Start(Handler handler);
    // Stops answering and removes the socket; the lock is kept until the
    // listener is destroyed, so that no other game starts on the folder
    // while this one is still closing.
    void Stop();
    const InstancePlace& Place() const { return place_; }

private:
    friend Result<InstanceClaim> ClaimInstance(const InstancePlace& place);
    InstanceListener(InstancePlace place, int lockFd, int listenFd);
    void run(std::stop_token stop);
    void serve(int fd);

    InstancePlace place_;
    int lockFd_ = -1;
    int listenFd_ = -1;
    int wakeFd_ = -1;  // eventfd that wakes the thread to stop
    Handler handler_;
    std::jthread thread_;
};

struct InstanceClaim {
    // Set: this process is the game on the folder. Null: another one is.
    std::unique_ptr<InstanceListener> listener;
    // A socket left by a game that ended without closing it was replaced.
    bool replacedStale = false;
};
// Tries to become the game on place: takes the lock without waiting and,
// when it is had, binds a fresh socket (mode 0600) in place of any left
// there. The lock file is removed by the listener as the game ends. The descriptors are closed on exec (a child such as ffmpeg must
// not keep the lock after the game is gone).
Result<InstanceClaim> ClaimInstance(const InstancePlace& place);

// Sends paths to the game listening on socketPath and returns its answer.
// Fails when nobody listens (at once) or no whole answer comes within wait.
// unanswered, when given, is set when the whole request went out and the
// game kept the connection open past the wait: it may still act on it.
Result<std::string> SendToInstance(const std::string& socketPath, const std::vector<std::string>& paths,
                                   std::chrono::milliseconds wait, bool* unanswered = nullptr);

}  // namespace qv::platform
