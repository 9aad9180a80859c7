#pragma once
// A small HTTP client over libcurl, shared by the beatmap upload, the game
// server client and the crash upload. One process-wide library setup, a
// fresh connection handle per request (so any thread may call), plain HTTP
// and HTTPS (the server's certificate always checked; no other scheme is
// followed), time-outs, request headers and bodies built by the caller (see
// multipart.h). A server is not trusted with more than it should send: every
// answer has a size limit, and only a GET or HEAD follows a redirect (a POST
// never sends its body on to another address; from HTTPS only to HTTPS).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace qv::net {

struct Header {
    std::string Name;
    std::string Value;
};

struct Request {
    std::string Method = "GET";
    std::string URL;
    std::vector<Header> Headers;
    std::string Body;
    // Whole request, connection to last byte; 0 takes the client's.
    std::chrono::milliseconds Timeout{0};
    // A larger answer fails the request; 0 takes the client's.
    std::size_t MaxResponseBytes = 0;
    // When set and it turns true, the request is abandoned within about a
    // second (the owner is shutting down); it then fails like a time-out.
    const std::atomic<bool>* Cancel = nullptr;
    // When set, the body of a 2xx answer is handed over piece by piece as it
    // arrives instead of being kept in Response::Body (any other answer's
    // body is kept as usual, for its error text); returning false abandons
    // the request. MaxResponseBytes still bounds the whole body.
    std::function<bool(std::string_view)> BodySink = {};
    // When set, told the bytes of the body received so far and the length
    // the answer stated (0 when it stated none) as they arrive.
    std::function<void(std::uint64_t got, std::uint64_t total)> Progress = {};
};

struct Response {
    long Status = 0;
    std::string Body;
    std::vector<Header> Headers;  // of the final answer, in order

    // The first header of that name (compared without case), or "".
    std::string HeaderValue(std::string_view name) const;
    bool OK() const { return Status >= 200 && Status <= 299; }
};

// The answer size limit of a client that sets none.
inline constexpr std::size_t kDefaultMaxResponseBytes = 4u << 20;

struct ClientOptions {
    std::chrono::milliseconds Timeout{0};    // 0: no limit
    std::chrono::milliseconds ConnectTimeout{0};
    std::size_t MaxResponseBytes = 0;        // 0: kDefaultMaxResponseBytes
    bool FollowRedirects = true;             // GET and HEAD only, up to 10
    // PEM file of the authorities that HTTPS servers' certificates are
    // checked against; empty: QUORVEL_CA_FILE when set, else the system's.
    std::string CAFile;
    std::string UserAgent;                   // empty: "Quorvel/<version>"
    bool NoProxy = false;                    // ignore the proxy environment variables
    // Keep connections open and reuse them across requests and threads (one
    // connection cache per client and its copies).
    bool KeepAlive = false;
};

class Client {
public:
    explicit Client(ClientOptions opts = {});

    // Any answer, whatever its status, is a Response; an error means no
    // answer (refused, unreachable, timed out, malformed URL, too large).
    Result<Response> Do(const Request& req) const;
    Result<Response> Get(std::string url) const;
    Result<Response> Post(std::string url, std::string contentType, std::string body) const;

    const ClientOptions& Options() const { return opts_; }

private:
    struct Share;
    ClientOptions opts_;
    std::shared_ptr<Share> share_;  // with KeepAlive only
};

// The standard reason phrase ("Not Found"), or "" for an unknown code.
std::string_view StatusText(long code);

}  // namespace qv::net
