#pragma once
// MD5 digests as 32 lower-case hexadecimal characters, high nibble first.
// The hash names a difficulty in the cache, on the game server and in score
// submissions, so its text form must never change.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.h"

struct evp_md_ctx_st;

namespace qv {

// The digest of bytes given piece by piece, for data never held whole.
class MD5Stream {
public:
    MD5Stream();
    ~MD5Stream();
    MD5Stream(const MD5Stream&) = delete;
    MD5Stream& operator=(const MD5Stream&) = delete;

    // False when no digest context could be made; Hex() is then empty.
    bool Ok() const { return ctx_ != nullptr; }
    void Add(const void* data, std::size_t n);
    void Add(std::string_view data) { Add(data.data(), data.size()); }
    // The digest of everything added. Ends the stream.
    std::string Hex();

private:
    evp_md_ctx_st* ctx_;
};

std::string MD5Hex(std::string_view data);

// Streams the file through MD5. The error names the path and the cause of an
// open or read failure.
Result<std::string> FileMD5(const std::string& path);

}  // namespace qv
