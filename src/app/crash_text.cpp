/*
 * Implements FixedText, an appender over a caller-owned buffer that writes byte by byte and sets a
 * sticky overflow flag instead of growing. It also provides JSON string escaping and a conversion
 * from Unix seconds to a UTC civil date. The time printers write through FixedText, so a report's
 * date needs no allocation and no time-zone lookup.
 */
#include "app/crash_text.h"

namespace qv::app::crash {

FixedText& FixedText::Put(std::string_view s) {
    for (char c : s) {
        // A piece that does not fit is cut at the byte that overflows, possibly inside a UTF-8
        // sequence, and full_ stays set until Clear.
        if (len_ + 1 >= cap_) {  // one byte kept for CStr's NUL
            full_ = true;
            break;
        }
        buf_[len_++] = c;
    }
    return *this;
}

FixedText& FixedText::Int(long long v) {
    char tmp[24];
    int n = 0;
    // The magnitude is taken in unsigned arithmetic, so the most negative value negates without
    // overflow. Digits come out lowest first and are replayed in reverse: -305 fills tmp with
    // "503" and writes "-305".
    unsigned long long u = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
    do {
        tmp[n++] = char('0' + u % 10);
        u /= 10;
    } while (u);
    if (v < 0) Put('-');
    while (n) Put(tmp[--n]);
    return *this;
}

FixedText& FixedText::Hex(std::uintptr_t v, int digits) {
    char tmp[20];
    int n = 0;
    do {
        tmp[n++] = "0123456789abcdef"[v & 0xF];
        v >>= 4;
    } while (v);
    Put("0x");
    // Pads with zeros up to digits, so Hex(0xab, 4) writes "0x00ab".
    for (int i = n; i < digits; ++i) Put('0');
    while (n) Put(tmp[--n]);
    return *this;
}

namespace {

// The length of a valid UTF-8 sequence at s[i], or 0.
std::size_t utf8Len(std::string_view s, std::size_t i) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = b(i);
    std::size_t n = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    if (n == 0 || i + n > s.size()) return 0;
    std::uint32_t cp = c & (n == 2 ? 0x1F : n == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < n; ++k) {
        if ((b(i + k) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (b(i + k) & 0x3F);
    }
    // Rejects overlong 3- and 4-byte forms, values above U+10FFFF and UTF-16 surrogates; ED A0 80
    // decodes to U+D800 and gives 0. The C2 lower bound already excludes overlong 2-byte forms.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return n;
}

}  // namespace

FixedText& FixedText::Json(std::string_view s) {
    Put('"');
    for (std::size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            std::size_t n = utf8Len(s, i);
            if (n == 0) {
                Put("\\ufffd");
                ++i;
            } else {
                Put(s.substr(i, n));
                i += n;
            }
            continue;
        }
        switch (c) {
            case '"': Put("\\\""); break;
            case '\\': Put("\\\\"); break;
            case '\n': Put("\\n"); break;
            case '\r': Put("\\r"); break;
            case '\t': Put("\\t"); break;
            default:
                if (c < 0x20 || c == '<' || c == '>' || c == '&') {
                    Put("\\u00").Put("0123456789abcdef"[c >> 4]).Put("0123456789abcdef"[c & 0xF]);
                } else {
                    Put(char(c));
                }
        }
        ++i;
    }
    return Put('"');
}

const char* FixedText::CStr() {
    // Put keeps len_ at most cap_ - 1, so the NUL lands inside the buffer.
    buf_[len_ < cap_ ? len_ : cap_ - 1] = 0;
    return buf_;
}

CivilTime UTCFromUnix(std::time_t t) {
    long long secs = t;
    long long days = secs / 86400, rem = secs % 86400;
    // Division truncates toward zero, so before 1970 the remainder is moved into 0..86399 by
    // borrowing a day: t = -1 gives day -1 at 23:59:59.
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // Days to a civil date (proleptic Gregorian), era by era of 400 years.
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // The year counted here starts in March, which puts February's leap day last. mp 0..9 are
    // March to December, and 10 and 11 are January and February of the next civil year, hence the
    // +1 on the year below.
    long long mp = (5 * doy + 2) / 153;
    CivilTime c{};
    c.day = int(doy - (153 * mp + 2) / 5 + 1);
    c.month = int(mp < 10 ? mp + 3 : mp - 9);
    c.year = int(yoe + era * 400 + (c.month <= 2 ? 1 : 0));
    c.hour = int(rem / 3600);
    c.minute = int(rem % 3600 / 60);
    c.second = int(rem % 60);
    return c;
}

namespace {

// Two zero-padded digits; only the last two of a larger value are kept.
void two(FixedText& out, int v) { out.Put(char('0' + v / 10 % 10)).Put(char('0' + v % 10)); }

void putCivil(FixedText& out, const CivilTime& c, char timeSep) {
    // The year is written by Int without padding, so a year below 1000 comes out with fewer than
    // four digits.
    out.Int(c.year).Put('-');
    two(out, c.month);
    out.Put('-');
    two(out, c.day);
    out.Put('T');
    two(out, c.hour);
    out.Put(timeSep);
    two(out, c.minute);
    out.Put(timeSep);
    two(out, c.second);
    out.Put('Z');
}

}  // namespace

void PutRFC3339UTC(FixedText& out, const CivilTime& c) { putCivil(out, c, ':'); }
void PutStamp(FixedText& out, const CivilTime& c) { putCivil(out, c, '-'); }

}  // namespace qv::app::crash
