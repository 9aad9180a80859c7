// quorvel-server: a game server for Quorvel that keeps online leaderboards
// and uploaded beatmaps, for a player hosting friends or a community.
//
//   quorvel-server [--listen HOST:PORT] [--db FILE | --db postgresql://...]
//                  [--max-upload BYTES] [--threads N]
#include <pthread.h>
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <httplib.h>

#include "api.h"
#include "core/log.h"
#include "store.h"

namespace {

using namespace qv;

constexpr const char* kUsage =
    "usage: quorvel-server [options]\n"
    "  --listen HOST:PORT   address to serve on (default 127.0.0.1:7270; port 0 picks a free one)\n"
    "  --db PATH|URL        SQLite file (default quorvel-server.sqlite), or a postgresql:// URL\n"
    "  --max-upload BYTES   largest beatmap archive accepted (default 67108864)\n"
    "  --threads N          requests served at once (default 32)\n";

struct Options {
    std::string host = "127.0.0.1";
    int port = 7270;
    std::string db = "quorvel-server.sqlite";
    std::size_t maxUpload = server::kDefaultMaxUpload;
    int threads = 32;
};

template <class T>
bool parseNumber(std::string_view s, T& out) {
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && p == s.data() + s.size();
}

bool parseListen(std::string_view v, Options& o) {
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
        if (i + 1 >= argc) return Fail("{}: needs a value", a);
        std::string_view v = argv[++i];
        if (a == "--listen") {
            if (!parseListen(v, o)) return Fail("--listen: expected HOST:PORT, got {:?}", std::string(v));
        } else if (a == "--db") {
            if (v.empty()) return Fail("--db: empty");
            o.db = std::string(v);
        } else if (a == "--max-upload") {
            if (!parseNumber(v, o.maxUpload) || o.maxUpload == 0) return Fail("--max-upload: expected a byte count");
        } else if (a == "--threads") {
            if (!parseNumber(v, o.threads) || o.threads < 1 || o.threads > 1024)
                return Fail("--threads: expected 1 to 1024");
        } else {
            return Fail("unknown option {}", a);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    auto opts = parseArgs(argc, argv);
    if (!opts) {
        std::fprintf(stderr, "quorvel-server: %s\n%s", opts.error().what().c_str(), kUsage);
        return 2;
    }

    // SIGINT and SIGTERM are taken by one thread that stops the server; every
    // other thread (started below) inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that hangs up mid-answer must not end the process.
    signal(SIGPIPE, SIG_IGN);

    auto store = server::OpenStore(opts->db);
    if (!store) {
        Logf("cannot open the database {}: {}", server::RedactDB(opts->db), store.error().what());
        return 1;
    }

    httplib::Server svr;
    const int threads = opts->threads;
    svr.new_task_queue = [threads] { return new httplib::ThreadPool(std::size_t(threads)); };
    // A slow client gets 10 s per read or write before its connection is dropped.
    svr.set_read_timeout(10, 0);
    svr.set_write_timeout(10, 0);
    // Idle kept-alive connections are closed after 2 s: a stop waits for them.
    svr.set_keep_alive_timeout(2);
    server::InstallRoutes(svr, **store, {opts->maxUpload});

    int port = opts->port;
    if (port == 0) {
        port = svr.bind_to_any_port(opts->host);
        if (port <= 0) {
            Logf("cannot listen on {}:0", opts->host);
            return 1;
        }
    } else if (!svr.bind_to_port(opts->host, port)) {
        Logf("cannot listen on {}:{}", opts->host, port);
        return 1;
    }
    const bool v6 = opts->host.find(':') != std::string::npos;
    Logf("listening on http://{}{}{}:{} ({} database {})", v6 ? "[" : "", opts->host, v6 ? "]" : "", port,
         (*store)->Kind(), server::RedactDB(opts->db));

    std::thread waiter([&] {
        int sig = 0;
        sigwait(&stopSignals, &sig);
        if (sig == SIGINT || sig == SIGTERM) Logf("stopping on {}", sig == SIGINT ? "SIGINT" : "SIGTERM");
        svr.stop();
    });
    const bool ok = svr.listen_after_bind();
    // listen can also end on its own (an accept failure): wake the waiter.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    Logf("stopped");
    return ok ? 0 : 1;
}
