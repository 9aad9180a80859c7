#pragma once
// Text helpers of the .osu readers: white-space trimming, the strict number
// readers and line-by-line reading. Internal to the beatmap module.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace qv::beatmap::text {

// Strips white space at both ends: ASCII space, \t \n \v \f \r, and the
// Unicode space characters (NBSP, U+2000..U+200A, U+3000, ...) in UTF-8.
std::string_view TrimSpace(std::string_view s);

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
double ReadReal(std::string_view s);

// Splits on every sep into out (cleared first); one empty field for "".
void SplitInto(std::string_view s, char sep, std::vector<std::string_view>& out);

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
