#pragma once
// Runs the built quorvel-server as a child process on a free loopback port
// for the length of a test, and keeps what it logs.
#include <signal.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace qv::testing {

inline const std::string kServerPath = QV_BINARY_DIR "/tools/quorvel-server/quorvel-server";

class ServerProcess {
public:
    // Extra arguments after "--listen 127.0.0.1:0". Started() tells whether
    // it came up; URL() is its base URL. The tests' clients submit and upload
    // far faster than players do, so the per-address rate limits are off
    // unless the arguments turn them on again.
    explicit ServerProcess(std::vector<std::string> args) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
        std::vector<std::string> all = {kServerPath, "--listen", "127.0.0.1:0", "--submit-rate", "0", "--upload-rate", "0"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, kServerPath.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        ::close(fds[1]);
        reader_ = std::thread([this, fd = fds[0]] { readLog(fd); });
        std::unique_lock lk(mu_);
        cv_.wait_for(lk, std::chrono::seconds(20), [&] { return port_ != 0 || eof_; });
    }

    ~ServerProcess() { Stop(); }

    bool Started() {
        std::lock_guard lk(mu_);
        return port_ != 0;
    }
    std::string URL() {
        std::lock_guard lk(mu_);
        return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
    }
    int Port() {
        std::lock_guard lk(mu_);
        return port_;
    }
    pid_t Pid() const { return pid_; }
    std::string Log() {
        std::lock_guard lk(mu_);
        return log_;
    }

    // Sends sig and waits for the exit; the exit status, or -1 when it did
    // not exit normally (or was not running).
    int Stop(int sig = SIGTERM) {
        if (pid_ <= 0) return status_;
        ::kill(pid_, sig);
        int st = 0;
        ::waitpid(pid_, &st, 0);
        pid_ = -1;
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
        if (reader_.joinable()) reader_.join();
        return status_;
    }

private:
    void readLog(int fd) {
        char buf[4096];
        for (;;) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            std::lock_guard lk(mu_);
            log_.append(buf, std::size_t(n));
            for (const char* scheme : {"http", "https"}) {
                if (port_ != 0) break;
                const std::string key = std::string("listening on ") + scheme + "://127.0.0.1:";
                auto at = log_.find(key);
                if (at != std::string::npos) {
                    port_ = std::atoi(log_.c_str() + at + key.size());
                    tls_ = std::string_view(scheme) == "https";
                }
            }
            cv_.notify_all();
        }
        ::close(fd);
        std::lock_guard lk(mu_);
        eof_ = true;
        cv_.notify_all();
    }

    pid_t pid_ = -1;
    int status_ = -1;
    std::thread reader_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::string log_;
    int port_ = 0;
    bool tls_ = false;
    bool eof_ = false;
};

}  // namespace qv::testing
