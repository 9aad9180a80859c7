/*
 * Runs an HTTP service on libmicrohttpd with its own listening socket and an internal epoll
 * thread, and hands each request to a Router that opens a handler for it. The access callback
 * drives each Exchange through its phases. begin checks the headers and routes the request, body
 * chunks go to the handler or are dropped, and the answer is queued as a buffer or as a stream
 * that suspends and resumes. A handler may Defer or Hold, which records shared state in pending_
 * and suspends the connection until a worker's Completion or Gate resumes it. Each ConnState keeps
 * a duplicated socket and a deadline that a sweeper thread enforces. Stop drains within a time
 * limit and answers whatever is left with 503.
 */
#include "http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include <microhttpd.h>

#include "core/log.h"
#include "core/strings.h"

namespace qv::server {

using Clock = std::chrono::steady_clock;

// What the server keeps for one TCP connection, from accept to close.
struct ConnState {
    int fd = -1;  // a duplicate of the connection's socket: ours to shut down, never reused under us
    std::string address;
    // Kept as a raw tick count so it can be atomic: the event thread writes it and the sweeper
    // reads it without holding mu_.
    std::atomic<Clock::rep> deadline{0};
    Clock::time_point readySince;  // event thread only
    std::atomic<bool> working{false};    // its request is suspended, waiting for its answer
    std::atomic<bool> answering{false};  // an answer is queued and not yet sent
    std::atomic<bool> streaming{false};  // that answer is a stream
    bool shut = false;                   // under the server's mutex

    void setDeadline(Clock::time_point t) { deadline.store(t.time_since_epoch().count(), std::memory_order_release); }
    Clock::time_point getDeadline() const {
        return Clock::time_point(Clock::duration(deadline.load(std::memory_order_acquire)));
    }
};

// Shared by the Exchange, the worker's Completion or Gate, and the server's pending_ map. done
// under mu lets only the first of an answer, an admit, or the request's end act on it.
struct Completion::State {
    std::mutex mu;
    bool done = false;
    bool hold = false;  // a held body (Exchange::Hold), not deferred work
    Exchange* ex = nullptr;
    MHD_Connection* conn = nullptr;
    HttpServer* srv = nullptr;
};

// IPv4 is shown plainly and IPv4-mapped IPv6 as IPv4. Any other IPv6 address is cut to its /64
// prefix by zeroing the low 8 bytes, so 2001:db8::1 becomes "2001:db8::/64".
std::string AddressKey(const sockaddr* sa) {
    char buf[INET6_ADDRSTRLEN] = {0};
    if (!sa) return "-";
    if (sa->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buf, sizeof buf);
        return buf;
    }
    if (sa->sa_family == AF_INET6) {
        in6_addr a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a)) {
            inet_ntop(AF_INET, &a.s6_addr[12], buf, sizeof buf);
            return buf;
        }
        std::memset(&a.s6_addr[8], 0, 8);
        inet_ntop(AF_INET6, &a, buf, sizeof buf);
        return std::string(buf) + "/64";
    }
    return "-";
}

std::optional<std::string_view> Exchange::Header(const char* name) const {
    const char* v = MHD_lookup_connection_value(conn_, MHD_HEADER_KIND, name);
    if (!v) return std::nullopt;
    return std::string_view(v);
}

// Uses the length-taking lookup so a value keeps its full length. A key given without a value
// yields an empty view.
std::optional<std::string_view> Exchange::Query(const char* name) const {
    const char* v = nullptr;
    size_t len = 0;
    if (MHD_lookup_connection_value_n(conn_, MHD_GET_ARGUMENT_KIND, name, std::strlen(name), &v, &len) != MHD_YES)
        return std::nullopt;
    return std::string_view(v ? v : "", v ? len : 0);
}

// The first answer wins. In the Body phase the request moves to Discard, so the rest of the body
// is read and dropped, and access queues the answer once the body ends.
void Exchange::Reply(Answer a) {
    if (phase_ == Phase::Answered || answer_) return;
    answer_ = std::move(a);
    if (phase_ == Phase::Body) phase_ = Phase::Discard;
}

