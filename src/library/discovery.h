#pragma once
// Discovery: scans the library folder (one sub-folder per beatmap set, .osu
// difficulty files inside) into the list song select shows, serving files it
// has seen before from the metadata cache.
#include <cstdint>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "beatmap/beatmap.h"
#include "library/cache.h"
#include "core/error.h"

namespace qv::platform {
class Image;
}

namespace qv::library {

// One discovered difficulty.
struct BeatmapInfo {
    std::string Path;  // root / set folder / file name
    std::string Title;
    std::string Artist;
    std::string Creator;
    std::string Version;
    std::string AudioFilename;   // relative to the set folder
    std::string BackgroundPath;  // relative to the set folder
    std::int64_t Offset = 0;     // the set's timing offset (ms) when the record was built
    std::string ThumbnailPath;   // not filled by discovery
    std::shared_ptr<platform::Image> Thumbnail;  // not filled by discovery; never serialised
    double StarRating = 0;  // (HP + CS + OD + AR) / 4
    std::int64_t Mode = 0;
    std::int64_t BeatmapSetID = 0;
    std::int64_t BeatmapID = 0;
    double CircleSize = 0;
    double ApproachRate = 0;
    double OverallDifficulty = 0;
    double HPDrainRate = 0;
    // The file's content hash as discovery read it (lower-case hex), so the
    // game never hashes on its own thread.
    std::string MD5;
};

// What one scan did, for tests and figures.
struct DiscoveryStats {
    std::size_t files = 0;   // difficulty files listed
    std::size_t read = 0;    // of those, read (and hashed) at least once
    std::size_t parsed = 0;  // of those, parsed
};

// A file modified this close to the start of a scan (or later) is read and
// hashed even when its stamp matches, and gets no stamp: a second write in
// the same timestamp tick would not change its modification time.
inline constexpr std::int64_t kRecentWriteNS = 2'000'000'000;

// Scans root with the metadata cache. A file whose stamp (path, size,
// modification time, inode, device) matches the cache is served from its
// record without being opened; any other file is read and hashed. When the
// cache cannot be opened (another handle holds it for more than a second,
// or the file is damaged) the scan runs without it. Only a root that cannot
// be listed is an error.
//
// A stop asked for through stop ends the scan at the next file: what was
// read so far is committed to the cache and the scan fails with
// kScanStopped.
inline constexpr std::string_view kScanStopped = "scan stopped";
Result<std::vector<BeatmapInfo>> DiscoverBeatmaps(const std::string& root, DiscoveryStats* stats = nullptr,
                                                  std::stop_token stop = {});

// The same scan parsing every file, touching no cache.
Result<std::vector<BeatmapInfo>> discoverNoCache(const std::string& root);

// By lower-cased title in byte order, then by rising star rating; ties keep
// their listing order.
void SortBeatmapInfos(std::vector<BeatmapInfo>& infos);

// Lower-case hexadecimal MD5 of the file's bytes, or the open/read error.
Result<std::string> fileMD5(const std::string& path);
// The file's modification time in Unix seconds; 0 when it cannot be read.
std::int64_t fileMTimeUnix(const std::string& path);

// The info of a freshly parsed difficulty (star rating from the parsed
// difficulty values, Offset the set's current offset).
BeatmapInfo InfoFromParsed(const std::string& path, const beatmap::BeatmapMetadata& meta,
                           const beatmap::Difficulty& diff);
// The cache record of that info: what discovery writes for a file whose
// content hashes to hash and whose modification time is osuMTime.
MapMeta MapRecordFor(const BeatmapInfo& info, const std::string& hash, std::int64_t osuMTime);

// The list as the tool prints it: a JSON array of objects, two-space indented.
std::string BeatmapInfosJSON(const std::vector<BeatmapInfo>& infos);

}  // namespace qv::library
