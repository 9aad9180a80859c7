/*
 * A libcurl-backed HTTP client. Client::Do runs each request on a fresh easy handle, configured
 * from the client's ClientOptions and the Request. It streams the body through onBody into the
 * Response or into the caller's BodySink, and gathers headers through onHeader. It then turns
 * curl's outcome into a Result. Clients built with KeepAlive attach every handle to one Share, so
 * their connections and DNS answers are reused across threads. StatusText maps a status code to
 * its reason phrase.
 */
#include "net/http.h"

#include <array>
#include <cstdlib>
#include <mutex>

#include <curl/curl.h>

#include "core/strings.h"
#include "core/version.h"

namespace qv::net {
namespace {

// Both the Client constructor and Do call this; call_once keeps concurrent first requests from
// running libcurl's global set-up twice.
void globalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns the handle and the header list of one request and frees them on every return path of Do,
// including its early Fail returns; the list must outlive curl_easy_perform, which reads it in
// place.
struct Easy {
    CURL* h = curl_easy_init();
    curl_slist* headers = nullptr;
    ~Easy() {
        curl_slist_free_all(headers);
        if (h) curl_easy_cleanup(h);
    }
};

// State of one transfer shared by Do and onBody; a limit of 0 would mean unlimited, though Do
// always passes the request's or the client's non-zero cap.
struct Sink {
    Response* resp;
    std::size_t limit;
    CURL* h = nullptr;
    const Request* req = nullptr;
    std::uint64_t got = 0;  // bytes of the body so far
    bool tooLarge = false;
    bool refused = false;  // the caller's BodySink said stop
};

size_t onBody(char* data, size_t size, size_t n, void* user) {
    auto* s = static_cast<Sink*>(user);
    const size_t len = size * n;
    // The limit is checked on the running total before counting the chunk: with limit 1048576, got
    // 1048000 and len 1000, 1049000 exceeds it, so the transfer stops with nothing of that chunk
    // kept.
    if (s->limit && s->got + len > s->limit) {
        s->tooLarge = true;
        return 0;  // makes curl stop with a write error
    }
    s->got += len;
    long status = 0;
    // The status is only looked up when a BodySink exists; without one it stays 0 and every chunk
    // is buffered in resp->Body.
    if (s->req->BodySink) curl_easy_getinfo(s->h, CURLINFO_RESPONSE_CODE, &status);
    // A 2xx body goes to the caller's sink, while any other answer, such as an error page, is kept
    // in Body so the caller can still read it.
    if (status >= 200 && status <= 299) {
        if (!s->req->BodySink(std::string_view(data, len))) {
            s->refused = true;
            return 0;
        }
    } else {
        s->resp->Body.append(data, len);
    }
    if (s->req->Progress) {
        curl_off_t total = -1;
        curl_easy_getinfo(s->h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
        // An unknown content length comes back as -1 and is reported as a total of 0.
        s->req->Progress(s->got, total > 0 ? std::uint64_t(total) : 0);
    }
    return len;
}

// Asked about once a second while a transfer waits; non-zero aborts it.
int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Installed only when the request has a Cancel flag, so user is never null; a non-zero return
    // makes curl_easy_perform fail, and Do reports that with curl's message.
    const auto* cancel = static_cast<const std::atomic<bool>*>(user);
    return cancel->load(std::memory_order_acquire) ? 1 : 0;
}

size_t onHeader(char* data, size_t size, size_t n, void* user) {
    auto* resp = static_cast<Response*>(user);
    const size_t len = size * n;
    std::string_view line(data, len);
    // A status line starts the headers of a new answer (after a redirect or
    // an interim 100 Continue): only the final answer's are kept.
    if (line.starts_with("HTTP/")) {
        resp->Headers.clear();
        return len;
    }
    // The blank line ending the headers, like any line without a colon, is skipped; name and value
    // are passed through Trim before being stored.
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    resp->Headers.push_back({std::string(Trim(line.substr(0, colon))), std::string(Trim(line.substr(colon + 1)))});
    return len;
}

}  // namespace

// A connection cache that the requests of one client share, whatever thread
// they run on; libcurl asks for a lock around each use of it.
struct Client::Share {
    // curl_share_init may fail and leave sh null; the constructor then configures nothing, and Do
    // attaches the share only when sh is set.
    CURLSH* sh = curl_share_init();
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

    Share() {
        if (!sh) return;
        curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, lock);
        curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, unlock);
        curl_share_setopt(sh, CURLSHOPT_USERDATA, this);
        // Only the connection cache and the DNS cache are shared, not cookies or TLS sessions.
        curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    }
    ~Share() {
        if (sh) curl_share_cleanup(sh);
    }
    // Copying is deleted because the destructor frees sh and libcurl holds this object's address
    // as lock user data; Client shares one instance through a shared_ptr instead.
    Share(const Share&) = delete;
    Share& operator=(const Share&) = delete;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
        // One mutex per kind of shared data; the modulo keeps any value libcurl passes inside the
        // array.
        static_cast<Share*>(user)->locks[std::size_t(data) % CURL_LOCK_DATA_LAST].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* user) {
        static_cast<Share*>(user)->locks[std::size_t(data) % CURL_LOCK_DATA_LAST].unlock();
    }
};