// The request leaves the event thread until a worker resumes it: its
// state is registered with the server (a stop finds it) and the connection
// suspended.
std::shared_ptr<Completion::State> Exchange::park(Phase phase) {
    auto st = std::make_shared<Completion::State>();
    st->hold = phase == Phase::Held;
    st->ex = this;
    st->conn = conn_;
    st->srv = server_;
    {
        std::lock_guard lk(server_->mu_);
        // The map holds a reference, so the state outlives a worker that drops its Completion, and
        // Stop can find and answer it.
        server_->pending_[st.get()] = st;
    }
    pending_ = st;
    phase_ = phase;
    // While working is set, sweep leaves this connection alone.
    cs_->working.store(true, std::memory_order_release);
    // Suspended only after the state is registered, so a Stop running at the same time cannot miss
    // it.
    MHD_suspend_connection(conn_);
    return st;
}

Completion Exchange::Defer() { return Completion(park(Phase::Working)); }

Gate Exchange::Hold() { return Gate(park(Phase::Held)); }

// Only the first call acts. The phase goes back to Body and afterHold_ is set, so the next access
// call clears pending_ and starts reading the body. The entry is erased before the resume.
void Gate::Admit() const {
    std::lock_guard lk(s_->mu);
    if (s_->done) return;
    s_->done = true;
    s_->ex->phase_ = Exchange::Phase::Body;
    s_->ex->afterHold_ = true;
    {
        std::lock_guard g(s_->srv->mu_);
        s_->srv->pending_.erase(s_.get());
    }
    MHD_resume_connection(s_->conn);
}

void Completion::operator()(Answer a) const {
    std::lock_guard lk(s_->mu);
    if (s_->done) return;
    s_->done = true;
    // The answer is stored under the lock before the resume, so the event thread finds it when
    // access runs again. In the Working phase that call queues it.
    s_->ex->answer_ = std::move(a);
    if (s_->hold) {
        // Answered before any of the body was read.
        s_->ex->phase_ = Exchange::Phase::Discard;
        s_->ex->afterHold_ = true;
    }
    {
        std::lock_guard g(s_->srv->mu_);
        s_->srv->pending_.erase(s_.get());
    }
    MHD_resume_connection(s_->conn);
}

namespace {

// Accepts only decimal digits, at most 20 of them, with an overflow check before each step. For
// example, "18446744073709551615" is accepted, but with "...616" the last step finds
// 1844674407370955161 > (UINT64_MAX - 6) / 10 and refuses it.
bool parseLength(std::string_view v, std::uint64_t& out) {
    v = Trim(v);
    if (v.empty() || v.size() > 20) return false;
    std::uint64_t n = 0;
    for (char c : v) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t d = std::uint64_t(c - '0');
        if (n > (UINT64_MAX - d) / 10) return false;
        n = n * 10 + d;
    }
    out = n;
    return true;
}

std::string errorBody(std::string_view why) {
    std::string out = "{\"error\":\"";
    out += why;  // fixed texts only
    out += "\"}";
    return out;
}

// libmicrohttpd's own messages (a malformed request, a failed TLS
// handshake): a stranger can cause any number, so only a few a second
// reach the log.
void mhdLog(void*, const char* fmt, va_list ap) {
    static std::mutex mu;
    static Clock::time_point windowStart;
    static int inWindow = 0;
    {
        std::lock_guard lk(mu);
        const auto now = Clock::now();
        if (now - windowStart > std::chrono::seconds(1)) {
            windowStart = now;
            inWindow = 0;
        }
        if (++inWindow > 5) return;
    }
    char buf[512];
    // Longer messages are cut to 511 characters.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    std::string line = buf;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    Logf("http: {}", line);
}

// Tries each resolved address in turn until one binds and listens; why keeps the last failure for
// the error. The socket is made non-blocking and close-on-exec from the start, with a backlog of
// 1024.
Result<int> listenOn(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &res); rc != 0)
        return Fail("{}: {}", host, gai_strerror(rc));
    std::string why = "no address";
    int fd = -1;
    for (addrinfo* ai = res; ai; ai = ai->ai_next) {
        fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) {
            why = ErrnoText(errno);
            continue;
        }
        int one = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (::bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && ::listen(fd, 1024) == 0) break;
        why = ErrnoText(errno);
        ::close(fd);
        fd = -1;
    }
    freeaddrinfo(res);
    if (fd < 0) return Fail("{}:{}: {}", host, port, why);
    return fd;
}

