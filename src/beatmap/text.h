#pragma once
// Text helpers of the .osu readers: white-space trimming, the strict number
// readers and line-by-line reading. Internal to the beatmap module.
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace qv::beatmap::text {

// Strips white space at both ends: ASCII space, \t \n \v \f \r, and the
// Unicode space characters (NBSP, U+2000..U+200A, U+3000, ...) in UTF-8.
std::string_view TrimSpaceSlow(std::string_view s);
inline std::string_view TrimSpace(std::string_view s) {
    // Most lines start and end with a visible ASCII character, which no
    // space (ASCII, or the lead or last byte of a UTF-8 one) can be.
    auto visible = [](char c) { return static_cast<unsigned char>(c - 0x21) < 0x7E - 0x21 + 1; };
    if (!s.empty() && visible(s.front()) && visible(s.back())) return s;
    return TrimSpaceSlow(s);
}

// Removes every leading and trailing '"'.
std::string_view TrimQuotes(std::string_view s);

enum class NumStatus { Ok, Range, Syntax };

// Optional sign and decimal digits only. Beyond the 64-bit range the value
// is the nearest representable one and the status is Range.
NumStatus ParseInt(std::string_view s, std::int64_t& out);
// The value of a field that must not fail: 0 when it does not parse, the
// nearest value when it is out of range.
std::int64_t ReadIntSlow(std::string_view s);
// Inline for the usual short unsigned field (every hit object has several).
inline std::int64_t ReadInt(std::string_view s) {
    if (s.empty() || s.size() > 18) return ReadIntSlow(s);
    std::int64_t v = 0;
    for (char c : s) {
        const unsigned d = static_cast<unsigned char>(c) - unsigned('0');
        if (d > 9) return ReadIntSlow(s);
        v = v * 10 + std::int64_t(d);
    }
    return v;
}

// Decimal or exponent notation ("12", "-1.5", ".5", "3e2"); no "inf" or
// "nan". Overflow gives an infinity, underflow zero (status Range).
NumStatus ParseReal(std::string_view s, double& out);
// ParseReal's value, 0 when it is not a finite number (as for bad syntax).
double ReadRealSlow(std::string_view s);
// Inline for the usual plain decimal ("-1234.25") of at most 15 digits: the
// digits and the power of ten are then both exact doubles, so their one
// correctly rounded quotient is the value the full reader gives.
inline double ReadReal(std::string_view s) {
    static constexpr double kPow10[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    const char* c = s.data();
    const char* const end = c + s.size();
    const bool neg = c != end && *c == '-';
    if (neg) ++c;
    std::uint64_t digits = 0;
    int count = 0, fraction = 0;
    for (; c != end && static_cast<unsigned>(*c - '0') <= 9; ++c, ++count) digits = digits * 10 + unsigned(*c - '0');
    if (c != end && *c == '.') {
        for (++c; c != end && static_cast<unsigned>(*c - '0') <= 9; ++c, ++count, ++fraction)
            digits = digits * 10 + unsigned(*c - '0');
    }
    if (c != end || count == 0 || count > 15) return ReadRealSlow(s);
    const double v = double(digits) / kPow10[fraction];
    return neg ? -v : v;
}

namespace detail {
// 0x80 in every byte of w that is not an ASCII digit.
inline std::uint64_t nonDigitBytes(std::uint64_t w) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
    const std::uint64_t low = w & 0x7F7F7F7F7F7F7F7FULL;  // no carry leaves a byte below
    const std::uint64_t from0 = low + 0x5050505050505050ULL;  // high bit: >= '0'
    const std::uint64_t past9 = low + 0x4646464646464646ULL;  // high bit: > '9'
    return ~(from0 & ~past9 & ~w) & kHigh;
}
// The value of the first count (1..8) digits of w, the first one in the
// lowest byte: shifted to the top, the bytes below count as leading zeros.
inline std::uint64_t digitsValue(std::uint64_t w, int count) {
    w <<= 8 * (8 - count);
    w = ((w & 0x0F0F0F0F0F0F0F0FULL) * 2561) >> 8;
    w = ((w & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
    return ((w & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32;
}
}  // namespace detail

// A short plain number at c, moving c past it: an optional sign and 1 to 18
// digits (which cannot overflow). False for anything else (c is then left
// anywhere), which the general readers decide. Where 8 bytes may be read,
// the digits are found and added up 8 at a time, without a branch per digit.
[[gnu::always_inline]] inline bool ReadShortInt(const char*& c, const char* end, std::int64_t& out) {
    bool neg = false;
    if (c != end && (*c == '+' || *c == '-')) neg = *c++ == '-';
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (end - c >= 8) {
        std::uint64_t w;
        std::memcpy(&w, c, 8);
        if (const std::uint64_t stop = detail::nonDigitBytes(w); stop != 0) {
            const int count = __builtin_ctzll(stop) >> 3;
            if (count == 0) return false;
            const auto x = static_cast<std::int64_t>(detail::digitsValue(w, count));
            c += count;
            out = neg ? -x : x;
            return true;
        }
    }
#endif
    const char* digits = c;
    std::uint64_t x = 0;
    while (c != end && static_cast<unsigned>(*c - '0') <= 9) x = x * 10 + static_cast<unsigned>(*c++ - '0');
    const auto count = c - digits;
    if (count == 0 || count > 18) return false;
    out = neg ? -std::int64_t(x) : std::int64_t(x);
    return true;
}

// Splits on every sep into out (cleared first); one empty field for "".
void SplitInto(std::string_view s, char sep, std::vector<std::string_view>& out);
// The same, adding to what out holds.
void SplitAppend(std::string_view s, char sep, std::vector<std::string_view>& out);

// Lines longer than this are read past and dropped whole: no real beatmap
// line comes near it, and it keeps one hostile line from costing memory.
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;

// Calls fn with every line of the data, without its line end. A UTF-8
// byte-order mark at the very start is dropped.
void ForEachLine(std::string_view data, const std::function<void(std::string_view)>& fn);

// The same over a file, read in blocks; stops quietly at a read error after
// handing over the partial line. The error is the open error.
Result<> ForEachFileLine(const std::string& path, const std::function<void(std::string_view)>& fn);

}  // namespace qv::beatmap::text
