#pragma once
// multipart/form-data bodies built in memory.
#include <string>
#include <string_view>

namespace qv::net {

// 60 random hexadecimal characters.
std::string RandomBoundary();

class MultipartBody {
public:
    explicit MultipartBody(std::string boundary = RandomBoundary());

    void AddFile(std::string_view field, std::string_view filename, std::string_view contentType,
                 std::string_view data);
    void AddField(std::string_view name, std::string_view value);

    // "multipart/form-data; boundary=..."
    std::string ContentType() const;
    const std::string& Boundary() const { return boundary_; }
    // The body with its closing delimiter; the builder is spent afterwards.
    std::string Finish();

private:
    void beginPart();

    std::string boundary_;
    std::string body_;
};

// A name for a quoted header parameter: backslash and quote escaped, line
// breaks percent-encoded so a file name cannot end the part's headers.
std::string QuoteParam(std::string_view s);

}  // namespace qv::net
