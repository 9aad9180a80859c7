#pragma once
// quorvel-server's HTTP layer on libmicrohttpd: a few event threads serve
// every connection (epoll), so idle and slow clients cost a little memory,
// never a thread. What a stranger can make it hold is bounded:
//   - connections: a total and a per-address limit; a connection's memory
//     (request line, headers and read buffer) is one fixed pool;
//   - time: every request has a deadline for the whole of it, from the
//     moment its connection was ready for it to the last byte of the answer
//     (an idle kept-alive connection waits under the same deadline);
//   - headers: their count and their size (431);
//   - bodies: handed to the route as they arrive and refused as soon as
//     they pass the route's limit: 413 at once when the stated length is too
//     large, the connection closed when a chunked body grows past it;
//   - no content decoding (a Content-Encoding other than identity is 415)
//     and no byte ranges (every answer is the whole answer, once).
// Work that can wait on the database runs elsewhere: the request is
// suspended and resumed with its answer, so the event threads never wait.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/error.h"

struct MHD_Connection;
struct MHD_Daemon;
struct sockaddr;

namespace qv::server {

struct HttpOptions {
    std::string host = "127.0.0.1";
    int port = 7270;  // 0: any free port
    int threads = 2;  // event threads
    unsigned maxConnections = 1000;
    unsigned maxPerAddress = 64;
    std::size_t connectionMemory = 32u << 10;
    unsigned maxHeaders = 64;
    // For a request whose route sets none; also how long a kept-alive
    // connection may stay idle.
    std::chrono::seconds requestDeadline{10};
    // PEM text of the certificate chain and key: both set serves HTTPS.
    std::string tlsCert, tlsKey;
};

// A body given part by part as the connection takes it (a stored archive),
// never held whole.
class BodyStream {
public:
    virtual ~BodyStream() = default;
    virtual std::uint64_t Size() const = 0;
    // On an event thread, so it never waits: copies up to max bytes of the
    // body from pos (each call goes on where the last one ended) into out
    // and returns how many; 0 when none are ready yet, having kept wake to
    // call (from any thread) once some are; -1 when the rest cannot be
    // given (the connection is closed, the body cut short).
    virtual long Read(std::uint64_t pos, char* out, std::size_t max, std::function<void()> wake) = 0;
};

struct Answer {
    int status = 500;
    std::string body;  // JSON unless contentType says otherwise
    std::vector<std::pair<std::string, std::string>> headers;
    std::string contentType = "application/json";  // empty: none (a 204)
    std::shared_ptr<BodyStream> stream = {};  // when set, the body instead of body
};

class Exchange;

// What a route does with one request.
class Handler {
public:
    virtual ~Handler() = default;
    // The largest body taken, in bytes (0: none).
    virtual std::uint64_t MaxBody() const = 0;
    // The whole request's deadline; 0 takes the server's.
    virtual std::chrono::seconds Deadline() const { return std::chrono::seconds(0); }
    // The request passed the server's checks; no body byte has been read
    // yet. May hold the body back (Exchange::Hold) until a check that has
    // to wait is done.
    virtual void Start(Exchange&) {}
    // Body bytes as they arrive. May answer (Exchange::Reply): the rest of
    // the body is then read and dropped. false closes the connection.
    virtual bool OnData(Exchange&, std::string_view) { return true; }
    // The body is complete: answer (Reply) or hand the work over (Defer).
    virtual void OnEnd(Exchange&) = 0;
};

class Router {
public:
    virtual ~Router() = default;
    // The headers are in. Either answer at once (Exchange::Reply) and
    // return null, or return the handler that takes the request.
    virtual std::unique_ptr<Handler> Open(Exchange& ex) = 0;
    // One line per finished request: status 0 when it ended without an
    // answer (refused body, client gone, deadline).
    virtual void Finished(const Exchange& ex, int status, std::chrono::microseconds took) = 0;
};

class HttpServer;

// Finishes a deferred request from any thread; the first call wins, later
// ones (and calls after the server gave the request up) do nothing.
class Completion {
public:
    void operator()(Answer a) const;
    struct State;
    explicit Completion(std::shared_ptr<State> s) : s_(std::move(s)) {}

private:
    friend class Gate;
    std::shared_ptr<State> s_;
};

// A request whose body is held back (Exchange::Hold): let in, or answered
// without its body ever being read. From any thread; the first call wins.
class Gate {
public:
    explicit Gate(std::shared_ptr<Completion::State> s) : s_(std::move(s)) {}
    void Admit() const;
    void Refuse(Answer a) const { Completion{s_}(std::move(a)); }

private:
    std::shared_ptr<Completion::State> s_;
};

// One request, on the event thread that serves it.
class Exchange {
public:
    const std::string& Method() const { return method_; }
    const std::string& Path() const { return path_; }
    // The client's address as the limits see it (an IPv6 address by its /64).
    const std::string& Address() const { return address_; }
    // A request header (first of that name, any case), during Open, OnData
    // and OnEnd only.
    std::optional<std::string_view> Header(const char* name) const;
    // A query argument of the URL (first of that name), decoded; during
    // Open only.
    std::optional<std::string_view> Query(const char* name) const;
    std::optional<std::uint64_t> ContentLength() const { return contentLength_; }
    MHD_Connection* Connection() const { return conn_; }

