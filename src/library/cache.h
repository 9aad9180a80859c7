#pragma once
// The metadata and thumbnail cache: one SQLite file in the user's cache
// folder with a table per bucket, "maps" (content hash -> MapMeta JSON) and
// "thumbs" (content hash -> PNG), and a table "files" (path -> FileStamp) that
// lets a scan skip reading the files it has seen unchanged. Only one handle may have the file open at a
// time, across threads and processes: a second Open waits up to a second for
// the first to close and then fails, and its caller runs without the cache.
//
// The file is only a cache: everything in it can be rebuilt from the library.
// So a file SQLite finds damaged or foreign is renamed aside (with a UTC
// stamp) and a fresh one started, and so is a file that a process was using
// when it died (a marker beside the file tells).
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"

namespace qv::platform {
struct Bitmap;
}

namespace qv::library {

using WallTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

// What discovery last saw of the difficulty file at a path: its content hash
// and the file's size, modification time and identity. While all of these
// stay the same the file is taken as unchanged and is not read again.
struct FileStamp {
    std::string MD5;            // of the bytes read when the stamp was made
    std::int64_t Size = 0;      // bytes
    std::int64_t MTimeNS = 0;   // Unix nanoseconds
    std::uint64_t Inode = 0;
    std::uint64_t Device = 0;

    bool operator==(const FileStamp&) const = default;
};

// One cached difficulty. Field order is the JSON key order.
struct MapMeta {
    std::string MD5;          // "md5"
    std::string Path;         // "path"
    std::string Title;        // "title"
    std::string Artist;       // "artist"
    std::string Creator;      // "creator"
    std::string Version;      // "version"
    double StarRating = 0;    // "stars"
    double CS = 0;            // "cs"
    double AR = 0;            // "ar"
    double OD = 0;            // "od"
    double HP = 0;            // "hp"
    std::int64_t AudioMS = 0;     // "audio_ms"
    std::int64_t ThumbW = 0;      // "thumb_w"
    std::int64_t ThumbH = 0;      // "thumb_h"
    std::int64_t OSUModTime = 0;  // "osu_mtime", Unix seconds
    std::int64_t BGModTime = 0;   // "bg_mtime", Unix seconds
    WallTime CreatedAt{};     // "created_at"
    WallTime LastVerified{};  // "last_verified"
    std::int64_t Mode = 0;          // "mode", omitted when 0
    std::int64_t BeatmapID = 0;     // "bid", omitted when 0
    std::int64_t BeatmapSetID = 0;  // "sid", omitted when 0
    std::string AudioMSPath;  // "audio_path", omitted when empty
    std::string BGPath;       // "bg_path", omitted when empty

    bool operator==(const MapMeta&) const = default;
};

// Compact JSON with the keys in the order above.
std::string EncodeMapMeta(const MapMeta& m);
Result<MapMeta> DecodeMapMeta(std::string_view json);

// RFC 3339 in local time with up to nine fraction digits, trailing zeros
// dropped ("2026-01-31T09:05:07.1234+01:00", "Z" for UTC).
std::string FormatRFC3339Local(WallTime t);
Result<WallTime> ParseRFC3339(std::string_view s);

// The cache folder: the user's cache directory + "/Quorvel".
Result<std::string> DefaultCacheDir();
inline constexpr const char* kCacheFileName = "quorvel-cache.db";
// Beside the data file: the file the exclusive lock is taken on, and the
// marker that exists while a handle has the cache open.
inline constexpr const char* kCacheLockName = "quorvel-cache.lock";
inline constexpr const char* kCacheInUseName = "quorvel-cache.in-use";

class DB {
public:
    // Opens (creating when missing) dir/quorvel-cache.db; an empty dir means
    // DefaultCacheDir(). Waits up to lockWait for another handle to close and
    // then fails with "timeout".
    static Result<std::unique_ptr<DB>> Open(const std::string& dir = "",
                                            std::chrono::milliseconds lockWait = std::chrono::seconds(1));
    ~DB();
    DB(const DB&) = delete;
    DB& operator=(const DB&) = delete;

    void Close();
    const std::string& basePath() const { return basePath_; }

    // Stores a copy of m with CreatedAt and LastVerified set to now under m.MD5,
    // in its own write transaction.
    Result<> PutMap(const MapMeta& m);
    // The same for several records in one write transaction.
    Result<> PutMaps(std::span<const MapMeta> ms);
    // No record: nullopt. A record that does not decode: the decoding error.
    Result<std::optional<MapMeta>> GetMap(std::string_view hash);
    Result<> DeleteMap(std::string_view hash);

    // File stamps by path, in "files". No stamp: nullopt.
    Result<std::optional<FileStamp>> GetFileStamp(std::string_view path);
    // Every stamp whose path starts with prefix, each with the record its
    // hash names (nullptr when there is none), in one read: a scan over a
    // whole library asks for them all, and one statement serves them
    // faster than a lookup per file. fn's views last until it returns. On
    // an error, what fn was handed is to be dropped.
    using StampVisitor = std::function<void(std::string_view path, const FileStamp& stamp, const std::string_view* record)>;
    Result<> ForEachFileStamp(std::string_view prefix, const StampVisitor& fn);
    // Records and stamps (path, stamp) together in one write transaction.
    Result<> PutMapsAndStamps(std::span<const MapMeta> ms,
                              std::span<const std::pair<std::string, FileStamp>> stamps);

    // Thumbnails as PNG (RGBA, 8 bits per channel) in "thumbs". No image is
    // the error "nil image". GetThumb: nullopt when missing; a stored value
    // that is not a PNG gives the decoding error. (Defined in thumbs.cpp.)
    Result<> PutThumb(std::string_view hash, const platform::Bitmap* img);
    Result<std::optional<platform::Bitmap>> GetThumb(std::string_view hash);
    Result<> DeleteThumb(std::string_view hash);
    // The raw bytes under the image operations.
    Result<> PutThumbPNG(std::string_view hash, std::string_view png);
    Result<std::optional<std::string>> GetThumbPNG(std::string_view hash);

private:
    struct Store;
    DB() = default;
    enum class Bucket { Maps, Thumbs };
    Result<> put(Bucket b, std::span<const std::pair<std::string, std::string>> rows,
                 std::span<const std::pair<std::string, FileStamp>> stamps = {});
    Result<std::optional<std::string>> get(Bucket b, std::string_view key);
    Result<> del(Bucket b, std::string_view key);

    std::mutex mu_;  // one statement at a time on the connection
    std::unique_ptr<Store> store_;
    std::string basePath_;
};

}  // namespace qv::library
