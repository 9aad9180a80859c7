#pragma once
// Log lines go to standard error with a local date-time prefix
// ("2026/01/31 09:05:07 message").
#include <ctime>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace qv {

// "2026/01/31 09:05:07 " for the given moment in local time.
std::string LogPrefix(std::time_t t);

// Writes one line (a line end is added when missing) with the prefix.
void LogLine(std::string_view msg);

// Writes text as is, no prefix (the few diagnostic lines printed bare).
void LogRaw(std::string_view text);

template <class... Args>
void Logf(fmt::format_string<Args...> f, Args&&... args) {
    LogLine(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace qv
