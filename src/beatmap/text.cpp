#include "beatmap/text.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qv::beatmap::text {
namespace {

bool asciiSpace(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Length of the Unicode space character encoded at the start of s, or 0.
std::size_t leadingUnicodeSpace(std::string_view s) {
    auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    if (s.size() >= 2 && b(0) == 0xC2 && (b(1) == 0x85 || b(1) == 0xA0)) return 2;
    if (s.size() >= 3) {
        if (b(0) == 0xE1 && b(1) == 0x9A && b(2) == 0x80) return 3;
        if (b(0) == 0xE2 && b(1) == 0x80 &&
            ((b(2) >= 0x80 && b(2) <= 0x8A) || b(2) == 0xA8 || b(2) == 0xA9 || b(2) == 0xAF))
            return 3;
        if (b(0) == 0xE2 && b(1) == 0x81 && b(2) == 0x9F) return 3;
        if (b(0) == 0xE3 && b(1) == 0x80 && b(2) == 0x80) return 3;
    }
    return 0;
}

std::size_t trailingUnicodeSpace(std::string_view s) {
    for (std::size_t len : {std::size_t{2}, std::size_t{3}}) {
        if (s.size() >= len && leadingUnicodeSpace(s.substr(s.size() - len)) == len) return len;
    }
    return 0;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

constexpr std::string_view kBOM = "\xEF\xBB\xBF";

// Hands complete lines to fn, dropping over-long ones and a BOM in front of
// the first line.
class LineSink {
public:
    explicit LineSink(const std::function<void(std::string_view)>& fn) : fn_(fn) {}

    void Feed(std::string_view chunk) {
        while (!chunk.empty()) {
            const void* nl = std::memchr(chunk.data(), '\n', chunk.size());
            if (!nl) {
                if (!skipping_) {
                    if (pending_.size() + chunk.size() > kMaxLineBytes) {
                        pending_.clear();
                        pending_.shrink_to_fit();
                        skipping_ = true;
                    } else {
                        pending_.append(chunk);
                    }
                }
                return;
            }
            std::size_t pos = static_cast<const char*>(nl) - chunk.data();
            std::string_view part = chunk.substr(0, pos);
            chunk.remove_prefix(pos + 1);
            if (skipping_) {
                skipping_ = false;
                dropLine();
            } else if (pending_.empty()) {
                if (part.size() <= kMaxLineBytes) emit(part); else dropLine();
            } else if (pending_.size() + part.size() <= kMaxLineBytes) {
                pending_.append(part);
                emit(pending_);
                pending_.clear();
            } else {
                pending_.clear();
                dropLine();
            }
        }
    }

    // End of input: a last line without a line end still counts.
    void Finish() {
        if (!skipping_ && !pending_.empty()) emit(pending_);
        pending_.clear();
        skipping_ = false;
    }

private:
    void emit(std::string_view line) {
        if (first_) {
            first_ = false;
            if (line.starts_with(kBOM)) line.remove_prefix(kBOM.size());
        }
        fn_(line);
    }
    void dropLine() { first_ = false; }

    const std::function<void(std::string_view)>& fn_;
    std::string pending_;
    bool skipping_ = false;
    bool first_ = true;
};

}  // namespace

std::string_view TrimSpaceSlow(std::string_view s) {
    for (;;) {
        if (!s.empty() && asciiSpace(static_cast<unsigned char>(s.front()))) {
            s.remove_prefix(1);
        } else if (std::size_t n = leadingUnicodeSpace(s)) {
            s.remove_prefix(n);
        } else {
            break;
        }
    }
    for (;;) {
        if (!s.empty() && asciiSpace(static_cast<unsigned char>(s.back()))) {
            s.remove_suffix(1);
        } else if (std::size_t n = trailingUnicodeSpace(s)) {
            s.remove_suffix(n);
        } else {
            break;
        }
    }
    return s;
}

std::string_view TrimQuotes(std::string_view s) {
    while (!s.empty() && s.front() == '"') s.remove_prefix(1);
    while (!s.empty() && s.back() == '"') s.remove_suffix(1);
    return s;
}

NumStatus ParseInt(std::string_view s, std::int64_t& out) {
    out = 0;
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return NumStatus::Syntax;
    // Up to 18 digits cannot overflow: the common case skips the range checks.
    if (s.size() <= 18) {
        std::int64_t v = 0;
        for (char c : s) {
            const unsigned d = static_cast<unsigned char>(c) - unsigned('0');
            if (d > 9) return NumStatus::Syntax;
            v = v * 10 + std::int64_t(d);
        }
        out = neg ? -v : v;
        return NumStatus::Ok;
    }
    // Accumulate as a negative number: its range is one larger.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t v = 0;
    bool range = false;
    for (char c : s) {
        if (!isDigit(c)) return NumStatus::Syntax;
        if (range) continue;
        int d = c - '0';
        if (v < (kMin + d) / 10) {
            range = true;
            continue;
        }
        v = v * 10 - d;
    }
    if (range) {
        out = neg ? kMin : std::numeric_limits<std::int64_t>::max();
        return NumStatus::Range;
    }
    if (!neg) {
        if (v == kMin) {
            out = std::numeric_limits<std::int64_t>::max();
            return NumStatus::Range;
        }
        v = -v;
    }
    out = v;
    return NumStatus::Ok;
}

std::int64_t ReadIntSlow(std::string_view s) {
    std::int64_t v = 0;
    ParseInt(s, v);
    return v;
}

NumStatus ParseReal(std::string_view s, double& out) {
    out = 0;
    std::string_view body = s;
    bool plus = false;
    if (!body.empty() && body[0] == '+') {
        body.remove_prefix(1);
        plus = true;
    }
    // Grammar check first: from_chars alone would also take "inf" and
    // "nan", and a second sign after '+'.
    std::size_t i = 0;
    if (!plus && i < body.size() && body[i] == '-') ++i;
    std::size_t digits = 0;
    while (i < body.size() && isDigit(body[i])) ++i, ++digits;
    if (i < body.size() && body[i] == '.') {
        ++i;
        while (i < body.size() && isDigit(body[i])) ++i, ++digits;
    }
    if (digits == 0) return NumStatus::Syntax;
    if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
        ++i;
        if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < body.size() && isDigit(body[i])) ++i, ++expDigits;
        if (expDigits == 0) return NumStatus::Syntax;
    }
    if (i != body.size()) return NumStatus::Syntax;

