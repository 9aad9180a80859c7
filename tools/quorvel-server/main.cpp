// quorvel-server: a game server for Quorvel that keeps online leaderboards
// of scores it has judged again from their replays, player accounts and
// uploaded beatmaps, for a player hosting friends or a community.
//
//   quorvel-server [--listen HOST:PORT] [--db FILE | --db postgresql://...] [options]
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "api.h"
#include "core/log.h"
#include "http_server.h"
#include "store.h"

namespace {

using namespace qv;
using namespace std::chrono_literals;

constexpr const char* kUsage =
    "usage: quorvel-server [options]\n"
    "  --listen HOST:PORT        address to serve on (default 127.0.0.1:7270; port 0 picks a free one)\n"
    "  --db PATH|URL             SQLite file (default quorvel-server.sqlite), or a postgresql:// URL\n"
    "  --tls-cert FILE           certificate chain (PEM): serve HTTPS; needs --tls-key\n"
    "  --tls-key FILE            its private key (PEM)\n"
    "  --max-upload BYTES        largest beatmap archive accepted (default 67108864, at most 2147483648)\n"
    "  --max-storage BYTES       all stored archives together (default 10737418240)\n"
    "  --max-score-storage BYTES kept replays and the .osu texts they were played on (default 10737418240)\n"
    "  --max-connections N       connections at once (default 1000)\n"
    "  --max-per-address N       connections at once from one address (default 64)\n"
    "  --open-scores             take scores without an account, and without a replay (kept as not\n"
    "                            verified): for a group of friends on a LAN\n"
    "  --submit-rate N           score submissions a minute per address, bursts of 30 (default 60; 0: no limit)\n"
    "  --login-rate N            logins a minute per address and per account (default 10; 0: no limit)\n"
    "  --register-rate N         new accounts an hour per address (default 20; 0: no limit)\n"
    "  --token-days N            days a sign-in token may go unused (default 30)\n"
    "  --judge-threads N         submissions judged at once (default 2)\n"
    "  --hash-threads N          password hashes computed at once (default 2)\n"
    "  --upload-rate N           uploads an hour per address, bursts of 5 (default 60; 0: no limit)\n"
    "  --threads N               requests waiting on the database at once (default 8)\n"
    "  --request-seconds N       deadline of a whole request, and of an idle connection (default 10)\n"
    "  --upload-seconds N        deadline of a whole upload (default 120)\n"
    "  --temp-dir DIR            where arriving archives wait (default $TMPDIR or /tmp)\n";

struct Options {
    server::HttpOptions http;
    server::ApiOptions api;
    std::string db = "quorvel-server.sqlite";
    std::uint64_t maxScoreBytes = std::uint64_t{10} << 30;
    std::string tlsCertFile, tlsKeyFile;
};

template <class T>
bool parseNumber(std::string_view s, T& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

bool parseListen(std::string_view v, server::HttpOptions& o) {
    auto colon = v.rfind(':');
    if (colon == std::string_view::npos) return false;
    std::string_view host = v.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (host.empty() || !parseNumber(v.substr(colon + 1), o.port) || o.port < 0 || o.port > 65535) return false;
    o.host = std::string(host);
    return true;
}

Result<Options> parseArgs(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (a == "--open-scores") {
            o.api.openScores = true;
            continue;
        }
        if (i + 1 >= argc) return Fail("{}: needs a value", a);
        std::string_view v = argv[++i];
        auto count = [&](auto& out, long long lo, long long hi) -> Result<> {
            long long n = 0;
            if (!parseNumber(v, n) || n < lo || n > hi) return Fail("{}: expected {} to {}", a, lo, hi);
            out = static_cast<std::remove_reference_t<decltype(out)>>(n);
            return {};
        };
        Result<> r;
        if (a == "--listen") {
            if (!parseListen(v, o.http)) return Fail("--listen: expected HOST:PORT, got {:?}", std::string(v));
        } else if (a == "--db") {
            if (v.empty()) return Fail("--db: empty");
            o.db = std::string(v);
        } else if (a == "--tls-cert") {
            o.tlsCertFile = std::string(v);
        } else if (a == "--tls-key") {
            o.tlsKeyFile = std::string(v);
        } else if (a == "--max-upload") {
            // Parsed as a 64-bit count, so no value wraps to a small one.
            std::uint64_t n = 0;
            if (!parseNumber(v, n) || n == 0 || n > server::kMaxMaxUpload)
                return Fail("--max-upload: expected 1 to {} bytes (the game imports nothing larger)",
                            server::kMaxMaxUpload);
            o.api.maxUpload = n;
        } else if (a == "--max-storage") {
            std::uint64_t n = 0;
            if (!parseNumber(v, n)) return Fail("--max-storage: expected a byte count");
            o.api.maxStorage = n;
        } else if (a == "--max-score-storage") {
            if (!parseNumber(v, o.maxScoreBytes)) return Fail("--max-score-storage: expected a byte count");
        } else if (a == "--max-connections") {
            r = count(o.http.maxConnections, 1, 100000);
        } else if (a == "--max-per-address") {
            r = count(o.http.maxPerAddress, 1, 100000);
        } else if (a == "--submit-rate") {
            r = count(o.api.submitsPerMinute, 0, 1000000);
        } else if (a == "--upload-rate") {
            r = count(o.api.uploadsPerHour, 0, 1000000);
        } else if (a == "--login-rate") {
            r = count(o.api.loginsPerMinute, 0, 1000000);
        } else if (a == "--register-rate") {
            r = count(o.api.registersPerHour, 0, 1000000);
        } else if (a == "--token-days") {
            int n = 0;
            r = count(n, 1, 3650);
            o.api.tokenIdle = std::int64_t(n) * 24 * 3600;
        } else if (a == "--judge-threads") {
            r = count(o.api.judgeThreads, 1, 256);
        } else if (a == "--hash-threads") {
            r = count(o.api.hashThreads, 1, 64);
        } else if (a == "--threads") {
            r = count(o.api.storeThreads, 1, 1024);
        } else if (a == "--request-seconds") {
            int n = 0;
            r = count(n, 1, 3600);
            o.http.requestDeadline = std::chrono::seconds(n);
        } else if (a == "--upload-seconds") {
            int n = 0;
            r = count(n, 1, 86400);
            o.api.uploadDeadline = std::chrono::seconds(n);
        } else if (a == "--temp-dir") {
            o.api.tempDir = std::string(v);
        } else {
            return Fail("unknown option {}", a);
        }
        if (!r) return Fail(r.error());
    }
    if (o.tlsCertFile.empty() != o.tlsKeyFile.empty()) return Fail("--tls-cert and --tls-key go together");
    return o;
}

Result<std::string> readSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Fail("cannot read {}", path);
    std::string out;
    char buf[4096];
    while (in.read(buf, sizeof buf) || in.gcount() > 0) {
        out.append(buf, std::size_t(in.gcount()));
        if (out.size() > (1u << 20)) return Fail("{}: larger than 1 MiB", path);
    }
    return out;
}

