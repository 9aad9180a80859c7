#pragma once
// .osz archives: beatmap sets packed as ZIP files. Every archive lying in the
// beatmaps folder is unpacked into a folder of the same name without the
// extension and then deleted; optionally each is first uploaded to the game
// server.
//
// These functions run on the caller's thread and report only through their
// results (and the optional per-archive callback); the caller turns errors
// into log lines or toasts. Never run two imports on one folder at once.
#include <functional>
#include <string>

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
};
using ArchiveObserver = std::function<void(const ArchiveOutcome&)>;

// Handles every non-folder entry of dir whose name ends in ".osz" (any case),
// in name order. With a non-empty serverURL each archive is uploaded first;
// a failed upload is logged and the import goes on. A listing or extraction
// error ends the import and is returned (that archive stays, and what was
// already written stays too).
Result<> ExtractAndUploadOSZInDir(const std::string& dir, const std::string& serverURL, const std::string& uploader,
                                  const ArchiveObserver& onArchive = {});

// Unpacks archive into target (created with its parents). Entries that would
// land outside target are skipped; the first error stops and is returned.
Result<> extractZip(const std::string& archive, const std::string& target);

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
