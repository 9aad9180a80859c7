#pragma once
// How many render calls were issued (fills, geometry, image copies, text
// runs), for benchmarks that count the calls of one frame.
#include <cstdint>

namespace qv::platform {

// Calls since start. Game thread only.
std::uint64_t DrawCalls();

}  // namespace qv::platform
