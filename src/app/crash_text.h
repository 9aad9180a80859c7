#pragma once
// Text building for the crash reporter that never allocates: it runs while
// the allocator or a lock may be broken. Everything writes into fixed
// buffers and stops quietly at their end.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string_view>

namespace qv::app::crash {

class FixedText {
public:
    FixedText(char* buf, std::size_t cap) : buf_(buf), cap_(cap) {}
    FixedText& Put(std::string_view s);
    FixedText& Put(char c) { return Put(std::string_view(&c, 1)); }
    FixedText& Int(long long v);
    FixedText& Hex(std::uintptr_t v, int digits);  // "0x" and at least `digits` digits
    // A JSON string literal: quotes, \" \\ \n \r \t, \u00XX for the other
    // control characters and for < > &, U+FFFD for bytes that are not UTF-8.
    FixedText& Json(std::string_view s);
    void Clear() { len_ = 0; full_ = false; }
    std::string_view View() const { return {buf_, len_}; }
    bool Overflowed() const { return full_; }
    // The text so far as a C string (the last byte is given up for the NUL).
    const char* CStr();

private:
    char* buf_;
    std::size_t cap_;
    std::size_t len_ = 0;
    bool full_ = false;
};

struct CivilTime {
    int year, month, day, hour, minute, second;
};
// Seconds since 1970 in UTC, without the C library's time zone machinery.
CivilTime UTCFromUnix(std::time_t t);
// "2026-01-31T09:05:07Z" and "2026-01-31T09-05-07Z" (for file names).
void PutRFC3339UTC(FixedText& out, const CivilTime& c);
void PutStamp(FixedText& out, const CivilTime& c);

}  // namespace qv::app::crash