    void Reply(Answer a);
    void Reply(int status, std::string body) { Reply(Answer{status, std::move(body), {}}); }
    // Suspends the request until the completion is called.
    Completion Defer();
    // From Handler::Start only: no byte of the body is read until the gate
    // is opened.
    Gate Hold();

private:
    friend class HttpServer;
    friend struct HttpCallbacks;
    friend class Completion;
    friend class Gate;
    enum class Phase { Body, Discard, Working, Held, Answered };
    std::shared_ptr<Completion::State> park(Phase phase);

    MHD_Connection* conn_ = nullptr;
    struct ConnState* cs_ = nullptr;
    HttpServer* server_ = nullptr;
    std::string method_, path_, address_;
    std::optional<std::uint64_t> contentLength_;
    std::unique_ptr<Handler> handler_;
    std::uint64_t maxBody_ = 0, received_ = 0;
    Phase phase_ = Phase::Body;
    std::optional<Answer> answer_;
    int status_ = 0;
    bool afterHold_ = false;  // let go from a hold: the next call says how
    std::chrono::steady_clock::time_point started_;
    std::shared_ptr<Completion::State> pending_;
};

class HttpServer {
public:
    static Result<std::unique_ptr<HttpServer>> Start(const HttpOptions& opts, Router& router);
    ~HttpServer();

    int Port() const { return port_; }
    bool TLS() const { return !opts_.tlsCert.empty(); }

    // Stops taking connections at once (the listening socket is closed),
    // closes every connection that is idle or still sending its request,
    // waits up to drain for the answers being worked on, answers what is
    // left with 503, and stops the event threads.
    void Stop(std::chrono::milliseconds drain);
    bool Stopping() const { return stopping_.load(std::memory_order_acquire); }

    // Connections open right now (for tests and the log).
    std::size_t Connections() const;

private:
    friend class Exchange;
    friend class Completion;
    friend class Gate;
    friend struct HttpCallbacks;
    struct Stream;
    HttpServer(const HttpOptions& opts, Router& router) : opts_(opts), router_(router) {}

    void begin(Exchange& ex);
    int queue(Exchange& ex);
    void sweep(bool all);
    void sweeper();

    HttpOptions opts_;
    Router& router_;
    MHD_Daemon* daemon_ = nullptr;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> stopped_{false};

    mutable std::mutex mu_;
    std::unordered_set<ConnState*> conns_;
    std::unordered_map<Completion::State*, std::shared_ptr<Completion::State>> pending_;
    std::unordered_set<Stream*> streams_;  // answers being streamed
    std::atomic<int> answering_{0};  // answers queued and not yet sent
    std::thread sweeper_;
    std::atomic<bool> sweeperStop_{false};
};

// The key the per-address limits count under: the IPv4 address, or the
// first 64 bits of an IPv6 address (one host's share).
std::string AddressKey(const ::sockaddr* sa);

}  // namespace qv::server