// Reports the port actually bound, which is how a requested port of 0 becomes known. Returns 0
// when it cannot tell.
int boundPort(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
    if (ss.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
    return 0;
}

}  // namespace

struct HttpCallbacks {
    static MHD_Result access(void* cls, MHD_Connection* c, const char* url, const char* method, const char*,
                             const char* data, size_t* size, void** reqCls) {
        auto* srv = static_cast<HttpServer*>(cls);
        auto* ex = static_cast<Exchange*>(*reqCls);
        if (!ex) {
            // A new request: its headers are in.
            if (srv->Stopping()) return MHD_NO;
            const auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
            auto* cs = info ? static_cast<ConnState*>(info->socket_context) : nullptr;
            // Without its ConnState the request cannot be tracked, so the connection is closed.
            if (!cs) return MHD_NO;
            ex = new Exchange();
            *reqCls = ex;
            ex->conn_ = c;
            ex->cs_ = cs;
            ex->server_ = srv;
            ex->method_ = method ? method : "";
            ex->path_ = url ? url : "";
            ex->address_ = cs->address;
            ex->started_ = Clock::now();
            srv->begin(*ex);
            // Held or deferred: a worker may be answering it already, and
            // owns its state until the connection is resumed; the call after
            // the resume says how it went.
            if (ex->pending_) return MHD_YES;
            // begin already answered, for example with a refusal, which left the phase at Discard.
            // The answer is queued at once, before any body is read.
            if (ex->phase_ == Exchange::Phase::Discard) return MHD_YES == srv->queue(*ex) ? MHD_YES : MHD_NO;
            return MHD_YES;
        }
        if (ex->afterHold_) {
            // The first call again, now that the hold is over: still before
            // the body, so an answer can go out without reading it.
            ex->afterHold_ = false;
            ex->pending_.reset();
            ex->cs_->working.store(false, std::memory_order_release);
            if (ex->phase_ == Exchange::Phase::Discard) return srv->queue(*ex) == MHD_YES ? MHD_YES : MHD_NO;
            if (*size == 0) return MHD_YES;
        }
        // Answered drops any further data. Held waits for its Gate. Working queues the answer once
        // a Completion has set it, and otherwise keeps waiting.
        switch (ex->phase_) {
            case Exchange::Phase::Answered:
                *size = 0;
                return MHD_YES;
            case Exchange::Phase::Held:
                return MHD_YES;
            case Exchange::Phase::Working:
                if (ex->answer_) {
                    ex->cs_->working.store(false, std::memory_order_release);
                    return srv->queue(*ex) == MHD_YES ? MHD_YES : MHD_NO;
                }
                return MHD_YES;
            case Exchange::Phase::Discard:
            case Exchange::Phase::Body:
                break;
        }
        if (*size > 0) {
            // Counts bytes in Discard too, so a dropped body still obeys the route's limit.
            // Declared lengths were already checked in begin.
            ex->received_ += *size;
            // A body past the route's limit (only a chunked one can get
            // here): the connection goes now, the rest unread.
            if (ex->received_ > ex->maxBody_) return MHD_NO;
            if (ex->phase_ == Exchange::Phase::Body) {
                const bool ok = ex->handler_->OnData(*ex, std::string_view(data, *size));
                // A handler that refuses a chunk closes the connection.
                if (!ok) return MHD_NO;
            }
            *size = 0;
            return MHD_YES;
        }
        // The body is complete.
        if (ex->phase_ == Exchange::Phase::Body) {
            ex->handler_->OnEnd(*ex);
            // OnEnd deferred the request, so its Completion will bring the answer later.
            if (ex->phase_ == Exchange::Phase::Working) return MHD_YES;
        }
        // A handler that finished without answering gets a 500.
        if (!ex->answer_) ex->answer_ = Answer{500, errorBody("internal error"), {}};
        return srv->queue(*ex) == MHD_YES ? MHD_YES : MHD_NO;
    }

