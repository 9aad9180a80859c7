/*
 * Reads memory figures and the thread count of the running process from /proc/self. Reading and
 * parsing are kept apart: ParseProcStatus and ParseStatmDataBytes take text, and ReadProcessMemory
 * feeds them both files. A field that cannot be read keeps its default value or becomes 0.
 */
#include "platform/process_stats.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <string>

namespace qv::platform {

namespace {

// Reads until end of file or an error and keeps what arrived. A file that cannot be opened gives
// an empty string.
std::string readSmallFile(const char* path) {
    std::string out;
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, std::size_t(n));
    }
    ::close(fd);
    return out;
}

// The number after "Key:" in a status line ("VmRSS:	  12345 kB"), in bytes.
bool statusField(std::string_view line, std::string_view key, std::uint64_t& bytes) {
    // The key must be followed directly by ':', so "VmRSS" does not match a line "VmRSSx:". On any
    // failure, bytes is left unchanged.
    if (!line.starts_with(key) || line.size() <= key.size() || line[key.size()] != ':') return false;
    std::string_view rest = line.substr(key.size() + 1);
    std::size_t p = rest.find_first_not_of(" \t");
    if (p == std::string_view::npos) return false;
    rest.remove_prefix(p);
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), v);
    if (ec != std::errc()) return false;
    std::string_view unit = std::string_view(end, std::size_t(rest.data() + rest.size() - end));
    // "VmRSS:\t  12345 kB" gives 12345 * 1024 = 12641280 bytes. A number with no kB unit is kept
    // as it is.
    bytes = unit.find("kB") != std::string_view::npos ? v * 1024 : v;
    return true;
}

}  // namespace

// Fields missing from status keep the values passed in through into.
ProcessMemory ParseProcStatus(std::string_view status, ProcessMemory into) {
    while (!status.empty()) {
        std::size_t nl = status.find('\n');
        std::string_view line = status.substr(0, nl);
        statusField(line, "RssAnon", into.anonBytes);
        statusField(line, "VmRSS", into.residentBytes);
        // Handles a last line with no newline.
        if (nl == std::string_view::npos) break;
        status.remove_prefix(nl + 1);
    }
    return into;
}

std::uint64_t ParseStatmDataBytes(std::string_view statm, std::uint64_t pageSize) {
    // The sixth number.
    std::uint64_t v = 0;
    const char* p = statm.data();
    const char* end = statm.data() + statm.size();
    // For example, "100 50 20 10 0 30 0" with a page size of 4096 gives 30 * 4096 = 122880. Fewer
    // than six numbers gives 0. Only spaces are skipped.
    for (int i = 0; i < 6; ++i) {
        while (p < end && *p == ' ') ++p;
        auto r = std::from_chars(p, end, v);
        if (r.ec != std::errc()) return 0;
        p = r.ptr;
    }
    return v * pageSize;
}

ProcessMemory ReadProcessMemory() {
    ProcessMemory m = ParseProcStatus(readSmallFile("/proc/self/status"));
    long page = ::sysconf(_SC_PAGESIZE);
    // Falls back to 4096 when sysconf gives no page size.
    m.dataBytes = ParseStatmDataBytes(readSmallFile("/proc/self/statm"), page > 0 ? std::uint64_t(page) : 4096);
    return m;
}

int CountThreads() {
    DIR* d = ::opendir("/proc/self/task");
    if (!d) return 1;
    int n = 0;
    while (dirent* e = ::readdir(d))
        if (e->d_name[0] != '.') ++n;
    ::closedir(d);
    // At least 1, counting the thread that calls it, even when the folder cannot be read.
    return n > 0 ? n : 1;
}

}  // namespace qv::platform