    double v = 0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    if (ec == std::errc() && ptr == body.data() + body.size()) {
        out = v;
        return NumStatus::Ok;
    }
    // Out of range: strtod gives the infinity or the zero (or subnormal).
    std::string copy(body);
    errno = 0;
    out = std::strtod(copy.c_str(), nullptr);
    return NumStatus::Range;
}

double ReadRealSlow(std::string_view s) {
    double v = 0;
    ParseReal(s, v);
    // A number beyond a double (1e400) is no more a number the map can use
    // than a misspelt one: both read as 0.
    return std::isfinite(v) ? v : 0.0;
}

void SplitInto(std::string_view s, char sep, std::vector<std::string_view>& out) {
    out.clear();
    SplitAppend(s, sep, out);
}

void SplitAppend(std::string_view s, char sep, std::vector<std::string_view>& out) {
    // Fields are a few bytes long, so a memchr call per field costs more than
    // the search: the line is scanned 16 bytes at a time instead.
    const char* base = s.data();
    const std::size_t n = s.size();
    std::size_t start = 0, i = 0;
#if defined(__SSE2__)
    const __m128i needle = _mm_set1_epi8(sep);
    for (; i + 16 <= n; i += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + i));
        for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, needle))); mask != 0;
             mask &= mask - 1) {
            const std::size_t pos = i + static_cast<std::size_t>(__builtin_ctz(mask));
            out.emplace_back(base + start, pos - start);
            start = pos + 1;
        }
    }
#endif
    for (; i < n; ++i) {
        if (base[i] == sep) {
            out.emplace_back(base + start, i - start);
            start = i + 1;
        }
    }
    out.emplace_back(base + start, n - start);
}

void ForEachLine(std::string_view data, const std::function<void(std::string_view)>& fn) {
    LineSink sink(fn);
    sink.Feed(data);
    sink.Finish();
}

Result<> ForEachFileLine(const std::string& path, const std::function<void(std::string_view)>& fn) {
    struct Fd {
        int fd;
        ~Fd() {
            if (fd >= 0) ::close(fd);
        }
    } f{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)};
    if (f.fd < 0) return Fail("open {}: {}", path, ErrnoText(errno));
    // Only a regular file: a FIFO or a device named like a map would block
    // or never end. (O_NONBLOCK keeps the open itself from waiting.)
    struct stat st{};
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return Fail("open {}: not a regular file", path);
    LineSink sink(fn);
    std::string buf(64 * 1024, '\0');
    for (;;) {
        ssize_t n = ::read(f.fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end of file, or a read error: keep what was read
        sink.Feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    }
    sink.Finish();
    return {};
}

}  // namespace qv::beatmap::text
