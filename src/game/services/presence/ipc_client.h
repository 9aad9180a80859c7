#pragma once
// Rich presence through the chat client's local socket: our own small client
// for its frame protocol (a little-endian opcode and length, then JSON). A
// background task owns the socket; the game thread only hands it the newest
// activity, so nothing here blocks a tick. Failures are silent, except the
// first connection attempt at start-up, which logs one line.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qv::presence {

struct Activity {
    std::string details;  // first line
    std::string state;    // second line; left out when empty
    std::string largeImage = "icon";
    std::int64_t startMs = 0;  // Unix time in ms: the chat client shows the time elapsed since
};

enum Opcode : std::uint32_t { OpHandshake = 0, OpFrame = 1, OpClose = 2, OpPing = 3, OpPong = 4 };

// One frame: opcode and payload length (both 32-bit little-endian), payload.
std::string EncodeFrame(Opcode op, std::string_view payload);
std::string HandshakeJSON(std::string_view appId);
std::string SetActivityJSON(const Activity& a, long pid, std::string_view nonce);

// discord-ipc-0 .. discord-ipc-9 in $XDG_RUNTIME_DIR, else in the temporary folder.
std::vector<std::string> SocketPaths();

struct ClientOptions {
    std::string appId;
    int timeoutMs = 500;  // each connect, write and read
    // Where the one start-up line goes (the log by default).
    std::function<void(std::string_view)> log;
};

class Client {
public:
    // Starts the background task, which connects at once.
    explicit Client(ClientOptions opts);
    ~Client();  // stops and joins the task
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    // Never blocks: the newest activity replaces one not yet sent. A closed
    // or missing socket is tried again when the next activity comes.
    void SetActivity(Activity a);

    // Activities written to the socket so far (for tests).
    std::uint64_t Sent() const;

private:
    void run(std::stop_token st);
    bool connect(std::string& err);
    bool send(const Activity& a);
    void disconnect();

    ClientOptions opts_;
    int fd_ = -1;              // task only
    std::uint64_t nonce_ = 0;  // task only
    mutable std::mutex mu_;
    std::condition_variable_any cv_;
    std::optional<Activity> pending_;
    std::uint64_t sent_ = 0;
    std::jthread task_;  // last: started after everything above exists
};

// The application id the game was built with (empty: presence is off).
std::string_view ApplicationID();

// Start-up: makes the process-wide client. Without an application id it only
// logs the line.
void Login(std::string_view appId);
// Hands the activity to the process-wide client, stamped with the time of
// this call; nothing happens before Login.
void Publish(Activity a);
// Tests install their own (or none).
void SetDefaultClient(std::unique_ptr<Client> c);

}  // namespace qv::presence
