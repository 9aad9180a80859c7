#pragma once
// Figures about this process for the metrics overlay, read from the
// kernel's /proc files (Linux).
#include <cstdint>
#include <string_view>

namespace qv::platform {

struct ProcessMemory {
    std::uint64_t anonBytes = 0;      // RssAnon: resident private memory (the heap, stacks)
    std::uint64_t residentBytes = 0;  // VmRSS: all resident memory
    std::uint64_t dataBytes = 0;      // statm data: the data segment and heap the process mapped
};

// Zeros for what cannot be read.
ProcessMemory ReadProcessMemory();
// Live threads of the process (entries of /proc/self/task); at least 1.
int CountThreads();

// The parsers, separate so tests can feed them text.
ProcessMemory ParseProcStatus(std::string_view status, ProcessMemory into = {});
// statm counts pages: size resident shared text lib data dt.
std::uint64_t ParseStatmDataBytes(std::string_view statm, std::uint64_t pageSize);

}  // namespace qv::platform
