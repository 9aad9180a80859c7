/*
 * Turns values into JSON text. JsonQuote and JsonNumber encode single strings and reals, and
 * JsonWriter appends them to one growing string as its methods are called. The writer keeps a
 * stack with one Level per open object or array. Each value first goes through beforeValue, which
 * writes the separating comma and indentation unless a Key has already done so. Calls must come in
 * the order of the JSON they make, and close pops whatever level is on top.
 */
#include "core/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace qv {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
std::size_t utf8SeqLen(std::string_view s, std::size_t i) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n;
    std::uint32_t cp;
    if (c < 0x80) return 1;
    // Lead bytes C0 and C1, which could only start overlong two-byte forms, and F5 to FF fall to
    // the final else and are refused; so is a sequence cut short by the end of the string.
    if (c >= 0xC2 && c <= 0xDF) { n = 2; cp = c & 0x1F; }
    else if (c >= 0xE0 && c <= 0xEF) { n = 3; cp = c & 0x0F; }
    else if (c >= 0xF0 && c <= 0xF4) { n = 4; cp = c & 0x07; }
    else return 0;
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3F);
    }
    // Overlong forms and values past U+10FFFF are refused: E0 80 80 decodes to 0, below 0x800, so
    // it gives 0; surrogate halves fail the next test.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return 0;
    if (cp >= 0xD800 && cp <= 0xDFFF) return 0;
    return n;
}

}  // namespace

std::string JsonQuote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out.push_back('"');
    static const char* hex = "0123456789abcdef";
    // i moves by one for ASCII and for each invalid byte, so a bad byte costs one replacement and
    // decoding resumes at the next byte.
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                case '<': case '>': case '&':
                    out += "\\u00";
                    out.push_back(hex[c >> 4]);
                    out.push_back(hex[c & 15]);
                    break;
                default:
                    if (c < 0x20) {
                        out += "\\u00";
                        out.push_back(hex[c >> 4]);
                        out.push_back(hex[c & 15]);
                    } else {
                        out.push_back(char(c));
                    }
            }
            ++i;
            continue;
        }
        std::size_t n = utf8SeqLen(s, i);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        // U+2028 and U+2029 break JavaScript string literals.
        if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
            (static_cast<unsigned char>(s[i + 2]) == 0xA8 || static_cast<unsigned char>(s[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
        } else {
            out.append(s.substr(i, n));
        }
        i += n;
    }
    out.push_back('"');
    return out;
}

std::string JsonNumber(double v) {
    if (!std::isfinite(v)) return "null";
    char buf[64];
    double a = std::fabs(v);
    // Zero always takes fixed form. 2.5e-7 is below 1e-6 and goes to scientific, while 100 stays
    // fixed as "100".
    bool expForm = a != 0 && (a < 1e-6 || a >= 1e21);
    auto res = std::to_chars(buf, buf + sizeof buf, v,
                             expForm ? std::chars_format::scientific : std::chars_format::fixed);
    std::string s(buf, res.ptr);
    if (expForm) {
        // "1e-07" -> "1e-7": a two-digit exponent with a leading zero loses it.
        auto n = s.size();
        // Only a two-digit exponent is trimmed; three-digit ones such as e-100 have no leading
        // zero to drop.
        if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') s.erase(n - 2, 1);
        else if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '+' && s[n - 2] == '0') s.erase(n - 2, 1);
    }
    return s;
}

void JsonWriter::newline(std::size_t depth) {
    if (indent_ <= 0) return;
    out_.push_back('\n');
    out_.append(depth * static_cast<std::size_t>(indent_), ' ');
}

void JsonWriter::beforeValue() {
    // Key's own beforeValue already wrote the comma and line break, so the value follows on the
    // key's line.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (stack_.empty()) return;
    auto& top = stack_.back();
    // The count is read and then raised: the first item of a level gets no comma, and each later
    // one does.
    if (top.count++ > 0) out_.push_back(',');
    // Items sit one step deeper than their opener, so depth 1 gives two spaces at the default
    // indent.
    newline(stack_.size());
}

void JsonWriter::open(char c, bool object) {
    beforeValue();
    out_.push_back(c);
    stack_.push_back({object});
}

void JsonWriter::close(char c) {
    // An empty container closes right after its opener as {} or []. Otherwise the closer goes on
    // its own line at the opener's depth, which is measured after the pop.
    bool any = !stack_.empty() && stack_.back().count > 0;
    if (!stack_.empty()) stack_.pop_back();
    if (any) newline(stack_.size());
    out_.push_back(c);
}

JsonWriter& JsonWriter::BeginObject() { open('{', true); return *this; }
JsonWriter& JsonWriter::EndObject() { close('}'); return *this; }
JsonWriter& JsonWriter::BeginArray() { open('[', false); return *this; }
JsonWriter& JsonWriter::EndArray() { close(']'); return *this; }

JsonWriter& JsonWriter::Key(std::string_view k) {
    beforeValue();
    out_ += JsonQuote(k);
    out_ += indent_ > 0 ? ": " : ":";
    afterKey_ = true;
    return *this;
}

JsonWriter& JsonWriter::String(std::string_view s) { beforeValue(); out_ += JsonQuote(s); return *this; }
JsonWriter& JsonWriter::Int(std::int64_t v) { beforeValue(); out_ += std::to_string(v); return *this; }
JsonWriter& JsonWriter::Double(double v) { beforeValue(); out_ += JsonNumber(v); return *this; }
JsonWriter& JsonWriter::Bool(bool v) { beforeValue(); out_ += v ? "true" : "false"; return *this; }
JsonWriter& JsonWriter::Null() { beforeValue(); out_ += "null"; return *this; }
// The text is appended as is, so it must already be one complete JSON value.
JsonWriter& JsonWriter::RawValue(std::string_view json) { beforeValue(); out_ += json; return *this; }

}  // namespace qv
