#include "settings/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

// Each decode leaves the field alone when the value does not fit its type.
void decode(const Json& v, Key& out) {
    if (!v.is_string()) return;
    if (auto k = platform::KeyFromName(v.get_ref<const std::string&>())) out = *k;
}
void decode(const Json& v, int& out) {
    // Only whole numbers written without a fraction or exponent are integers.
    if (v.is_number_unsigned()) {
        auto u = v.get<std::uint64_t>();
        if (u <= std::uint64_t(std::numeric_limits<int>::max())) out = int(u);
    } else if (v.is_number_integer()) {
        auto i = v.get<std::int64_t>();
        if (i >= std::numeric_limits<int>::min() && i <= std::numeric_limits<int>::max()) out = int(i);
    }
}
void decode(const Json& v, double& out) {
    if (v.is_number()) out = v.get<double>();
}
void decode(const Json& v, bool& out) {
    if (v.is_boolean()) out = v.get<bool>();
}
void decode(const Json& v, std::string& out) {
    if (v.is_string()) out = v.get<std::string>();
}

void encode(JsonWriter& w, std::string_view key, const Key& v) { w.Field(key, platform::KeyName(v)); }
void encode(JsonWriter& w, std::string_view key, const int& v) { w.Field(key, v); }
void encode(JsonWriter& w, std::string_view key, const double& v) { w.Field(key, v); }
void encode(JsonWriter& w, std::string_view key, const bool& v) { w.Field(key, v); }
void encode(JsonWriter& w, std::string_view key, const std::string& v) { w.Field(key, v); }

std::string absolutePath(const std::string& path) {
    std::error_code ec;
    auto p = std::filesystem::absolute(path, ec);
    return ec ? path : p.string();
}

}  // namespace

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
    if (auto r = WriteFileAtomic(path, Encode(s), 0600); !r) return r;
    // A file from before may be readable by others; the token must not be.
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
        if (::chmod(path.c_str(), st.st_mode & 0700) != 0) return Fail("chmod {}: {}", path, ErrnoText(errno));
    }
    return {};
}

Result<Settings> Load(const std::string& path) {
    LogRaw("Loading settings from: " + absolutePath(path) + "\n");
    Settings s;

    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        int err = errno;
        if (err != ENOENT) return Fail("open {}: {}", path, ErrnoText(err));
        if (auto r = Save(s, path); !r) return Fail(r.error());
        LogRaw("config.json not found, created default config.\n");
        return s;
    }
    ::close(fd);
    auto text = ReadJSONFile(path);  // refused above 16 MiB before parsing
    if (!text) return Fail(text.error());

    Json doc;
    try {
        // One JSON value is read; anything after it is not looked at.
        std::istringstream in(*text);
        in >> doc;
    } catch (const Json::exception& e) {
        return Fail("{}: {}", path, e.what());
    }
    if (!doc.is_object()) return Fail("{}: the top level is {}, not an object", path, doc.type_name());

    forEachField(s, [&](std::string_view key, auto& field) {
        auto it = doc.find(std::string(key));
        if (it != doc.end()) decode(*it, field);
    });

    if (doc.size() < kMinKeys) {
        LogRaw("Config was missing fields, updating config.json with defaults.\n");
        if (auto r = Save(s, path); !r) return Fail(r.error());
    }
    return s;
}

}  // namespace qv::settings
