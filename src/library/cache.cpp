/*
 * Converts cache records to and from JSON, and wall times to and from RFC 3339 text.
 * FormatRFC3339Local writes a nanosecond time in the machine's local zone. ParseRFC3339 reads any
 * offset back to the same instant, so the created and verified times survive EncodeMapMeta
 * followed by DecodeMapMeta. Encoding writes keys in a fixed order and leaves out the optional
 * ones at their zero value. Decoding restores those values by leaving absent or null keys at the
 * MapMeta defaults, reports the first field of the wrong type and ignores unknown keys.
 */
#include "library/cache.h"

#include <ctime>

#include <nlohmann/json.hpp>

#include "core/json_writer.h"

namespace qv::library {

// ---- times ---------------------------------------------------------------

std::string FormatRFC3339Local(WallTime t) {
    // The split is a floor: -1 ns becomes secs -1 and frac 999999999, so the printed fraction is
    // never negative.
    auto ns = t.time_since_epoch().count();
    std::int64_t secs = ns / 1'000'000'000;
    std::int64_t frac = ns % 1'000'000'000;
    if (frac < 0) {
        frac += 1'000'000'000;
        --secs;
    }
    std::time_t tt = static_cast<std::time_t>(secs);
    std::tm tm{};
    // localtime_r picks the zone offset in force at that instant, so times in summer and winter
    // can carry different offsets in tm_gmtoff.
    localtime_r(&tt, &tm);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (frac != 0) {
        std::string digits = fmt::format("{:09}", frac);
        while (digits.back() == '0') digits.pop_back();
        out += '.';
        out += digits;
    }
    long off = tm.tm_gmtoff;
    if (off == 0) {
        out += 'Z';
    } else {
        char sign = off < 0 ? '-' : '+';
        if (off < 0) off = -off;
        out += fmt::format("{}{:02}:{:02}", sign, off / 3600, (off / 60) % 60);
    }
    return out;
}

Result<WallTime> ParseRFC3339(std::string_view s) {
    // Every malformed input gives the same message, which quotes the whole string.
    auto bad = [&] { return Fail("parsing time {}: not an RFC 3339 date-time", JsonQuote(s)); };
    auto num = [&](std::size_t at, std::size_t n, int& out) {
        if (at + n > s.size()) return false;
        out = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    int Y, M, D, h, m, sec;
    // Lowercase t and z are accepted as well as T and Z.
    if (!num(0, 4, Y) || s.size() < 19 || s[4] != '-' || !num(5, 2, M) || s[7] != '-' || !num(8, 2, D) ||
        (s[10] != 'T' && s[10] != 't') || !num(11, 2, h) || s[13] != ':' || !num(14, 2, m) || s[16] != ':' ||
        !num(17, 2, sec)) {
        return bad();
    }
    if (M < 1 || M > 12 || D < 1 || D > 31 || h > 23 || m > 59 || sec > 59) return bad();
    std::size_t i = 19;
    std::int64_t frac = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        int digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
            // Digits past the ninth are read but dropped, which truncates to whole nanoseconds:
            // .1234567891 gives 123456789 ns.
            if (digits < 9) {
                frac = frac * 10 + (s[i] - '0');
                ++digits;
            }
            ++i;
        }
        if (digits == 0) return bad();
        // Pads the fraction to nine digits: .5 gives 500000000.
        for (int k = digits; k < 9; ++k) frac *= 10;
    }
    long off = 0;
    if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
        ++i;
    } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        int oh, om;
        if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om)) return bad();
        // +05:30 gives 19800 and -05:30 gives -19800.
        off = (oh * 3600L + om * 60L) * (s[i] == '-' ? -1 : 1);
        i += 6;
    } else {
        return bad();
    }
    if (i != s.size()) return bad();
    std::tm tm{};
    tm.tm_year = Y - 1900;
    tm.tm_mon = M - 1;
    tm.tm_mday = D;
    tm.tm_hour = h;
    tm.tm_min = m;
    tm.tm_sec = sec;
    // timegm reads the fields as UTC, so subtracting the offset gives the true instant:
    // 10:00+02:00 becomes 08:00 UTC.
    std::int64_t secs = static_cast<std::int64_t>(timegm(&tm)) - off;
    // Nanoseconds since 1970 in 64 bits reach the years 1677 to 2262; a
    // record's date beyond them is as unreadable as a malformed one.
    std::int64_t ns;
    // Checked arithmetic turns a date outside the 64-bit nanosecond range, such as one in the year
    // 2300, into an error instead of a wrapped value.
    if (__builtin_mul_overflow(secs, std::int64_t{1'000'000'000}, &ns) || __builtin_add_overflow(ns, frac, &ns)) {
        return bad();
    }
    return WallTime(std::chrono::nanoseconds(ns));
}

// ---- records -------------------------------------------------------------

std::string EncodeMapMeta(const MapMeta& m) {
    // The two times are written in the local zone of the machine doing the writing. Readers parse
    // the offset, so the instant is kept wherever the record is read.
    JsonWriter w(0);
    w.BeginObject()
        .Field("md5", m.MD5)
        .Field("path", m.Path)
        .Field("title", m.Title)
        .Field("artist", m.Artist)
        .Field("creator", m.Creator)
        .Field("version", m.Version)
        .Field("stars", m.StarRating)
        .Field("cs", m.CS)
        .Field("ar", m.AR)
        .Field("od", m.OD)
        .Field("hp", m.HP)
        .Field("audio_ms", static_cast<long long>(m.AudioMS))
        .Field("thumb_w", static_cast<long long>(m.ThumbW))
        .Field("thumb_h", static_cast<long long>(m.ThumbH))
        .Field("osu_mtime", static_cast<long long>(m.OSUModTime))
        .Field("bg_mtime", static_cast<long long>(m.BGModTime))
        .Field("created_at", FormatRFC3339Local(m.CreatedAt))
        .Field("last_verified", FormatRFC3339Local(m.LastVerified));
    // These keys are left out at their zero value. Decoding leaves a missing key at the same
    // default, so these fields come back unchanged after a round trip.
    if (m.Mode != 0) w.Field("mode", static_cast<long long>(m.Mode));
    if (m.BeatmapID != 0) w.Field("bid", static_cast<long long>(m.BeatmapID));
    if (m.BeatmapSetID != 0) w.Field("sid", static_cast<long long>(m.BeatmapSetID));
    if (!m.AudioMSPath.empty()) w.Field("audio_path", m.AudioMSPath);
    if (!m.BGPath.empty()) w.Field("bg_path", m.BGPath);
    w.EndObject();
    return w.Take();
}

Result<MapMeta> DecodeMapMeta(std::string_view text) {
    nlohmann::json doc;
    try {
        // Only parse errors become a failed Result here. The text must hold exactly one JSON
        // value.
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        return Fail("decode map record: {}", e.what());
    }
    if (!doc.is_object()) return Fail("decode map record: {} is not an object", doc.type_name());

    MapMeta m;
    // Only the first failure is kept. Every helper returns at once when err is set, so the error
    // names the first bad key in the order of the calls below.
    std::optional<Error> err;
    auto str = [&](const char* key, std::string& out) {
        auto it = doc.find(key);
        if (it == doc.end() || it->is_null() || err) return;
        if (!it->is_string()) err = Error(fmt::format("decode map record: \"{}\" is not a string", key));
        else out = it->get<std::string>();
    };
    auto real = [&](const char* key, double& out) {
        auto it = doc.find(key);
        if (it == doc.end() || it->is_null() || err) return;
        // Any JSON number is accepted here, integers included.
        if (!it->is_number()) err = Error(fmt::format("decode map record: \"{}\" is not a number", key));
        else out = it->get<double>();
    };
    auto integer = [&](const char* key, std::int64_t& out) {
        auto it = doc.find(key);
        if (it == doc.end() || it->is_null() || err) return;
        // Floats are refused. Non-negative values arrive as unsigned and are accepted up to
        // INT64_MAX, so 2^63 fails.
        if (!it->is_number_integer() ||
            (it->is_number_unsigned() && it->get<std::uint64_t>() > std::uint64_t(INT64_MAX))) {
            err = Error(fmt::format("decode map record: \"{}\" is not an integer", key));
        } else {
            out = it->get<std::int64_t>();
        }
    };
    auto time = [&](const char* key, WallTime& out) {
        std::string s;
        auto it = doc.find(key);
        if (it == doc.end() || it->is_null() || err) return;
        // str does the type check, so a time that is not a string gets the string error rather
        // than the parse error.
        str(key, s);
        if (err) return;
        auto t = ParseRFC3339(s);
        if (!t) err = t.error().Wrap("decode map record");
        else out = *t;
    };
    str("md5", m.MD5);
    str("path", m.Path);
    str("title", m.Title);
    str("artist", m.Artist);
    str("creator", m.Creator);
    str("version", m.Version);
    real("stars", m.StarRating);
    real("cs", m.CS);
    real("ar", m.AR);
    real("od", m.OD);
    real("hp", m.HP);
    integer("audio_ms", m.AudioMS);
    integer("thumb_w", m.ThumbW);
    integer("thumb_h", m.ThumbH);
    integer("osu_mtime", m.OSUModTime);
    integer("bg_mtime", m.BGModTime);
    time("created_at", m.CreatedAt);
    time("last_verified", m.LastVerified);
    integer("mode", m.Mode);
    integer("bid", m.BeatmapID);
    integer("sid", m.BeatmapSetID);
    str("audio_path", m.AudioMSPath);
    str("bg_path", m.BGPath);
    if (err) return Fail(*err);
    return m;
}

}  // namespace qv::library
