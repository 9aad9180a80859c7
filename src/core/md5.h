#pragma once
// MD5 digests as 32 lower-case hexadecimal characters, high nibble first.
// The hash names a difficulty in the cache, on the game server and in score
// submissions, so its text form must never change.
#include <string>
#include <string_view>

#include "core/error.h"

namespace qv {

std::string MD5Hex(std::string_view data);

// Streams the file through MD5. The error names the path and the cause of an
// open or read failure.
Result<std::string> FileMD5(const std::string& path);

}  // namespace qv
