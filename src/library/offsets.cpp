#include "library/offsets.h"

#include <cerrno>
#include <climits>
#include <clocale>
#include <cwctype>
#include <locale.h>
#include <mutex>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/json_writer.h"

namespace qv::offsets {
namespace {

std::mutex& tableMu() {
    static std::mutex mu;
    return mu;
}

// Ordered so the file comes out with its keys sorted and lookups that fall
// back to a case-insensitive match are repeatable.
std::map<std::string, int>& table() {
    static std::map<std::string, int> t;
    return t;
}

// Decodes one UTF-8 sequence at s[i]; an invalid byte is returned as itself
// (negated so it never equals a real code point) and consumes one byte.
long nextRune(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len == 1) {
        ++i;
        return b;
    }
    if (len == 0 || i + len > s.size()) {
        ++i;
        return -long(b) - 1;
    }
    long r = b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return -long(b) - 1;
        }
        r = (r << 6) | (c & 0x3F);
    }
    i += len;
    return r;
}

locale_t utf8Locale() {
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    return loc;
}

// Case folding of one code point: upper then lower maps the members of a case
// orbit (k, K, the Kelvin sign) onto one value.
long foldRune(long r) {
    if (r < 0) return r;
    if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + ('a' - 'A') : r;
    locale_t loc = utf8Locale();
    if (!loc) return r;
    auto w = static_cast<wint_t>(r);
    return static_cast<long>(towlower_l(towupper_l(w, loc), loc));
}

bool equalFoldUnicode(std::string_view a, std::string_view b) {
    std::size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (foldRune(nextRune(a, i)) != foldRune(nextRune(b, j))) return false;
    }
    return i == a.size() && j == b.size();
}

}  // namespace

std::string extractBeatmapSet(std::string_view path) {
    constexpr std::string_view kRoot = "beatmaps/";
    if (path.starts_with(kRoot)) path.remove_prefix(kRoot.size());
    auto slash = path.find('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(0, slash));
}

Result<> Load() {
    std::lock_guard lock(tableMu());
    struct stat st{};
    if (::stat(kFileName, &st) != 0 && errno == ENOENT) return {};
    auto data = ReadFile(kFileName);
    if (!data) return Fail(data.error());

    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(*data);
    } catch (const nlohmann::json::parse_error& e) {
        return Fail("{}: {}", kFileName, e.what());
    }
    if (!doc.is_object()) return Fail("{}: cannot decode {} into a table of offsets", kFileName, doc.type_name());
    auto& t = table();
    for (auto& [key, value] : doc.items()) {
        bool ok = false;
        if (value.is_number_integer()) {
            if (value.is_number_unsigned()) {
                ok = value.get<std::uint64_t>() <= std::uint64_t(INT_MAX);
            } else {
                auto v = value.get<std::int64_t>();
                ok = v >= INT_MIN && v <= INT_MAX;
            }
        }
        if (!ok) return Fail("{}: offset of {} is not an integer of milliseconds: {}", kFileName, JsonQuote(key), value.dump());
        t[key] = value.get<int>();
    }
    return {};
}

Result<> Save() {
    std::lock_guard lock(tableMu());
    JsonWriter w(2);
    w.BeginObject();
    for (auto& [key, ms] : table()) w.Field(key, ms);
    w.EndObject();
    std::string out = w.Take();
    out += '\n';
    return WriteFileAtomic(kFileName, out, 0666);
}

int Get(std::string_view path) {
    std::lock_guard lock(tableMu());
    auto key = extractBeatmapSet(path);
    auto& t = table();
    if (auto it = t.find(key); it != t.end()) return it->second;
    for (auto& [k, v] : t) {
        if (equalFoldUnicode(k, key)) return v;
    }
    return 0;
}

void Set(std::string_view path, int ms) {
    std::lock_guard lock(tableMu());
    table()[extractBeatmapSet(path)] = ms;
}

std::map<std::string, int> Snapshot() {
    std::lock_guard lock(tableMu());
    return table();
}

void Clear() {
    std::lock_guard lock(tableMu());
    table().clear();
}

}  // namespace qv::offsets
