#pragma once
// Calendar moments as the leaderboard stores them: RFC 3339 in local time
// with the zone offset, up to nine fractional-second digits and no trailing
// zeros ("2026-01-31T09:05:07.25+01:00", "...Z" at offset zero).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv::leaderboard {

struct Timestamp {
    std::int64_t unixSeconds = -62135596800;  // 0001-01-01T00:00:00Z, the zero time
    std::int32_t nanos = 0;                    // 0..999999999
    std::int32_t offsetSeconds = 0;            // east of UTC

    friend bool operator==(const Timestamp&, const Timestamp&) = default;
};

// The current moment in the local time zone.
Timestamp TimestampNow();

// Nothing when the year falls outside 0000..9999 (no four-digit form).
std::optional<std::string> FormatTimestamp(const Timestamp& t);

// Reads the form above; any fraction of 1 to 9 digits, "Z" or +hh:mm/-hh:mm.
std::optional<Timestamp> ParseTimestamp(std::string_view s);

// "20260131T090507Z": a UTC stamp for file names.
std::string UTCFileStamp(std::int64_t unixSeconds);

}  // namespace qv::leaderboard
