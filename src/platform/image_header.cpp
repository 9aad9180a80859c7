#include "platform/image_header.h"

#include <algorithm>
#include <climits>
#include <cstdlib>

namespace qv::platform {
namespace {

using Bytes = std::span<const std::uint8_t>;
using Size = std::optional<std::pair<int, int>>;

std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }
std::uint32_t be32(const std::uint8_t* p) { return be16(p) << 16 | be16(p + 2); }
std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t(p[1]) << 8 | p[0]; }
std::uint32_t le32(const std::uint8_t* p) { return le16(p + 2) << 16 | le16(p); }

int clampSide(std::int64_t v) { return int(std::min<std::int64_t>(v, INT_MAX)); }

Size pngSize(Bytes b) {
    static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (b.size() < 24 || !std::equal(std::begin(kPng), std::end(kPng), b.begin()) ||
        !std::equal(b.begin() + 12, b.begin() + 16, "IHDR")) {
        return std::nullopt;
    }
    return std::pair(clampSide(be32(&b[16])), clampSide(be32(&b[20])));
}

Size jpegSize(Bytes b) {
    std::size_t i = 2;
    while (i + 4 <= b.size()) {
        if (b[i] != 0xFF) return std::nullopt;
        const std::uint8_t m = b[i + 1];
        if (m == 0xFF) {  // fill byte
            ++i;
            continue;
        }
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) {  // markers without a length
            i += 2;
            continue;
        }
        if (m == 0xD9 || m == 0xDA) return std::nullopt;  // image data before any frame header
        const std::size_t len = be16(&b[i + 2]);
        const bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof) {
            if (i + 9 > b.size()) return std::nullopt;
            return std::pair(int(be16(&b[i + 7])), int(be16(&b[i + 5])));
        }
        if (len < 2) return std::nullopt;
        i += 2 + len;
    }
    return std::nullopt;
}

// A GIF decoder makes its picture from the first frame, whose size the
// frame's own descriptor states and which may exceed the logical screen.
// The walk to that descriptor reads the blocks as a decoder does: the
// global colour table, extensions as chains of sub-blocks, and any stray
// byte skipped.
Size gifSize(Bytes b) {
    if (b.size() < 10 || !(std::equal(b.begin(), b.begin() + 6, "GIF87a") || std::equal(b.begin(), b.begin() + 6, "GIF89a"))) {
        return std::nullopt;
    }
    int w = int(le16(&b[6])), h = int(le16(&b[8]));
    if (b.size() < 13) return std::pair(w, h);
    std::size_t i = 13;
    if (b[10] & 0x80) i += 3 * (std::size_t{2} << (b[10] & 7));
    while (i < b.size()) {
        const std::uint8_t c = b[i++];
        if (c == ';') break;  // trailer: no frame at all
        if (c == '!') {
            if (i++ >= b.size()) break;  // the extension's label
            while (i < b.size() && b[i] != 0) i += 1 + std::size_t(b[i]);
            ++i;  // the empty sub-block that ends the chain
            continue;
        }
        if (c != ',') continue;
        if (i + 8 > b.size()) break;
        w = std::max(w, int(le16(&b[i + 4])));
        h = std::max(h, int(le16(&b[i + 6])));
        break;
    }
    return std::pair(w, h);
}

Size bmpSize(Bytes b) {
    if (b.size() < 18 || b[0] != 'B' || b[1] != 'M') return std::nullopt;
    const std::uint32_t headerSize = le32(&b[14]);
    if (headerSize == 12) {  // the oldest header: 16-bit sides
        if (b.size() < 22) return std::nullopt;
        return std::pair(int(le16(&b[18])), int(le16(&b[20])));
    }
    if (headerSize < 16 || b.size() < 26) return std::nullopt;
    // Signed sides; a negative height means rows stored top to bottom.
    const auto side = [&](std::size_t at) {
        return clampSide(std::llabs(std::int64_t(std::int32_t(le32(&b[at])))));
    };
    return std::pair(side(18), side(22));
}

// A TGA file has no signature, so a header is taken as one only when every
// field holds a value the format defines (and the colour map fields are
// zero when there is no colour map).
Size tgaSize(Bytes b) {
    if (b.size() < 18) return std::nullopt;
    const std::uint8_t mapType = b[1], imageType = b[2], depth = b[16], descriptor = b[17];
    if (mapType > 1) return std::nullopt;
    const bool mapped = imageType == 1 || imageType == 9;
    const bool plain = imageType == 2 || imageType == 3 || imageType == 10 || imageType == 11;
    if (!mapped && !plain) return std::nullopt;
    if (mapped && mapType != 1) return std::nullopt;
    if (mapType == 0 && std::any_of(b.begin() + 3, b.begin() + 8, [](std::uint8_t v) { return v != 0; })) {
        return std::nullopt;
    }
    if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32) return std::nullopt;
    if (descriptor & 0xC0) return std::nullopt;
    const int w = int(le16(&b[12])), h = int(le16(&b[14]));
    if (w == 0 || h == 0) return std::nullopt;
    return std::pair(w, h);
}

}  // namespace

std::optional<std::pair<int, int>> ImageHeaderSize(std::span<const std::uint8_t> b) {
    if (b.size() >= 8 && b[0] == 0x89 && b[1] == 'P') return pngSize(b);
    if (b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF) return jpegSize(b);
    if (b.size() >= 3 && b[0] == 'G' && b[1] == 'I' && b[2] == 'F') return gifSize(b);
    if (b.size() >= 2 && b[0] == 'B' && b[1] == 'M') return bmpSize(b);
    return tgaSize(b);
}

}  // namespace qv::platform
