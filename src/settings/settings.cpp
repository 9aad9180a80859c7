/*
 * Converts Settings to and from the JSON settings file. One field list, forEachField, drives both
 * Encode and Load, so keys and their order always match. Load opens the file only to tell a
 * missing file (written with the defaults) from an unreadable one. It then reads the text, blanks
 * numbers too large for a double, parses, and overlays each known key through a type-checked
 * decode. A file with too few top-level keys is rewritten. Save writes atomically and tightens the
 * mode of an existing file to its owner.
 */
#include "settings/settings.h"

#include <cmath>
#include <cstring>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/atomic_file.h"
#include "core/json_writer.h"
#include "core/log.h"

namespace qv::settings {

namespace {

// Every field with its key, in file order. F is called as f(key, field).
template <class S, class F>
void forEachField(S& s, F&& f) {
    // S is const for Encode and mutable for Load, so the same list serves both reading and
    // writing.
    f("key_left", s.KeyLeft);
    f("key_right", s.KeyRight);
    f("audio_buffer_size", s.AudioBufferSize);
    f("skin_path", s.SkinPath);
    f("fullscreen", s.Fullscreen);
    f("window_width", s.WindowWidth);
    f("window_height", s.WindowHeight);
    f("show_fps", s.ShowFPS);
    f("max_fps", s.MaxFPS);
    f("vsync", s.Vsync);
    f("hit_offset", s.HitOffset);
    f("master_volume", s.MasterVolume);
    f("hitsound_volume", s.HitsoundVolume);
    f("background_dim", s.BackgroundDim);
    f("player_name", s.PlayerName);
    f("token", s.Token);
    f("background_video_path", s.BackgroundVideoPath);
    f("background_video_w", s.BackgroundVideoW);
    f("background_video_h", s.BackgroundVideoH);
    f("background_video_fps", s.BackgroundVideoFPS);
}

// Files with fewer top-level keys than this are rewritten with the defaults filled in.
constexpr std::size_t kMinKeys = 14;

using Json = nlohmann::json;

// Each decode leaves the field alone, and says so, when the value does not
// fit its type or its range.
bool decode(const Json& v, Key& out) {
    // An unknown key name leaves the field unchanged and reports failure.
    if (!v.is_string()) return false;
    auto k = platform::KeyFromName(v.get_ref<const std::string&>());
    if (k) out = *k;
    return bool(k);
}
bool decode(const Json& v, int& out) {
    // Only whole numbers written without a fraction or exponent are integers.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<int>::max())) return false;
        out = int(u);
        return true;
    }
    if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i < std::numeric_limits<int>::min() || i > std::numeric_limits<int>::max()) return false;
        out = int(i);
        return true;
    }
    return false;
}
bool decode(const Json& v, double& out) {
    if (!v.is_number()) return false;
    // Integer JSON values pass too, so 75 becomes 75.0.
    const double d = v.get<double>();
    if (!std::isfinite(d)) return false;
    out = d;
    return true;
}
bool decode(const Json& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
}
bool decode(const Json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get<std::string>();
    return true;
}

// The JSON reader refuses a whole document for one number beyond a double
// (1e400); such a number is read as null instead, which no field takes.
void blankHugeNumbers(std::string& text) {
    // Scans outside string literals, where a backslash skips the escaped character. Each token
    // starting with '-' or a digit is tested with strtod. An infinite result, or a range error
    // with magnitude above 1, is overwritten in place. Underflow to a tiny value is kept.
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') ++i;
            else if (c == '"') inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9')) continue;
        std::size_t end = i + 1;
        while (end < text.size() && std::strchr("0123456789+-.eE", text[end])) ++end;
        const std::string token = text.substr(i, end - i);
        errno = 0;
        const double d = std::strtod(token.c_str(), nullptr);
        if (!std::isfinite(d) || (errno == ERANGE && std::fabs(d) > 1.0)) {
            // The padding keeps the text length; for example "1e400" becomes "null" plus one
            // space. A token shorter than four characters would lengthen the text, which is why
            // end is recomputed from the larger of the two sizes.
            text.replace(i, token.size(), "null" + std::string(token.size() > 4 ? token.size() - 4 : 0, ' '));
            end = i + std::max<std::size_t>(token.size(), 4);
        }
        // Resumes after the token, so its digits are not scanned again.
        i = end - 1;
    }
}

