/*
 * Turns a video name into a checked path. A beatmap's name must be relative, must not start like a
 * protocol, and must resolve through canonical (links and ".." followed) to an existing regular
 * file strictly below the canonical folder. The setting's path is only made absolute.
 */
#include "video/video_path.h"

#include <algorithm>

namespace qv::video {

namespace fs = std::filesystem;

namespace {

// "scheme:" at the start, as URLs and ffmpeg's protocols are written.
bool looksLikeProtocol(std::string_view s) {
    std::size_t colon = s.find(':');
    // No colon, or a colon first, means no scheme; "concat:a" or "C:x" counts as one.
    if (colon == std::string_view::npos || colon == 0) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (!alpha(s[0])) return false;
    return std::all_of(s.begin(), s.begin() + std::ptrdiff_t(colon), [&](char c) {
        return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == '_';
    });
}

bool isInside(const fs::path& base, const fs::path& p) {
    auto [b, q] = std::mismatch(base.begin(), base.end(), p.begin(), p.end());
    // Compares whole path components, so /a/bc is not inside /a/b; q != p.end() refuses the folder
    // itself, where full equals base.
    return b == base.end() && q != p.end();
}

}  // namespace

Result<fs::path> ResolveSetVideo(const fs::path& setFolder, std::string_view name) {
    if (name.empty()) return Fail("no video name");
    if (looksLikeProtocol(name)) return Fail("video \"{}\" names a protocol, not a file", name);
    fs::path rel(name);
    if (rel.is_absolute()) return Fail("video \"{}\" is not inside its beatmap folder", name);
    std::error_code ec;
    fs::path base = fs::canonical(fs::absolute(setFolder, ec), ec);
    if (ec) return Fail("beatmap folder {}: {}", setFolder.string(), ec.message());
    // canonical fails when the target does not exist, so a missing video is reported here with the
    // system's message.
    fs::path full = fs::canonical(base / rel, ec);
    if (ec) return Fail("video \"{}\": {}", name, ec.message());
    if (!isInside(base, full)) return Fail("video \"{}\" is not inside its beatmap folder", name);
    if (!fs::is_regular_file(full, ec)) return Fail("video \"{}\" is not a file", name);
    return full;
}

Result<fs::path> ResolveSettingVideo(std::string_view path) {
    if (path.empty()) return Fail("no video name");
    std::error_code ec;
    // Only made absolute; whether the file exists or is a regular file is not checked here.
    fs::path abs = fs::absolute(fs::path(path), ec);
    if (ec) return Fail("video \"{}\": {}", path, ec.message());
    return abs;
}

}  // namespace qv::video
