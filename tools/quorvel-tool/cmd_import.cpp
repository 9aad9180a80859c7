// quorvel-tool import [--server URL] [--uploader NAME] DIR: unpacks every .osz
// archive in DIR (uploading each first when a server is given) and prints
// what happened to each as JSON.
#include <cstdio>
#include <string>
#include <string_view>

#include "beatmap/osz.h"
#include "command.h"
#include "core/json_writer.h"

namespace qv::tool {
namespace {

int usage() {
    std::fprintf(stderr, "usage: quorvel-tool import [--server URL] [--uploader NAME] DIR\n");
    return 2;
}

int runImport(std::span<char*> args) {
    std::string dir, server, uploader;
    int positional = 0;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view a = args[i];
        if ((a == "--server" || a == "--uploader") && i + 1 < args.size()) {
            (a == "--server" ? server : uploader) = args[++i];
        } else if (a.starts_with("--")) {
            return usage();
        } else {
            dir = a;
            ++positional;
        }
    }
    if (positional != 1) return usage();

    JsonWriter w(2);
    w.BeginObject().Key("archives").BeginArray();
    int failed = 0;
    auto r = beatmap::ExtractAndUploadOSZInDir(dir, server, uploader, [&](const beatmap::ArchiveOutcome& o) {
        w.BeginObject().Field("archive", o.Archive).Field("target", o.Target).Field("extracted", o.Extracted);
        w.Field("deleted", o.Deleted);
        // An archive that could not be unpacked: why, and the name it is kept under.
        if (!o.Error.empty()) {
            ++failed;
            w.Field("error", o.Error).Field("failed_as", o.FailedAs);
        }
        if (!server.empty()) {
            if (o.UploadError.empty()) w.Field("upload_md5", o.UploadHash);
            else w.Field("upload_error", o.UploadError);
        }
        w.EndObject();
    });
    w.EndArray().Key("error");
    if (r) w.Null();
    else w.String(r.error().what());
    w.EndObject();
    std::printf("%s\n", w.str().c_str());
    if (!r) {
        std::fprintf(stderr, "quorvel-tool import: %s\n", r.error().what().c_str());
        return 1;
    }
    return failed == 0 ? 0 : 1;
}

const ToolCommandRegistrar reg({"import", "import [--server URL] [--uploader NAME] DIR",
                                "unpack (and optionally upload) the .osz archives in DIR", runImport});

}  // namespace
}  // namespace qv::tool