void encode(JsonWriter& w, std::string_view key, const Key& v) { w.Field(key, platform::KeyName(v)); }
void encode(JsonWriter& w, std::string_view key, const int& v) { w.Field(key, v); }
void encode(JsonWriter& w, std::string_view key, const double& v) { w.Field(key, v); }
void encode(JsonWriter& w, std::string_view key, const bool& v) { w.Field(key, v); }
void encode(JsonWriter& w, std::string_view key, const std::string& v) { w.Field(key, v); }

std::string absolutePath(const std::string& path) {
    std::error_code ec;
    auto p = std::filesystem::absolute(path, ec);
    // Used only for the log line; on error the path is shown as given.
    return ec ? path : p.string();
}

std::string& filePath() {
    // A function-local static, so it is initialised before first use whatever the order of static
    // construction. It is read and written without a lock.
    static std::string path = kConfigFile;
    return path;
}

}  // namespace

void SetFilePath(std::string path) { filePath() = std::move(path); }
const std::string& FilePath() { return filePath(); }

std::string FileBeside(std::string_view name) {
    // For example "cfg/config.json" with name "x" gives "cfg/x". A bare "config.json" has an empty
    // parent, so the result is just name, relative to the working directory.
    return (std::filesystem::path(filePath()).parent_path() / name).string();
}

std::string Encode(const Settings& s) {
    JsonWriter w(2);
    w.BeginObject();
    forEachField(s, [&](std::string_view key, const auto& field) { encode(w, key, field); });
    w.EndObject();
    std::string out = w.Take();
    out.push_back('\n');
    return out;
}

Result<> Save(const Settings& s, const std::string& path) {
    // 0600 is the mode requested for the file written.
    if (auto r = WriteFileAtomic(path, Encode(s), 0600); !r) return r;
    // A file from before may be readable by others; the token must not be.
    struct stat st{};
    // Clears the group and other bits while keeping the owner's; for example 0644 becomes 0600.
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
        if (::chmod(path.c_str(), st.st_mode & 0700) != 0) return Fail("chmod {}: {}", path, ErrnoText(errno));
    }
    return {};
}

Result<Settings> Load(const std::string& path) {
    LogRaw("Loading settings from: " + absolutePath(path) + "\n");
    Settings s;

    // Opened only to tell ENOENT apart from other failures, then closed at once.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err != ENOENT) return Fail("open {}: {}", path, ErrnoText(err));
        // A missing file is created with the defaults, which are then returned as loaded.
        if (auto r = Save(s, path); !r) return Fail(r.error());
        LogRaw("config.json not found, created default config.\n");
        return s;
    }
    ::close(fd);
    auto text = ReadJSONFile(path);  // refused above 16 MiB before parsing
    if (!text) return Fail(text.error());

    blankHugeNumbers(*text);
    Json doc;
    try {
        // One JSON value is read; anything after it is not looked at.
        std::istringstream in(*text);
        in >> doc;
    } catch (const Json::exception& e) {
        return Fail("{}: {}", path, e.what());
    }
    if (!doc.is_object()) return Fail("{}: the top level is {}, not an object", path, doc.type_name());

    // Absent keys keep their defaults and unknown keys are ignored. A bad value keeps its default
    // and is logged.
    forEachField(s, [&](std::string_view key, auto& field) {
        auto it = doc.find(std::string(key));
        if (it != doc.end() && !decode(*it, field))
            Logf("[settings] {}: {} does not fit, the default is kept", path, key);
    });

    // The count includes unknown keys. A rewrite writes only the known fields, so unknown keys are
    // dropped from the file.
    if (doc.size() < kMinKeys) {
        LogRaw("Config was missing fields, updating config.json with defaults.\n");
        if (auto r = Save(s, path); !r) return Fail(r.error());
    }
    return s;
}

}  // namespace qv::settings
