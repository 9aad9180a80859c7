/*
 * Converts between Timestamp values and RFC 3339 text. Civil fields are computed from UTC seconds
 * shifted by the zone offset, so FormatTimestamp prints local wall time. ParseTimestamp undoes
 * that shift and stores UTC seconds together with the offset it read. A value in years 0000..9999
 * with an offset of whole minutes under a day reads back equal to what was written. UTCFileStamp
 * uses the same civil conversion with no offset.
 */
#include "leaderboard/timestamp.h"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

namespace qv::leaderboard {

namespace {

using namespace std::chrono;

struct Civil {
    int year;
    unsigned month, day, hour, minute, second;
};

Civil toCivil(std::int64_t localSeconds) {
    // This is floor division: -1 gives days -1 and rem 86399, which is 1969-12-31T23:59:59. Plain
    // / and % would give day 0 and a negative remainder.
    std::int64_t days = localSeconds / 86400;
    std::int64_t rem = localSeconds % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    year_month_day ymd{sys_days{std::chrono::days{days}}};
    return {int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()), unsigned(rem / 3600),
            unsigned(rem / 60 % 60), unsigned(rem % 60)};
}

// Reads n ASCII digits starting at pos into out. Returns false when the text is too short or any
// character is not a digit.
bool digits(std::string_view s, std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

}  // namespace

Timestamp TimestampNow() {
    auto now = system_clock::now();
    auto ns = duration_cast<nanoseconds>(now.time_since_epoch()).count();
    Timestamp t;
    // Normalizing keeps nanos in 0..999999999 even for a clock before 1970: -1.5 s becomes -2 s
    // plus 500000000 ns.
    t.unixSeconds = ns / 1'000'000'000;
    t.nanos = std::int32_t(ns % 1'000'000'000);
    if (t.nanos < 0) {
        t.nanos += 1'000'000'000;
        --t.unixSeconds;
    }
    std::time_t secs = std::time_t(t.unixSeconds);
    std::tm tm{};
    // If localtime_r fails, the offset stays 0 and the time is written as UTC with Z.
    if (::localtime_r(&secs, &tm)) t.offsetSeconds = std::int32_t(tm.tm_gmtoff);
    return t;
}

std::optional<std::string> FormatTimestamp(const Timestamp& t) {
    Civil c = toCivil(t.unixSeconds + t.offsetSeconds);
    if (c.year < 0 || c.year > 9999) return std::nullopt;
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", c.year, c.month, c.day, c.hour, c.minute,
                                  c.second);
    if (t.nanos != 0) {
        std::string frac = fmt::format("{:09}", t.nanos);
        while (!frac.empty() && frac.back() == '0') frac.pop_back();
        out += "." + frac;
    }
    if (t.offsetSeconds == 0) {
        out += "Z";
    } else {
        int off = t.offsetSeconds;
        char sign = off < 0 ? '-' : '+';
        if (off < 0) off = -off;
        // An offset of -5400 prints as -01:30. Any seconds left over in an offset are not printed.
        out += fmt::format("{}{:02}:{:02}", sign, off / 3600, off / 60 % 60);
    }
    return out;
}

std::optional<Timestamp> ParseTimestamp(std::string_view s) {
    int y, mo, d, h, mi, se;
    // The first digits call does its own bounds check, and s.size() < 19 is tested before any
    // index past 4 is read.
    if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
        !digits(s, 8, 2, d) || s[10] != 'T' || !digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) ||
        s[16] != ':' || !digits(s, 17, 2, se))
        return std::nullopt;
    year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
    // ok() rejects dates that do not exist, such as 2025-02-29.
    if (!ymd.ok() || h > 23 || mi > 59 || se > 59) return std::nullopt;
    std::size_t pos = 19;
    std::int32_t nanos = 0;
    if (pos < s.size() && s[pos] == '.') {
        ++pos;
        std::size_t n = 0;
        while (pos + n < s.size() && s[pos + n] >= '0' && s[pos + n] <= '9') ++n;
        if (n == 0 || n > 9) return std::nullopt;
        int v = 0;
        // These digits have already been checked, and n ≤ 9 fits in an int. The scaling pads the
        // value to nanoseconds: ".25" gives 25 × 10^7 = 250000000.
        digits(s, pos, n, v);
        for (std::size_t i = n; i < 9; ++i) v *= 10;
        nanos = v;
        pos += n;
    }
    std::int32_t offset = 0;
    if (pos < s.size() && s[pos] == 'Z') {
        ++pos;
    } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
        int oh, om;
        if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
            oh > 23 || om > 59)
            return std::nullopt;
        // An offset of -01:30 gives -5400 seconds.
        offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != s.size()) return std::nullopt;
    std::int64_t local = std::int64_t(sys_days{ymd}.time_since_epoch().count()) * 86400 + h * 3600 + mi * 60 + se;
    // Subtracting the offset from local wall time gives UTC: 09:05:07+01:00 is stored as 08:05:07
    // UTC with offset 3600.
    return Timestamp{local - offset, nanos, offset};
}

std::string UTCFileStamp(std::int64_t unixSeconds) {
    Civil c = toCivil(unixSeconds);
    // Digits only, with no separators, so the stamp fits in file names such as setAside's.
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", c.year, c.month, c.day, c.hour, c.minute, c.second);
}

}  // namespace qv::leaderboard
