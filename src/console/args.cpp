/*
 * Converts console argument texts into bool, integer and real values, and renders reals and
 * arbitrary byte strings as answer text. Each parser strips an optional sign itself before handing
 * the rest to std::from_chars. It accepts only text that is consumed completely, and reports
 * failures as "arg N" errors whose offending text is passed through Quote. Quote walks the bytes,
 * escaping ASCII controls and checking multi-byte sequences with utf8At, so that invalid bytes
 * come out as \xNN. FormatReal chooses exponent or fixed form from the exponent of the shortest
 * scientific rendering.
 */
#include "console/args.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace qv::console {

namespace {

// ASCII-only case folding: bytes outside A–Z must match exactly, so "INF" equals "inf" but
// accented letters never fold.
bool equalsFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// The length of a valid UTF-8 sequence at s[i] and its code point, or 0.
std::size_t utf8At(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    // Lead bytes below 0xC2 give 0: continuation bytes and the overlong two-byte leads 0xC0 and
    // 0xC1 cannot start a sequence.
    std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Two-byte overlongs were already excluded by the lead byte; here E0 80 80 decodes to 0, below
    // 0x800, and is refused, as are surrogates D800–DFFF.
    bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

std::string Quote(std::string_view s) {
    std::string out = "\"";
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\a': out += "\\a"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\v': out += "\\v"; break;
                default:
                    // Controls without a named escape and DEL become hex, e.g. ESC (0x1B) gives
                    // "\x1b".
                    if (c < 0x20 || c == 0x7F) out += fmt::format("\\x{:02x}", c);
                    else out.push_back(char(c));
            }
            ++i;
            continue;
        }
        char32_t cp = 0;
        std::size_t n = utf8At(s, i, cp);
        if (n == 0) {
            // Only the lead byte is escaped and scanning resumes at the next byte, so C3 41 comes
            // out as "\xc3A".
            out += fmt::format("\\x{:02x}", c);
            ++i;
        } else if (cp < 0xA0 || cp == 0xAD || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF) {
            out += fmt::format("\\u{:04x}", std::uint32_t(cp));  // invisible or line-breaking
            i += n;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    out += '"';
    return out;
}

// Matching is exact and case-sensitive, so "tRUE" and "yes" both fail.
Result<bool> ParseBoolArg(int n, std::string_view s) {
    for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
        if (s == t) return true;
    for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
        if (s == f) return false;
    return Fail("arg {}: want bool, got {}", n, Quote(s));
}

Result<std::int64_t> ParseIntArg(int n, std::string_view s) {
    std::string_view digits = s;
    bool neg = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
        neg = digits[0] == '-';
        digits.remove_prefix(1);
    }
    // from_chars alone would take a leading minus after the sign and stop at junk.
    bool ok = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    std::uint64_t mag = 0;
    if (ok) {
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), mag);
        ok = ec == std::errc() && p == digits.data() + digits.size();
    }
    constexpr std::uint64_t maxPos = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    // A negative value may reach one past the positive maximum: "-9223372036854775808" passes,
    // while "9223372036854775808" fails; larger inputs already failed as out of range in
    // from_chars.
    if (ok && mag > maxPos + (neg ? 1 : 0)) ok = false;
    if (!ok) return Fail("arg {}: want int, got {}", n, Quote(s));
    // Negating max+1 as int64 would overflow, so the minimum is returned directly.
    if (neg) return mag == maxPos + 1 ? std::numeric_limits<std::int64_t>::min() : -std::int64_t(mag);
    return std::int64_t(mag);
}

Result<double> ParseFloatArg(int n, std::string_view s) {
    std::string_view body = s;
    bool neg = false;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        neg = body[0] == '-';
        body.remove_prefix(1);
    }
    auto bad = [&] { return Fail("arg {}: want float, got {}", n, Quote(s)); };
    // from_chars for double takes its own minus sign, so "--1" or "+-1" would otherwise parse.
    if (body.empty() || body[0] == '+' || body[0] == '-') return bad();
    double inf = std::numeric_limits<double>::infinity();
    // Spellings are checked before from_chars in any ASCII case; the sign applies to infinity but
    // NaN ignores it.
    if (equalsFold(body, "inf") || equalsFold(body, "infinity")) return neg ? -inf : inf;
    if (equalsFold(body, "nan")) return std::numeric_limits<double>::quiet_NaN();
    double v = 0;
    auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
    // "1e999" fails as out of range, so infinity and NaN come only from the spellings above.
    if (ec != std::errc() || p != body.data() + body.size() || std::isinf(v) || std::isnan(v)) return bad();
    // The sign is applied after parsing, so "-0" yields negative zero.
    return neg ? -v : v;
}

std::string FormatReal(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
    // Zero is handled first so that negative zero keeps its sign as "-0".
    if (v == 0) return std::signbit(v) ? "-0" : "0";
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, r.ptr);  // "-1.2345e+06": shortest digits
    std::size_t e = sci.find('e');
    // The exponent is read from the shortest scientific form: 123456.0 gives "1.23456e+05",
    // exponent 5, so the fixed form "123456" is used.
    int exp = std::stoi(sci.substr(e + 1));
    if (exp < -4 || exp >= 6)
        return fmt::format("{}e{}{:02d}", sci.substr(0, e), exp < 0 ? '-' : '+', exp < 0 ? -exp : exp);
    // Fixed format without a precision keeps the shortest round-trip digits, e.g. 0.0001 gives
    // "0.0001".
    r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, r.ptr);
}

}  // namespace qv::console