    // Runs once when a request ends. It marks any pending state done under its lock, so a worker's
    // later answer does not touch the Exchange deleted below.
    static void completed(void* cls, MHD_Connection*, void** reqCls, MHD_RequestTerminationCode) {
        auto* srv = static_cast<HttpServer*>(cls);
        auto* ex = static_cast<Exchange*>(*reqCls);
        if (!ex) return;
        *reqCls = nullptr;
        const auto now = Clock::now();
        if (ex->pending_) {
            // Closed while its work ran (only at a stop): the work's answer
            // must not reach it.
            std::lock_guard lk(ex->pending_->mu);
            if (!ex->pending_->done) {
                ex->pending_->done = true;
                std::lock_guard g(srv->mu_);
                srv->pending_.erase(ex->pending_.get());
            }
        }
        if (ex->cs_) {
            // exchange makes the count go down at most once for each counted answer.
            if (ex->cs_->answering.exchange(false)) srv->answering_.fetch_sub(1);
            ex->cs_->streaming.store(false);
            ex->cs_->working.store(false);
            // On a kept-alive connection, the next request's deadline counts from now.
            ex->cs_->readySince = now;
            ex->cs_->setDeadline(now + srv->opts_.requestDeadline);
        }
        // Status 0 marks a request that never had an answer queued.
        srv->router_.Finished(*ex, ex->phase_ == Exchange::Phase::Answered ? ex->status_ : 0,
                              std::chrono::duration_cast<std::chrono::microseconds>(now - ex->started_));
        delete ex;
    }

    // STARTED creates the ConnState; the other notice removes it from conns_ under mu_ before
    // closing the duplicate, so the sweeper never shuts down a descriptor number that has been
    // closed and reused.
    static void connection(void* cls, MHD_Connection* c, void** socketCtx, MHD_ConnectionNotificationCode toe) {
        auto* srv = static_cast<HttpServer*>(cls);
        if (toe == MHD_CONNECTION_NOTIFY_STARTED) {
            auto* cs = new ConnState();
            const auto* fdInfo = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
            // The duplicate lets the sweeper shut the socket down without owning libmicrohttpd's
            // descriptor. If fcntl fails, fd stays -1 and the sweeper skips the connection.
            if (fdInfo) cs->fd = ::fcntl(fdInfo->connect_fd, F_DUPFD_CLOEXEC, 0);
            const auto* addr = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            cs->address = AddressKey(addr ? addr->client_addr : nullptr);
            cs->readySince = Clock::now();
            cs->setDeadline(cs->readySince + srv->opts_.requestDeadline);
            *socketCtx = cs;
            std::lock_guard lk(srv->mu_);
            srv->conns_.insert(cs);
            // Stopping: it was accepted before the listening socket closed.
            if (srv->Stopping() && cs->fd >= 0) {
                ::shutdown(cs->fd, SHUT_RDWR);
                cs->shut = true;
            }
            return;
        }
        auto* cs = static_cast<ConnState*>(*socketCtx);
        if (!cs) return;
        *socketCtx = nullptr;
        {
            std::lock_guard lk(srv->mu_);
            srv->conns_.erase(cs);
        }
        if (cs->fd >= 0) ::close(cs->fd);
        delete cs;
    }
};

