/*
 * Keeps one TCP connection to a loopback port open across requests, bound to a chosen source
 * address, and parses just enough of each HTTP/1.1 answer to return its status and body. Send
 * opens the socket on first use, writes the whole request, then reads until the header block plus
 * Content-Length bytes of body are buffered. If the write or the read fails, it drops the socket
 * and tries once more on a new one. Bytes past one answer stay in buf_ for the next read, and
 * reset discards them along with the descriptor.
 */
#pragma once
// A kept-alive HTTP/1.1 connection over a raw socket, from a chosen
// loopback source address: the load programs' client, as cheap as a client
// can be on the machine it shares with the server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace qv::benchserver {

// One kept-alive connection from a given loopback source address.
class Conn {
public:
    Conn(int port, std::string source = "127.0.0.1") : port_(port), source_(std::move(source)) {}
    ~Conn() { reset(); }

    // The answer's status, or 0; its body into body when given.
    int Send(const std::string& raw, std::string* body = nullptr) {
        // Two attempts: a kept-alive socket the server has since closed fails the first, and the
        // second opens a fresh one.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (fd_ < 0 && !open()) return 0;
            if (sendAll(raw)) {
                int st = read(body);
                if (st) return st;
            }
            reset();
        }
        return 0;
    }

private:
    bool open() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // Binding with port 0 fixes only the source address and lets the kernel pick the source
        // port; the destination below is always 127.0.0.1.
        sockaddr_in s{};
        s.sin_family = AF_INET;
        ::inet_pton(AF_INET, source_.c_str(), &s.sin_addr);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&s), sizeof s);
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(std::uint16_t(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            reset();
            return false;
        }
        // After 30 s without data recv fails, so read returns 0 and Send retries or gives up.
        timeval tv{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return true;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        buf_.clear();
    }
    bool sendAll(std::string_view d) {
        while (!d.empty()) {
            ssize_t n = ::send(fd_, d.data(), d.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            d.remove_prefix(std::size_t(n));
        }
        return true;
    }
    // Example: headers ending at offset 100 with "Content-Length: 20" need 124 buffered bytes;
    // those 124 are then erased and any rest is kept. The header match is exact and
    // case-sensitive; without it the body is taken as empty.
    int read(std::string* body) {
        char chunk[65536];
        for (;;) {
            const auto end = buf_.find("\r\n\r\n");
            if (end != std::string::npos) {
                int status = 0;
                std::sscanf(buf_.c_str(), "HTTP/%*s %d", &status);
                std::size_t len = 0;
                auto cl = buf_.find("Content-Length: ");
                if (cl != std::string::npos && cl < end) len = std::strtoull(buf_.c_str() + cl + 16, nullptr, 10);
                if (buf_.size() >= end + 4 + len) {
                    const bool close = buf_.find("Connection: close") < end;
                    if (body) body->assign(buf_, end + 4, len);
                    buf_.erase(0, end + 4 + len);
                    if (close) reset();
                    return status;
                }
            }
            ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
            if (n <= 0) return 0;
            buf_.append(chunk, std::size_t(n));
        }
    }

    int port_;
    std::string source_;
    int fd_ = -1;
    std::string buf_;
};

}  // namespace qv::benchserver
