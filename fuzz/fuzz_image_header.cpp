// The image header readers over arbitrary bytes: every read stays inside the
// input, and a size, when one is read, is never negative.
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/image_header.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto got = qv::platform::ImageHeaderSize(std::span(data, size));
    if (got && (got->first < 0 || got->second < 0)) __builtin_trap();
    return 0;
}
