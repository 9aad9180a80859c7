#include "audio/mp3_lead.h"

#include <cstring>

namespace qv::audio {

namespace {

// The frame header at p (4 bytes): MPEG audio Layer III with valid fields.
struct FrameHeader {
    bool mpeg1 = false;
    bool mono = false;
    bool crc = false;
};

bool parseHeader(const std::uint8_t* p, FrameHeader& h) {
    if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return false;
    const int version = (p[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = (p[1] >> 1) & 3;    // 1: Layer III
    const int bitrate = p[2] >> 4;
    const int rate = (p[2] >> 2) & 3;
    if (version == 1 || layer != 1 || bitrate == 0 || bitrate == 15 || rate == 3) return false;
    h.mpeg1 = version == 3;
    h.crc = (p[1] & 1) == 0;
    h.mono = (p[3] >> 6) == 3;
    return true;
}

std::uint32_t be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}

// The encoder delay recorded in an Xing/Info header at b[at..], or -1.
int xingDelay(std::span<const std::uint8_t> b, std::size_t at) {
    if (at + 8 > b.size()) return -1;
    if (std::memcmp(&b[at], "Xing", 4) != 0 && std::memcmp(&b[at], "Info", 4) != 0) return -1;
    const std::uint32_t flags = be32(&b[at + 4]);
    std::size_t pos = at + 8;
    if (flags & 1) pos += 4;    // frame count
    if (flags & 2) pos += 4;    // byte count
    if (flags & 4) pos += 100;  // seek table
    if (flags & 8) pos += 4;    // quality
    // The LAME extension: a 9-byte encoder name, then 12 bytes of fields,
    // then the 12-bit encoder delay and the 12-bit end padding.
    if (pos + 24 > b.size()) return -1;
    const std::uint8_t* d = &b[pos + 21];
    const int delay = (d[0] << 4) | (d[1] >> 4);
    const int padding = ((d[1] & 0x0F) << 8) | d[2];
    if (delay == 0 && padding == 0) return -1;  // no extension: the decoder cannot know
    return delay;
}

}  // namespace

std::size_t Mp3AudioStart(std::span<const std::uint8_t> head) {
    if (head.size() < 10 || std::memcmp(head.data(), "ID3", 3) != 0) return 0;
    // The size is four 7-bit bytes; a footer adds ten more.
    std::size_t size = 0;
    for (int i = 6; i < 10; ++i) size = (size << 7) | (head[std::size_t(i)] & 0x7F);
    std::size_t start = 10 + size;
    if (head[5] & 0x10) start += 10;
    return start;
}

int Mp3LeadFrames(std::span<const std::uint8_t> b) {
    // The first frame: the first valid header (some files have junk ahead).
    for (std::size_t i = 0; i + 4 <= b.size(); ++i) {
        FrameHeader h;
        if (!parseHeader(&b[i], h)) continue;
        const std::size_t side = h.mpeg1 ? (h.mono ? 17 : 32) : (h.mono ? 9 : 17);
        const std::size_t at = i + 4 + side;
        int delay = xingDelay(b, at);
        if (delay < 0 && h.crc) delay = xingDelay(b, at + 2);
        return delay >= 0 ? 0 : kMp3UntaggedLeadFrames;
    }
    return kMp3UntaggedLeadFrames;
}

}  // namespace qv::audio
