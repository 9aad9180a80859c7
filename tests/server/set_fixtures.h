#pragma once
// Beatmap sets for the server tests: .osu texts with chosen metadata,
// pictures, archives (a plain one, and a ZIP whose directory states far
// more than the limit), and an archive's bytes held in a file as the
// server holds an upload.
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/md5.h"
#include "net/multipart.h"
#include "platform/image.h"
#include "server_support.h"

namespace qv::testsupport {

struct OsuSpec {
    std::string title = "Title", artist = "Artist", creator = "Creator", version = "Normal", tags = "";
    double hp = 5, cs = 4, od = 7, ar = 8;
    std::string background;  // as the [Events] line names it; empty: none
};

inline std::string OsuText(const OsuSpec& s) {
    std::string t = "osu file format v14\r\n\r\n[General]\r\nAudioFilename: song.mp3\r\nMode: 0\r\n\r\n[Metadata]\r\n";
    t += "Title:" + s.title + "\r\nArtist:" + s.artist + "\r\nCreator:" + s.creator + "\r\nVersion:" + s.version + "\r\n";
    if (!s.tags.empty()) t += "Tags:" + s.tags + "\r\n";
    t += "\r\n[Difficulty]\r\nHPDrainRate:" + fmt::format("{}", s.hp) + "\r\nCircleSize:" + fmt::format("{}", s.cs) +
         "\r\nOverallDifficulty:" + fmt::format("{}", s.od) + "\r\nApproachRate:" + fmt::format("{}", s.ar) + "\r\n";
    t += "\r\n[Events]\r\n";
    if (!s.background.empty()) t += "0,0,\"" + s.background + "\",0,0\r\n";
    t += "\r\n[HitObjects]\r\n256,192,1000,1,0,0:0:0:0:\r\n";
    return t;
}

// A w x h picture as PNG, made with the game's own encoder.
inline std::string PNGOf(int w, int h) {
    platform::Bitmap b(w, h);
    for (std::size_t i = 0; i < b.rgba.size(); ++i) b.rgba[i] = std::uint8_t(i * 7);
    auto png = platform::EncodePNG(b);
    return png ? std::string(png->begin(), png->end()) : std::string();
}

// A small PNG whose header states w x h.
inline std::string PNGClaiming(std::uint32_t w, std::uint32_t h) {
    std::string png = PNGOf(4, 4);
    for (int i = 0; i < 4; ++i) {
        png[16 + i] = char(w >> (24 - 8 * i));
        png[20 + i] = char(h >> (24 - 8 * i));
    }
    return png;
}

// A ZIP of one deflated run of zeros (perEntry bytes) that its directory
// names `entries` times: a small file that states entries x perEntry bytes.
inline std::string StatedBomb(int entries, std::uint32_t perEntry) {
    std::string zeros(perEntry, '\0'), data(perEntry / 500 + 4096, '\0');
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = uInt(zeros.size());
    z.next_out = reinterpret_cast<Bytef*>(data.data());
    z.avail_out = uInt(data.size());
    deflate(&z, Z_FINISH);
    data.resize(z.total_out);
    deflateEnd(&z);
    const std::uint32_t crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(zeros.data()), uInt(zeros.size())));
    std::string out;
    auto u16 = [&](std::uint32_t v) { out += char(v & 0xff), out += char((v >> 8) & 0xff); };
    auto u32 = [&](std::uint32_t v) { u16(v & 0xffff), u16(v >> 16); };
    const std::string first = "zeros0.bin";
    u32(0x04034b50), u16(20), u16(0), u16(8), u16(0), u16(0), u32(crc), u32(std::uint32_t(data.size())), u32(perEntry);
    u16(std::uint32_t(first.size())), u16(0);
    out += first + data;
    const std::uint32_t cdStart = std::uint32_t(out.size());
    for (int i = 0; i < entries; ++i) {
        const std::string name = "zeros" + std::to_string(i) + ".bin";
        u32(0x02014b50), u16(20), u16(20), u16(0), u16(8), u16(0), u16(0), u32(crc), u32(std::uint32_t(data.size()));
        u32(perEntry), u16(std::uint32_t(name.size())), u16(0), u16(0), u16(0), u16(0), u32(0), u32(0);
        out += name;
    }
    const std::uint32_t cdSize = std::uint32_t(out.size()) - cdStart;
    u32(0x06054b50), u16(0), u16(0), u16(std::uint32_t(entries)), u16(std::uint32_t(entries)), u32(cdSize), u32(cdStart),
        u16(0);
    return out;
}

// An archive's bytes in an unlinked temporary file.
struct HeldBytes {
    int fd = -1;
    explicit HeldBytes(const std::string& bytes) {
        char path[] = "/tmp/qv_set_XXXXXX";
        fd = ::mkstemp(path);
        ::unlink(path);
        if (::write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) {
            ::close(fd);
            fd = -1;
        }
    }
    ~HeldBytes() {
        if (fd >= 0) ::close(fd);
    }
    HeldBytes(const HeldBytes&) = delete;
    HeldBytes& operator=(const HeldBytes&) = delete;
};

// The upload request as the game sends it, with extra header lines.
inline std::string UploadRequest(const std::string& bytes, const std::string& extra = "",
                                 const std::string& uploader = "") {
    net::MultipartBody m;
    m.AddFile("file", "Set.osz", "application/octet-stream", bytes);
    m.AddField("md5", MD5Hex(bytes));
    if (!uploader.empty()) m.AddField("uploader", uploader);
    const std::string type = m.ContentType();
    const std::string body = m.Finish();
    return "POST /api/beatmaps/upload HTTP/1.1\r\nHost: t\r\nContent-Type: " + type +
           "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra + "\r\n" + body;
}

}  // namespace qv::testsupport
