#pragma once
// Whole-file writes that a crash or a full disk cannot leave half done: the
// data goes to a temporary file beside the target, is flushed to disk, and
// is renamed over the target.
#include <string>
#include <string_view>
#include <sys/types.h>

#include "core/error.h"

namespace qv {

// mode is applied (through the process mask) when the target is created; an
// existing target keeps its permission bits.
Result<> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode = 0644);

// The same with the call that makes the data durable before the rename
// (::fsync by default); benchmarks put a slow disk here.
using SyncFn = int (*)(int fd);
Result<> WriteFileAtomic(const std::string& path, std::string_view data, mode_t mode, SyncFn sync);

// Reads a whole file. The error text names the path and the cause.
Result<std::string> ReadFile(const std::string& path);

}  // namespace qv
