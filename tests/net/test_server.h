#pragma once
// A cpp-httplib server on a free loopback port, run on its own thread for
// the length of a test.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include <httplib.h>

namespace qv::testing {

// Holds a handler's answer back until the test opens it, so that a client's
// time-out is tested against an answer that cannot come in time, whatever
// the machine's speed. A handler gives up waiting after `limit` and answers
// after all: a client that ignores its time-out then gets that late answer
// and the test fails instead of hanging.
class Gate {
public:
    void Open() {
        {
            std::lock_guard lk(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }
    void Wait(std::chrono::milliseconds limit) {
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, limit, [&] { return open_; });
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool open_ = false;
};

class LoopbackServer {
public:
    httplib::Server svr;

    // Call after registering the handlers.
    void Start() {
        port_ = svr.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { svr.listen_after_bind(); });
        for (int i = 0; i < 500 && !svr.is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Waits for the handlers that are running. A derived server whose
    // handlers use its own fields calls this in its destructor: those fields
    // are gone by the time this class's destructor runs.
    void Stop() {
        svr.stop();
        if (thread_.joinable()) thread_.join();
    }
    ~LoopbackServer() { Stop(); }

    int Port() const { return port_; }
    std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    int port_ = 0;
    std::thread thread_;
};

}  // namespace qv::testing