// Each connection holds two descriptors (its socket and the copy the
// deadline keeper shuts down): the limit is raised as far as allowed and the
// connection count kept within it.
void fitDescriptors(server::HttpOptions& http) {
    rlimit rl{};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0) return;
    if (rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &rl);
        ::getrlimit(RLIMIT_NOFILE, &rl);
    }
    const rlim_t room = rl.rlim_cur > 256 ? (rl.rlim_cur - 128) / 2 : 64;
    if (http.maxConnections > room) {
        Logf("only {} connections at once: the descriptor limit is {}", room, rl.rlim_cur);
        http.maxConnections = unsigned(room);
    }
}

// What the signal thread tells the main thread.
struct StopSignal {
    std::mutex mu;
    std::condition_variable cv;
    std::atomic<bool> requested{false};
    std::atomic<server::Store*> store{nullptr};
};

}  // namespace

int main(int argc, char** argv) {
    auto opts = parseArgs(argc, argv);
    if (!opts) {
        std::fprintf(stderr, "quorvel-server: %s\n%s", opts.error().what().c_str(), kUsage);
        return 2;
    }

    // SIGINT and SIGTERM are taken by one thread from the very start, so a
    // stop is heard in every state, the opening of the database included;
    // every other thread inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that hangs up mid-answer must not end the process.
    signal(SIGPIPE, SIG_IGN);

    // Static: the signal thread is detached and may outlive main.

    static StopSignal stop;
    std::thread waiter([&] {
        for (int n = 0;; ++n) {
            int sig = 0;
            sigwait(&stopSignals, &sig);
            if (sig != SIGINT && sig != SIGTERM) continue;
            if (n > 0) {
                // A second signal: no more waiting.
                Logf("stopping at once on a second {}", sig == SIGINT ? "SIGINT" : "SIGTERM");
                std::_Exit(1);
            }
            Logf("stopping on {}", sig == SIGINT ? "SIGINT" : "SIGTERM");
            // A database that has not answered half a second from now is
            // not waited for any longer.
            if (auto* st = stop.store.load()) st->AbandonWaitsAt(std::chrono::steady_clock::now() + 500ms);
            // Told under the lock: the main thread cannot go on (and end
            // the program) before this thread is done with the condition.
            std::lock_guard lk(stop.mu);
            stop.requested = true;
            stop.cv.notify_all();
        }
    });
    waiter.detach();

    if (!opts->tlsCertFile.empty()) {
        auto cert = readSmallFile(opts->tlsCertFile);
        auto key = readSmallFile(opts->tlsKeyFile);
        if (!cert || !key) {
            Logf("TLS: {}", (!cert ? cert.error() : key.error()).what());
            return 1;
        }
        opts->http.tlsCert = std::move(*cert);
        opts->http.tlsKey = std::move(*key);
    }
    fitDescriptors(opts->http);

    server::StoreOptions storeOpts;
    // The ping's check and an upload besides the threads that wait on it.
    storeOpts.maxConnections = opts->api.storeThreads + opts->api.judgeThreads + opts->api.hashThreads + 2;
    storeOpts.cancel = &stop.requested;
    storeOpts.maxScoreBytes = opts->maxScoreBytes;
    auto store = server::OpenStore(opts->db, storeOpts);
    if (!store) {
        Logf("cannot open the database {}: {}", server::RedactDB(opts->db), store.error().what());
        return 1;
    }
    stop.store = store->get();
    if (stop.requested) {
        store->reset();
        Logf("stopped");
        return 0;
    }

    server::Api api(**store, opts->api);
    auto http = server::HttpServer::Start(opts->http, api);
    if (!http) {
        Logf("cannot listen on {}:{}: {}", opts->http.host, opts->http.port, http.error().what());
        return 1;
    }
    const bool v6 = opts->http.host.find(':') != std::string::npos;
    Logf("listening on {}://{}{}{}:{} ({} database {}{})", (*http)->TLS() ? "https" : "http", v6 ? "[" : "",
         opts->http.host, v6 ? "]" : "", (*http)->Port(), (*store)->Kind(), server::RedactDB(opts->db),
         opts->api.openScores ? "; open scores: no account needed, scores without a replay kept unverified" : "");

    {
        std::unique_lock lk(stop.mu);
        stop.cv.wait(lk, [&] { return stop.requested.load(); });
    }
    // New connections are refused from here on; answers being worked on get
    // up to 5 s (a database wait ends half a second after the signal).
    (*http)->Stop(5s);
    api.Stop();
    http->reset();
    stop.store = nullptr;
    store->reset();
    Logf("stopped");
    return 0;
}