// Checks run in order: header count (431), Content-Encoding (415), Transfer-Encoding (501) and
// Content-Length (400). Then the Router opens a handler and may answer by itself. A body over the
// route's limit is refused with 413, and a chunked body is refused up front when the limit is 0.
void HttpServer::begin(Exchange& ex) {
    auto refuse = [&](int status, const char* why) { ex.Reply(Answer{status, errorBody(why), {}}); };
    const unsigned headers = unsigned(MHD_get_connection_values(ex.conn_, MHD_HEADER_KIND, nullptr, nullptr));
    if (headers > opts_.maxHeaders) return refuse(431, "too many header fields");
    if (auto enc = ex.Header(MHD_HTTP_HEADER_CONTENT_ENCODING); enc && !EqualFold(Trim(*enc), "identity"))
        return refuse(415, "content encodings are not accepted");
    bool chunked = false;
    if (auto te = ex.Header(MHD_HTTP_HEADER_TRANSFER_ENCODING)) {
        if (!EqualFold(Trim(*te), "chunked")) return refuse(501, "only the chunked transfer coding is accepted");
        chunked = true;
    }
    if (auto cl = ex.Header(MHD_HTTP_HEADER_CONTENT_LENGTH)) {
        std::uint64_t n = 0;
        if (!parseLength(*cl, n)) return refuse(400, "bad Content-Length");
        ex.contentLength_ = n;
    }
    ex.handler_ = router_.Open(ex);
    if (ex.answer_) return;
    if (!ex.handler_) return refuse(500, "internal error");
    ex.maxBody_ = ex.handler_->MaxBody();
    if ((ex.contentLength_ && *ex.contentLength_ > ex.maxBody_) || (chunked && ex.maxBody_ == 0))
        return refuse(413, "body too large");
    // The handler's own deadline applies when it is positive, and the server default otherwise. It
    // counts from readySince, so time spent waiting for the headers is included. For example, with
    // a 60 s handler deadline and a 10 s default, the limit is readySince + 60 s.
    const auto deadline = ex.handler_->Deadline().count() > 0 ? ex.handler_->Deadline() : opts_.requestDeadline;
    ex.cs_->setDeadline(ex.cs_->readySince + deadline);
    ex.handler_->Start(ex);
}

// A streamed answer's side of its connection. The event thread suspends
// the connection when the stream has nothing ready; the stream's wake-up
// resumes it. Both under mu, so no wake-up is lost between them.
struct HttpServer::Stream {
    std::mutex mu;
    HttpServer* srv = nullptr;
    MHD_Connection* conn = nullptr;
    std::shared_ptr<BodyStream> body;
    bool suspended = false, closed = false;

    // Takes a weak pointer, so a wake-up that arrives after the response is freed does nothing.
    static void wake(const std::weak_ptr<Stream>& w) {
        auto st = w.lock();
        if (!st) return;
        std::lock_guard lk(st->mu);
        if (st->closed || !st->suspended) return;
        st->suspended = false;
        MHD_resume_connection(st->conn);
    }

    static ssize_t read(void* cls, uint64_t pos, char* buf, size_t max) {
        auto& st = *static_cast<std::shared_ptr<Stream>*>(cls);
        std::lock_guard lk(st->mu);
        // A stop ends every stream: none is suspended once it has begun.
        if (st->srv->Stopping()) return MHD_CONTENT_READER_END_WITH_ERROR;
        // Read returns bytes written, a negative value for an error, or 0 when nothing is ready
        // yet. In the last case the callback passed here later resumes the connection.
        const long n = st->body->Read(pos, buf, max, [w = std::weak_ptr<Stream>(st)] { wake(w); });
        if (n > 0) return ssize_t(n);
        if (n < 0) return MHD_CONTENT_READER_END_WITH_ERROR;
        st->suspended = true;
        MHD_suspend_connection(st->conn);
        return 0;
    }

    // libmicrohttpd calls this when it drops the response. closed stops later wake-ups from
    // resuming the connection, and the local copy keeps the Stream alive until the function ends.
    static void free(void* cls) {
        auto* holder = static_cast<std::shared_ptr<Stream>*>(cls);
        std::shared_ptr<Stream> st = *holder;
        delete holder;
        {
            std::lock_guard lk(st->mu);
            st->closed = true;
        }
        std::lock_guard g(st->srv->mu_);
        st->srv->streams_.erase(st.get());
    }
};

