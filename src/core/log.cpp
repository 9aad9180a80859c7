/*
 * Formats and writes diagnostic lines to standard error under one process-wide lock, turning errno
 * codes into text on the way.
 */
#include "core/log.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/error.h"

namespace qv {

std::string ErrnoText(int err) {
    char buf[256];
    // GNU strerror_r returns the message pointer.
    const char* s = strerror_r(err, buf, sizeof buf);
    return s ? std::string(s) : std::string("unknown error");
}

std::string LogPrefix(std::time_t t) {
    std::tm tm{};
    // localtime_r fills the caller's tm rather than a shared buffer, so threads can format at
    // once.
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S ", &tm);
    return buf;
}

namespace {
std::mutex& logMutex() {
    static std::mutex m;
    return m;
}
}  // namespace

void LogLine(std::string_view msg) {
    std::string line = LogPrefix(std::time(nullptr));
    line.append(msg);
    if (line.empty() || line.back() != '\n') line.push_back('\n');
    LogRaw(line);
}

void LogRaw(std::string_view text) {
    // The lock keeps lines from concurrent threads whole, and each write is flushed.
    std::lock_guard lk(logMutex());
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace qv
