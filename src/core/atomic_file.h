#pragma once
// Whole-file writes that a crash or a full disk cannot leave half done: the
// data goes to a temporary file beside the target, is flushed to disk, and
// is renamed over the target.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>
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

// The temporary files WriteFileAtomic makes in dir and that no running
// process is writing any more (a save interrupted by a kill or a crash) are
// removed: "." + name + ".tmp-" + pid + "-" + n whose pid is gone. Returns
// the names removed.
std::vector<std::string> RemoveStaleTempFiles(const std::string& dir);

// Reads a whole file. The error text names the path and the cause.
Result<std::string> ReadFile(const std::string& path);

// Reads a whole regular file of at most maxBytes. A folder, FIFO, socket or
// device is refused without blocking on it, and a larger file is refused
// before any of it is read.
Result<std::string> ReadRegularFile(const std::string& path, std::size_t maxBytes = SIZE_MAX);

// The JSON files the game reads (settings, offsets, leaderboard) are refused
// above this size before parsing: nothing real comes near it, and a parser
// fed a hostile file of nested brackets needs many times its size in memory.
inline constexpr std::size_t kMaxJSONFileBytes = std::size_t{16} << 20;
Result<std::string> ReadJSONFile(const std::string& path);

// True when path names a regular file (links followed).
bool IsRegularFile(const std::string& path);

// Renames path to path + "." + tag + "-" + UTC stamp (e.g.
// "offsets.json.corrupt-20260131T090507Z"), adding "-2", "-3" ... when that
// name is taken, and returns the new name.
Result<std::string> SetAsideFile(const std::string& path, std::string_view tag = "corrupt");

}  // namespace qv
