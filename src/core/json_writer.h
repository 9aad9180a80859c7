#pragma once
// A small JSON writer for the files and outputs whose exact form matters:
// keys in the order written, two-space indentation (or compact), the
// characters < > & escaped as \u003c \u003e \u0026, and reals in the
// shortest form that reads back to the same value (100, not 100.0).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// A JSON string literal with the escapes above (quotes included).
std::string JsonQuote(std::string_view s);

// The shortest decimal form of v; exponent form below 1e-6 and from 1e21 on
// ("1e-7", "1e+21"). Non-finite values have no JSON form: "null".
std::string JsonNumber(double v);

class JsonWriter {
public:
    // indent 0 writes compact JSON on one line.
    explicit JsonWriter(int indent = 2) : indent_(indent) {}

    JsonWriter& BeginObject();
    JsonWriter& EndObject();
    JsonWriter& BeginArray();
    JsonWriter& EndArray();
    JsonWriter& Key(std::string_view k);

    JsonWriter& String(std::string_view s);
    JsonWriter& Int(std::int64_t v);
    JsonWriter& Double(double v);
    JsonWriter& Bool(bool v);
    JsonWriter& Null();
    // An already-encoded JSON value.
    JsonWriter& RawValue(std::string_view json);

    // Shorthands for a key followed by a value.
    JsonWriter& Field(std::string_view k, std::string_view s) { return Key(k).String(s); }
    JsonWriter& Field(std::string_view k, const char* s) { return Key(k).String(s); }
    JsonWriter& Field(std::string_view k, const std::string& s) { return Key(k).String(s); }
    JsonWriter& Field(std::string_view k, bool v) { return Key(k).Bool(v); }
    JsonWriter& Field(std::string_view k, int v) { return Key(k).Int(v); }
    JsonWriter& Field(std::string_view k, long v) { return Key(k).Int(v); }
    JsonWriter& Field(std::string_view k, long long v) { return Key(k).Int(v); }
    JsonWriter& Field(std::string_view k, unsigned v) { return Key(k).Int(v); }
    JsonWriter& Field(std::string_view k, double v) { return Key(k).Double(v); }
    JsonWriter& Field(std::string_view k, float v) { return Key(k).Double(v); }

    const std::string& str() const { return out_; }
    std::string Take() { return std::move(out_); }

private:
    struct Level {
        bool object;
        int count = 0;
    };
    void beforeValue();
    void open(char c, bool object);
    void close(char c);
    void newline(std::size_t depth);

    int indent_;
    bool afterKey_ = false;
    std::vector<Level> stack_;
    std::string out_;
};

}  // namespace qv