// Names match case-insensitively and the first match wins; an absent header and an empty one both
// give an empty string.
std::string Response::HeaderValue(std::string_view name) const {
    for (const auto& h : Headers)
        if (EqualFold(h.Name, name)) return h.Value;
    return {};
}

Client::Client(ClientOptions opts) : opts_(std::move(opts)) {
    globalInit();
    if (opts_.UserAgent.empty()) opts_.UserAgent = "Quorvel/" + std::string(kVersionLabel);
    if (opts_.MaxResponseBytes == 0) opts_.MaxResponseBytes = kDefaultMaxResponseBytes;
    // The QUORVEL_CA_FILE environment variable is consulted only when the options name no CA file.
    if (opts_.CAFile.empty())
        if (const char* ca = std::getenv("QUORVEL_CA_FILE"); ca && *ca) opts_.CAFile = ca;
    // Without KeepAlive no share is made, so each request's connection closes when its handle is
    // destroyed.
    if (opts_.KeepAlive) share_ = std::make_shared<Share>();
}

Result<Response> Client::Get(std::string url) const {
    Request r;
    r.URL = std::move(url);
    return Do(r);
}

Result<Response> Client::Post(std::string url, std::string contentType, std::string body) const {
    Request r;
    r.Method = "POST";
    r.URL = std::move(url);
    r.Headers.push_back({"Content-Type", std::move(contentType)});
    r.Body = std::move(body);
    return Do(r);
}

Result<Response> Client::Do(const Request& req) const {
    globalInit();
    Easy e;
    if (!e.h) return Fail("{} {}: cannot create a connection handle", req.Method, req.URL);
    CURL* h = e.h;
    char errbuf[CURL_ERROR_SIZE] = {0};
    Response resp;
    // A request's own MaxResponseBytes takes precedence over the client's cap.
    Sink sink{&resp, req.MaxResponseBytes ? req.MaxResponseBytes : opts_.MaxResponseBytes, h, &req};
    // A stated length past the limit fails before any of the body comes.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(sink.limit));
    // The request's time-out is used when positive, else the client's; when neither is positive,
    // no overall time limit is set.
    const auto timeout = req.Timeout.count() > 0 ? req.Timeout : opts_.Timeout;

    curl_easy_setopt(h, CURLOPT_URL, req.URL.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    // The scheme test ignores case; a redirect from an https URL may only lead to https, while a
    // plain http request may be redirected to either scheme.
    const bool https = req.URL.size() >= 8 && EqualFold(std::string_view(req.URL).substr(0, 8), "https://");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    // A request with a body is never sent on to another address.
    const bool follow = opts_.FollowRedirects && (req.Method == "GET" || req.Method == "HEAD");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
    // Caps redirect chains at ten hops so a redirect loop ends with an error.
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!opts_.CAFile.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, opts_.CAFile.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, opts_.UserAgent.c_str());
    if (timeout.count() > 0) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    if (opts_.ConnectTimeout.count() > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts_.ConnectTimeout.count()));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &resp);
    // An empty proxy string makes libcurl skip proxies, including those named in the environment.
    if (opts_.NoProxy) curl_easy_setopt(h, CURLOPT_PROXY, "");
    if (share_ && share_->sh) curl_easy_setopt(h, CURLOPT_SHARE, share_->sh);
    if (req.Cancel) {
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, onProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, req.Cancel);
    }

    if (req.Method == "GET") {
        curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (req.Method == "HEAD") {
        curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else {
        // A method other than GET, HEAD or POST is sent under its own name but with the body set
        // up as for a POST.
        if (req.Method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.Method.c_str());
        curl_easy_setopt(h, CURLOPT_POST, 1L);
        // libcurl reads the body in place rather than copying it; req is borrowed for the whole
        // call, so Body stays valid through curl_easy_perform.
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.Body.data());
        curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.Body.size()));
    }

    for (const auto& hd : req.Headers) {
        std::string line = hd.Name + ": " + hd.Value;
        if (hd.Value.empty()) line = hd.Name + ";";  // curl's way to send an empty header
        e.headers = curl_slist_append(e.headers, line.c_str());
    }
    // No "Expect: 100-continue" round trip before large bodies.
    e.headers = curl_slist_append(e.headers, "Expect:");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, e.headers);

    CURLcode rc = curl_easy_perform(h);
    // tooLarge is tested before rc because the aborted write also shows up as a generic write
    // error; a refused sink is likewise reported before curl's own code.
    if (sink.tooLarge || rc == CURLE_FILESIZE_EXCEEDED)
        return Fail("{} {}: response larger than {} bytes", req.Method, req.URL, sink.limit);
    if (sink.refused) return Fail("{} {}: the answer's body could not be kept", req.Method, req.URL);
    if (rc != CURLE_OK) {
        // The error buffer usually holds the more specific message; curl's generic text is used
        // when it is empty.
        std::string why = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
        return Fail("{} {}: {}", req.Method, req.URL, why);
    }
    // Reached only on transport success: a 4xx or 5xx answer is returned as a Response with its
    // status and body, for the caller to judge.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &resp.Status);
    return resp;
}

// Unknown codes give an empty view; every returned view refers to a string literal, so it stays
// valid for the life of the program.
std::string_view StatusText(long code) {
    switch (code) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 103: return "Early Hints";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Request Entity Too Large";
        case 414: return "Request URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Requested Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return "";
    }
}

}  // namespace qv::net
