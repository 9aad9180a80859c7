/*
 * Computes MD5 through OpenSSL's EVP interface. MD5Stream owns one digest context, takes bytes in
 * any number of Add calls, and renders the digest as hex once. MD5Hex and FileMD5 build on it;
 * FileMD5 reads its file in 64 KiB chunks.
 */
#include "core/md5.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <unistd.h>

namespace qv {
namespace {

// Closes the descriptor whichever way FileMD5 returns.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

MD5Stream::MD5Stream() : ctx_(EVP_MD_CTX_new()) {
    // A context that fails to initialise is freed and left null, so Ok() is false and Add and Hex
    // do nothing.
    if (ctx_ && EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx_);
        ctx_ = nullptr;
    }
}

MD5Stream::~MD5Stream() { EVP_MD_CTX_free(ctx_); }

void MD5Stream::Add(const void* data, std::size_t n) {
    if (ctx_) EVP_DigestUpdate(ctx_, data, n);
}

std::string MD5Stream::Hex() {
    if (!ctx_) return {};
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, d, &n);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (unsigned i = 0; i < n; ++i) {
        out.push_back(kHex[d[i] >> 4]);
        out.push_back(kHex[d[i] & 15]);
    }
    return out;
}

std::string MD5Hex(std::string_view data) {
    MD5Stream md5;
    md5.Add(data);
    return md5.Hex();
}

Result<std::string> FileMD5(const std::string& path) {
    Fd f;
    // O_NONBLOCK keeps the open from waiting on a FIFO with no writer before fstat can refuse it.
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (f.fd < 0) return Fail("open {}: {}", path, ErrnoText(errno));
    // Hashed paths come from the library: a FIFO or device would never end.
    struct stat st{};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail("open {}: not a regular file", path);
    MD5Stream md5;
    if (!md5.Ok()) return Fail("md5 {}: no digest context", path);
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            // A read interrupted by a signal is retried.
            if (errno == EINTR) continue;
            return Fail("read {}: {}", path, ErrnoText(errno));
        }
        md5.Add(buf, static_cast<size_t>(n));
    }
    return md5.Hex();
}

}  // namespace qv