int HttpServer::queue(Exchange& ex) {
    Answer& a = *ex.answer_;
    MHD_Response* r = nullptr;
    if (a.stream) {
        auto st = std::make_shared<Stream>();
        st->srv = this;
        st->conn = ex.conn_;
        st->body = a.stream;
        auto* holder = new std::shared_ptr<Stream>(st);
        // Stream data is pulled in 128 KiB blocks. The heap holder is owned by the response and
        // released through Stream::free.
        r = MHD_create_response_from_callback(a.stream->Size(), 128u << 10, &Stream::read, holder, &Stream::free);
        if (!r) {
            delete holder;
            return MHD_NO;
        }
        std::lock_guard lk(mu_);
        streams_.insert(st.get());
        ex.cs_->streaming.store(true, std::memory_order_release);
    } else {
        // The body is copied, so the Answer need not outlive the response.
        r = MHD_create_response_from_buffer(a.body.size(), a.body.data(), MHD_RESPMEM_MUST_COPY);
    }
    if (!r) return MHD_NO;
    if (!a.contentType.empty()) MHD_add_response_header(r, MHD_HTTP_HEADER_CONTENT_TYPE, a.contentType.c_str());
    for (const auto& [k, v] : a.headers) MHD_add_response_header(r, k.c_str(), v.c_str());
    // During a stop, keep-alive is ended so the connection closes after this answer.
    if (Stopping()) MHD_add_response_header(r, MHD_HTTP_HEADER_CONNECTION, "close");
    const MHD_Result ok = MHD_queue_response(ex.conn_, unsigned(a.status), r);
    // Releases this reference only; the queued response stays with the connection.
    MHD_destroy_response(r);
    // Set even when queueing failed, so further body data is dropped.
    ex.phase_ = Exchange::Phase::Answered;
    if (ok == MHD_YES) {
        ex.status_ = a.status;
        // answering_ counts connections with a queued answer, each at most once. completed counts
        // it back down, and Stop waits for it to reach zero.
        if (!ex.cs_->answering.exchange(true)) answering_.fetch_add(1);
    }
    return ok;
}

// Shuts down connections past their deadline (or, for a stop, every one
// not being worked on or answered): libmicrohttpd then reads the end of the
// stream and closes them on its own thread.
void HttpServer::sweep(bool all) {
    const auto now = Clock::now();
    std::lock_guard lk(mu_);
    for (ConnState* cs : conns_) {
        // Worked-on connections are left for their worker, or for Stop's 503.
        if (cs->shut || cs->fd < 0 || cs->working.load(std::memory_order_acquire)) continue;
        // A stop waits for answers being sent, except streamed ones (an
        // archive may take long).
        const bool due = all ? !cs->answering.load(std::memory_order_acquire) ||
                                   cs->streaming.load(std::memory_order_acquire) || now > cs->getDeadline()
                             : now > cs->getDeadline();
        if (!due) continue;
        ::shutdown(cs->fd, SHUT_RDWR);
        cs->shut = true;
    }
}

// Checks every 100 ms, so a deadline can be enforced up to about that much late. During a stop
// every check is the broad one.
void HttpServer::sweeper() {
    while (!sweeperStop_.load(std::memory_order_acquire)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sweep(Stopping());
    }
}

std::size_t HttpServer::Connections() const {
    std::lock_guard lk(mu_);
    return conns_.size();
}

