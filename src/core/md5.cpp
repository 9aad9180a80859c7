#include "core/md5.h"

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <unistd.h>

namespace qv {
namespace {

struct CtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxFree>;

Ctx newCtx() {
    Ctx c(EVP_MD_CTX_new());
    if (c && EVP_DigestInit_ex(c.get(), EVP_md5(), nullptr) != 1) c.reset();
    return c;
}

std::string hexDigest(EVP_MD_CTX* c) {
    unsigned char d[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(c, d, &n);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (unsigned i = 0; i < n; ++i) {
        out.push_back(kHex[d[i] >> 4]);
        out.push_back(kHex[d[i] & 15]);
    }
    return out;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

std::string MD5Hex(std::string_view data) {
    Ctx c = newCtx();
    if (!c) return {};
    EVP_DigestUpdate(c.get(), data.data(), data.size());
    return hexDigest(c.get());
}

Result<std::string> FileMD5(const std::string& path) {
    Fd f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (f.fd < 0) return Fail("open {}: {}", path, ErrnoText(errno));
    // Hashed paths come from the library: a FIFO or device would never end.
    struct stat st{};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail("open {}: not a regular file", path);
    Ctx c = newCtx();
    if (!c) return Fail("md5 {}: no digest context", path);
    char buf[64 * 1024];
    for (;;) {
        ssize_t n = ::read(f.fd, buf, sizeof buf);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail("read {}: {}", path, ErrnoText(errno));
        }
        EVP_DigestUpdate(c.get(), buf, static_cast<size_t>(n));
    }
    return hexDigest(c.get());
}

}  // namespace qv
