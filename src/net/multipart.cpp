/*
 * Builds a multipart/form-data body by appending parts to one string. Each part starts with a
 * delimiter line, then its headers with quoted parameter values, a blank line and the raw data.
 * Finish appends the closing delimiter and moves the string out. The Content-Type header must come
 * from the same builder, because it carries the boundary used in the body.
 */
#include "net/multipart.h"

#include <array>
#include <random>

namespace qv::net {

std::string RandomBoundary() {
    std::random_device rd;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(60);
    for (int i = 0; i < 30; ++i) {
        // Each of the 30 random bytes becomes two hex digits, which gives the 60-character
        // boundary.
        unsigned v = rd() & 0xFF;
        out.push_back(kHex[v >> 4]);
        out.push_back(kHex[v & 15]);
    }
    return out;
}

std::string QuoteParam(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '"': out += "\\\""; break;
            // Line breaks are percent-encoded rather than escaped, so a quoted name can never
            // contain a raw CRLF.
            case '\r': out += "%0D"; break;
            case '\n': out += "%0A"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

MultipartBody::MultipartBody(std::string boundary) : boundary_(std::move(boundary)) {}

void MultipartBody::beginPart() {
    // The CRLF before a delimiter belongs to the delimiter, not to the previous part's data, so
    // the first part starts directly with "--".
    if (!body_.empty()) body_ += "\r\n";
    body_ += "--";
    body_ += boundary_;
    body_ += "\r\n";
}

void MultipartBody::AddFile(std::string_view field, std::string_view filename, std::string_view contentType,
                            std::string_view data) {
    beginPart();
    body_ += "Content-Disposition: form-data; name=\"";
    body_ += QuoteParam(field);
    body_ += "\"; filename=\"";
    body_ += QuoteParam(filename);
    body_ += "\"\r\nContent-Type: ";
    body_ += contentType;
    body_ += "\r\n\r\n";
    body_ += data;
}

void MultipartBody::AddField(std::string_view name, std::string_view value) {
    beginPart();
    body_ += "Content-Disposition: form-data; name=\"";
    body_ += QuoteParam(name);
    body_ += "\"\r\n\r\n";
    body_ += value;
}

std::string MultipartBody::ContentType() const { return "multipart/form-data; boundary=" + boundary_; }

std::string MultipartBody::Finish() {
    if (!body_.empty()) body_ += "\r\n";
    body_ += "--";
    body_ += boundary_;
    body_ += "--\r\n";
    // Moving body_ out leaves the builder spent; anything added afterwards starts a body that has
    // no opening.
    return std::move(body_);
}

}  // namespace qv::net