Result<std::unique_ptr<HttpServer>> HttpServer::Start(const HttpOptions& opts, Router& router) {
    const bool tls = !opts.tlsCert.empty() || !opts.tlsKey.empty();
    // TLS is asked for by setting either part, and both parts are needed.
    if (tls && (opts.tlsCert.empty() || opts.tlsKey.empty())) return Fail("TLS needs both a certificate and a key");
    if (tls && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES)
        return Fail("this libmicrohttpd was built without TLS");
    std::unique_ptr<HttpServer> s(new HttpServer(opts, router));
    auto fd = listenOn(opts.host, opts.port);
    if (!fd) return Fail(fd.error());
    s->listenFd_ = *fd;
    s->port_ = boundPort(*fd);

    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_ERROR_LOG;
    if (tls) flags |= MHD_USE_TLS;
    std::vector<MHD_OptionItem> o;
    o.push_back({MHD_OPTION_EXTERNAL_LOGGER, intptr_t(&mhdLog), nullptr});
    o.push_back({MHD_OPTION_LISTEN_SOCKET, intptr_t(*fd), nullptr});
    // A pool is asked for only with more than one thread.
    if (opts.threads > 1) o.push_back({MHD_OPTION_THREAD_POOL_SIZE, intptr_t(opts.threads), nullptr});
    o.push_back({MHD_OPTION_CONNECTION_LIMIT, intptr_t(opts.maxConnections), nullptr});
    o.push_back({MHD_OPTION_PER_IP_CONNECTION_LIMIT, intptr_t(opts.maxPerAddress), nullptr});
    o.push_back({MHD_OPTION_CONNECTION_MEMORY_LIMIT, intptr_t(opts.connectionMemory), nullptr});
    // Silence on a connection for this long closes it whatever its deadline.
    o.push_back({MHD_OPTION_CONNECTION_TIMEOUT, intptr_t(30), nullptr});
    o.push_back({MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&HttpCallbacks::completed), s.get()});
    o.push_back({MHD_OPTION_NOTIFY_CONNECTION, intptr_t(&HttpCallbacks::connection), s.get()});
    o.push_back({MHD_OPTION_SIGPIPE_HANDLED_BY_APP, intptr_t(1), nullptr});
    if (tls) {
        // Points into s->opts_, whose strings live as long as the server and therefore the daemon.
        o.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(s->opts_.tlsCert.c_str())});
        o.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(s->opts_.tlsKey.c_str())});
        // Allows TLS 1.2 and 1.3 only.
        o.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>("NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2")});
    }
    o.push_back({MHD_OPTION_END, 0, nullptr});
    s->daemon_ = MHD_start_daemon(flags, 0, nullptr, nullptr, reinterpret_cast<MHD_AccessHandlerCallback>(&HttpCallbacks::access),
                                  s.get(), MHD_OPTION_ARRAY, o.data(), MHD_OPTION_END);
    if (!s->daemon_) {
        ::close(s->listenFd_);
        s->listenFd_ = -1;
        return Fail("cannot start the HTTP service{}", tls ? " (check the certificate and key)" : "");
    }
    // Started last and given a raw pointer; Stop joins the thread before the server can go away.
    s->sweeper_ = std::thread([p = s.get()] { p->sweeper(); });
    return s;
}

void HttpServer::Stop(std::chrono::milliseconds drain) {
    // Only the first call runs; later calls, the destructor's included, return at once.
    if (stopped_.exchange(true)) return;
    // From here access refuses new requests, connection shuts down newly accepted sockets, and
    // queue adds Connection: close.
    stopping_.store(true, std::memory_order_release);
    const auto until = Clock::now() + drain;
    if (daemon_) {
        // Quiescing hands the listening socket back to be closed here, and listenFd_ is cleared so
        // the destructor does not close it again.
        const MHD_socket lfd = MHD_quiesce_daemon(daemon_);
        if (lfd != MHD_INVALID_SOCKET) ::close(lfd);
        listenFd_ = -1;
    }
    sweep(true);
    // Streams waiting for their next part go on to their end (read: the stop).
    {
        std::lock_guard lk(mu_);
        for (Stream* st : streams_) {
            std::lock_guard g(st->mu);
            if (!st->suspended || st->closed) continue;
            st->suspended = false;
            MHD_resume_connection(st->conn);
        }
    }
    // Waits until no work is pending and no answer is being sent, or until the drain time runs
    // out, sweeping each round. With a drain of 0 it checks once and moves on.
    for (;;) {
        {
            std::lock_guard lk(mu_);
            if (pending_.empty() && answering_.load() == 0) break;
        }
        if (Clock::now() >= until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sweep(true);
    }
    // What is still being worked on is answered now; its work's own answer
    // will find it done.
    std::vector<std::shared_ptr<Completion::State>> left;
    {
        std::lock_guard lk(mu_);
        for (auto& [raw, st] : pending_) left.push_back(st);
    }
    // Each leftover is answered through its own Completion, so done is set and the worker's later
    // answer is ignored.
    for (auto& st : left) Completion{st}(Answer{503, errorBody("the server is stopping"), {{"Retry-After", "5"}}});
    sweeperStop_.store(true);
    if (sweeper_.joinable()) sweeper_.join();
    if (daemon_) {
        MHD_stop_daemon(daemon_);
        daemon_ = nullptr;
    }
}

HttpServer::~HttpServer() {
    // A zero drain: whatever is still pending gets a 503 at once.
    Stop(std::chrono::milliseconds(0));
    if (listenFd_ >= 0) ::close(listenFd_);
}

}  // namespace qv::server
