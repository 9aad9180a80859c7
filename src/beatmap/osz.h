#pragma once
// .osz archives: beatmap sets packed as ZIP files. Every archive lying in the
// beatmaps folder is unpacked into a folder of the same name without the
// extension and then deleted; optionally each is first uploaded to the game
// server.
//
// These functions run on the caller's thread and report only through their
// results (and the optional per-archive callback); the caller turns errors
// into log lines or toasts. Never run two imports on one folder at once.
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "net/http.h"

namespace qv::beatmap {

// A non-2xx answer of the game server.
struct httpError {
    long Code = 0;
    std::string Body;
    // "http " + reason phrase + ": " + body, e.g. "http Not Found: missing".
    std::string Message() const;
};

// What happened to one archive, for callers that report progress.
struct ArchiveOutcome {
    std::string Archive;      // dir/name.osz
    std::string Target;       // dir/name
    bool Extracted = false;   // false: the folder already existed, nothing unpacked
    bool Deleted = false;     // the archive is gone
    std::string UploadHash;   // set when an upload succeeded
    std::string UploadError;  // set when an upload failed
    std::string Error;        // set when the archive could not be unpacked
    std::string FailedAs;     // then: the name it was kept under (dir/name.osz.failed)
};
using ArchiveObserver = std::function<void(const ArchiveOutcome&)>;

// The player's toast for an archive that failed: names the archive and the
// name it was kept under.
std::string FailedArchiveText(const ArchiveOutcome& o);

// What one archive may unpack to: a small archive must not fill the disk.
#ifndef QV_FUZZ_SMALL_LIMITS
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{2} << 30;
inline constexpr std::int64_t kMaxArchiveEntries = 100'000;
#else
inline constexpr std::uint64_t kMaxUnpackedBytes = std::uint64_t{16} << 20;
inline constexpr std::int64_t kMaxArchiveEntries = 10'000;
#endif
struct ArchiveLimits {
    std::uint64_t bytes = kMaxUnpackedBytes;  // content of all entries together
    std::int64_t entries = kMaxArchiveEntries;
};

// Handles every regular file in dir whose name ends in ".osz" (any case), in
// name order. With a non-empty serverURL each archive is uploaded first; a
// failed upload is logged and the import goes on.
//
// An archive is unpacked into a temporary folder beside its target, which is
// renamed into place only once every entry is written; only then is the
// archive deleted. So a kill at any point leaves either the archive or the
// whole set. An archive that cannot be unpacked is renamed
// "<name>.osz.failed" (so it is not tried again at every start), logged, and
// reported through onArchive; the import goes on with the next one. Only a
// listing error is returned.
Result<> ExtractAndUploadOSZInDir(const std::string& dir, const std::string& serverURL, const std::string& uploader,
                                  const ArchiveObserver& onArchive = {}, const ArchiveLimits& limits = {});

// Unpacks archive into target (created with its parents). Entries that would
// land outside target are skipped; the first error stops and is returned.
// More entries or more content than the limits allow is an error.
Result<> extractZip(const std::string& archive, const std::string& target, const ArchiveLimits& limits = {});

// What CheckOSZ found in an archive.
struct ArchiveSummary {
    std::int64_t Entries = 0;
    std::uint64_t Bytes = 0;    // unpacked, as read
    int Difficulties = 0;       // ".osu" files that land directly in the set folder
};

// Reads the whole archive open at fd (from its start) the way extractZip
// would unpack it, within the same limits, without writing anything: every
// entry is decompressed and checked. An archive that extractZip would refuse
// is an error here too. cancel, when given and set, stops the reading with
// an error.
Result<ArchiveSummary> CheckOSZ(int fd, const ArchiveLimits& limits = {}, const std::atomic<bool>* cancel = nullptr);

// The temporary folders of unfinished imports: "." + name + ".import-" + pid.
// Discovery does not list them; the next import removes those whose process
// is gone.
bool IsImportTempName(std::string_view name);

// Posts the archive to serverURL + "/api/beatmaps/upload" as a multipart form
// (file, md5, optional uploader) and returns the archive's MD5 hex digest.
Result<std::string> UploadOSZ(const std::string& archive, const std::string& serverURL, const std::string& uploader);
// The same through a given client (tests use short time-outs).
Result<std::string> UploadOSZ(const std::string& archive, const std::string& serverURL, const std::string& uploader,
                              const net::Client& client);
// The upload's own client settings: a 30-second whole-request time-out.
net::ClientOptions UploadClientOptions();

// Lexical path cleaning: repeated and trailing slashes, "." and ".."
// resolved ("a/../../b" -> "../b", "/../x" -> "/x", "" -> ".").
std::string CleanPath(std::string_view path);

}  // namespace qv::beatmap

namespace qv::beatmap {

// One difficulty (".osu" file in the set folder's top level) as ReadOSZSet
// found it.
struct SetDifficulty {
    std::string Name;   // its file name in the set folder
    std::string MD5;    // of all its bytes, 32 lower-case hex digits
    std::string Text;   // its bytes when Whole; empty otherwise
    bool Whole = false; // false: larger than the bounds let ReadOSZSet keep
};

// How much of the difficulties' text ReadOSZSet keeps.
struct SetTextLimits {
    std::uint64_t perFile = std::uint64_t{4} << 20;
    std::uint64_t all = std::uint64_t{16} << 20;  // of every kept text together
};

struct SetFiles {
    ArchiveSummary Summary;
    std::vector<SetDifficulty> Difficulties;  // in name order (bytewise)
};

// Reads the archive open at fd the way CheckOSZ does (the same limits,
// every entry decompressed), and also refuses an archive with an entry that
// would land outside the set folder (one that extractZip skips): such an
// archive was made to attack whoever unpacks it. The difficulties are
// hashed whole; their texts are kept within the text limits. Two entries
// that unpack to one file count as the later one, as unpacking leaves it.
Result<SetFiles> ReadOSZSet(int fd, const SetTextLimits& text = {}, const ArchiveLimits& limits = {},
                            const std::atomic<bool>* cancel = nullptr);

// The bytes of the file that the archive open at fd unpacks to `name` in
// the set folder (a name as an .osu file gives it, relative to the set
// folder, cleaned as extractZip cleans it). Nothing when there is no such
// file (or the name leads out of the set folder); an error when the file is
// larger than maxBytes or cannot be read.
Result<std::optional<std::string>> ReadOSZFile(int fd, std::string_view name, std::uint64_t maxBytes,
                                               const std::atomic<bool>* cancel = nullptr);

// The Tags of an .osu file's [Metadata] section (the metadata scan does
// not keep them); empty when it has none.
std::string ReadOSUTags(std::string_view data);

}  // namespace qv::beatmap
