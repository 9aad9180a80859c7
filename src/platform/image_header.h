#pragma once
// The width and height an image file states in its header, read without
// decoding anything, so that an image too large to decode is refused first.
// No SDL here: the readers take any bytes.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

namespace qv::platform {

// The largest image side decoded. A small file can state a huge image (a
// 1.5 MB PNG of 20,000 x 20,000 needs 1.6 GB of pixels), so the size in the
// header is checked before anything is decoded.
inline constexpr int kMaxImageSide = 8192;

// The width and height a PNG, JPEG, GIF, BMP or TGA header states (for a GIF
// the larger of its screen and its first frame, each way); a side past
// INT_MAX reads as INT_MAX. Nothing for another format or a header that
// cannot be read.
std::optional<std::pair<int, int>> ImageHeaderSize(std::span<const std::uint8_t> bytes);

}  // namespace qv::platform
