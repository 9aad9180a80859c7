/*
 * Collects the regular files under a set folder within entry and byte limits, sorts their relative
 * paths and zips them with one fixed time stamp, so equal folders give equal archives. Any failure
 * after the archive is opened discards it and deletes out. The upload builder reads an archive and
 * its MD5 and wraps both in a multipart POST to the server's upload path.
 */
#include "beatmap/osz_pack.h"

#include <zip.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include <fmt/format.h>

#include "core/atomic_file.h"
#include "core/md5.h"
#include "net/multipart.h"

namespace qv::beatmap {

namespace fs = std::filesystem;

namespace {

// 2000-01-01 00:00:00 UTC: every entry's time, so packing is repeatable.
constexpr time_t kPackTime = 946684800;

}  // namespace

Result<> PackSetFolder(const std::string& folder, const std::string& out, const ArchiveLimits& limits) {
    std::vector<fs::path> files;
    std::uint64_t bytes = 0;
    std::error_code ec;
    fs::recursive_directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const auto type = it->symlink_status(ec).type();
        if (ec) break;
        if (type != fs::file_type::regular) continue;
        // Checked before the file is added, so with an entry limit of 2 the third regular file
        // fails.
        if (std::int64_t(files.size()) + 1 > limits.entries) return Fail("{}: more than {} files", folder, limits.entries);
        bytes += it->file_size(ec);
        if (ec) break;
        if (bytes > limits.bytes) return Fail("{}: more than {} bytes", folder, limits.bytes);
        files.push_back(it->path().lexically_relative(folder));
    }
    if (ec) return Fail("read {}: {}", folder, ec.message());
    if (files.empty()) return Fail("{}: no files to pack", folder);
    // The order no longer depends on directory iteration; together with kPackTime this makes the
    // bytes repeatable.
    std::sort(files.begin(), files.end());

    int zerr = 0;
    zip_t* z = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr);
    if (!z) return Fail("create {}: libzip error {}", out, zerr);
    // Error path used only after zip_open succeeded; a failed removal reports through ec and does
    // not change the returned error.
    auto failWith = [&](std::string why) -> Result<> {
        zip_discard(z);
        fs::remove(out, ec);
        return Fail("{}", why);
    };
    for (const auto& rel : files) {
        const std::string src = (fs::path(folder) / rel).string();
        zip_source_t* s = zip_source_file(z, src.c_str(), 0, -1);
        if (!s) return failWith(fmt::format("{}: {}", src, zip_strerror(z)));
        const zip_int64_t idx = zip_file_add(z, rel.generic_string().c_str(), s, ZIP_FL_ENC_UTF_8);
        if (idx < 0) {
            // On failure zip_file_add leaves the source with the caller, so it is freed here; on
            // success the archive owns it.
            zip_source_free(s);
            return failWith(fmt::format("{}: {}", src, zip_strerror(z)));
        }
        zip_file_set_mtime(z, zip_uint64_t(idx), kPackTime, 0);
    }
    if (zip_close(z) != 0) {
        // Copied before failWith discards z, because the message string belongs to the archive.
        std::string why = zip_strerror(z);
        return failWith(fmt::format("write {}: {}", out, why));
    }
    return {};
}

Result<net::Request> UploadOSZRequest(const std::string& archive, const std::string& serverURL,
                                      const std::string& uploader, std::string* md5) {
    auto h = FileMD5(archive);
    if (!h) return Fail(h.error());
    auto bytes = ReadFile(archive);
    if (!bytes) return Fail(bytes.error());

    net::MultipartBody form;
    form.AddFile("file", fs::path(archive).filename().string(), "application/octet-stream", *bytes);
    form.AddField("md5", *h);
    if (!uploader.empty()) form.AddField("uploader", uploader);

    std::string base = serverURL;
    while (!base.empty() && base.back() == '/') base.pop_back();
    net::Request req;
    req.Method = "POST";
    req.URL = base + "/api/beatmaps/upload";
    req.Headers.push_back({"Content-Type", form.ContentType()});
    req.Body = form.Finish();
    // Moved out last, after the hash has already been copied into the form field.
    if (md5) *md5 = std::move(*h);
    return req;
}

}  // namespace qv::beatmap
