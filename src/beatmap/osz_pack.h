#pragma once
// Packing a set folder back into a .osz archive (for uploading a set that
// was unpacked into the library), and the upload's request.
#include <string>

#include "beatmap/osz.h"
#include "core/error.h"
#include "net/http.h"

namespace qv::beatmap {

// Writes every regular file under folder (links and devices left out) into
// a new archive at out, in path order with one fixed time stamp, so that
// the same folder always packs to the same bytes. More than the limits
// allow is an error (and out is removed).
Result<> PackSetFolder(const std::string& folder, const std::string& out, const ArchiveLimits& limits = {});

// The upload of an archive to serverURL + "/api/beatmaps/upload": a
// multipart form with the file, its MD5 (also returned in md5) and the
// uploader when not empty.
Result<net::Request> UploadOSZRequest(const std::string& archive, const std::string& serverURL,
                                      const std::string& uploader, std::string* md5 = nullptr);

}  // namespace qv::beatmap
