/*
 * Checks the JSON helpers by their expected text. JsonNumber gives the shortest decimal that
 * parses back to the same double, and "null" for infinities and NaN. JsonQuote escapes quotes,
 * control bytes and the characters <, > and &, and replaces bytes that are not valid UTF-8.
 * JsonWriter builds nested objects and arrays through chained calls, laid out with the indent
 * width its constructor takes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "core/json_writer.h"

using qv::JsonNumber;
using qv::JsonQuote;
using qv::JsonWriter;

TEST(JsonNumber, ShortestFormThatReadsBack) {
    struct Case {
        double v;
        const char* want;
    } cases[] = {
        {100, "100"},          {55.5, "55.5"},      {0, "0"},           {-3, "-3"},
        {0.1, "0.1"},          {1.0 / 3, "0.3333333333333333"},         {1e-6, "0.000001"},
        {1e-7, "1e-7"},        {1.5e-10, "1.5e-10"}, {1e20, "100000000000000000000"},
        {1e21, "1e+21"},       {-2.5e-8, "-2.5e-8"},
    };
    // The table fixes where the notation switches: 1e-6 and 1e20 are written out in full, while
    // 1e-7 and 1e21 take an exponent.
    for (auto& c : cases) EXPECT_EQ(JsonNumber(c.v), c.want) << c.v;
    // Parsing each text back with std::stod must give the very same double, so
    // "0.3333333333333333" carries just enough digits for 1/3.
    for (auto& c : cases) EXPECT_EQ(std::stod(JsonNumber(c.v)), c.v);
}

TEST(JsonNumber, NonFiniteIsNull) {
    EXPECT_EQ(JsonNumber(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(JsonNumber(std::nan("")), "null");
}

TEST(JsonQuote, Escapes) {
    struct Case {
        std::string in;
        const char* want;
    } cases[] = {
        {"plain", R"("plain")"},
        {"a<b>&c", R"("a\u003cb\u003e\u0026c")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"l\nt\tr\r", R"("l\nt\tr\r")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {"\xC3\xA9t\xC3\xA9", "\"\xC3\xA9t\xC3\xA9\""},   // valid UTF-8 passes through
        {"bad\xFF", R"("bad\ufffd")"},                     // invalid byte replaced
        {"\xE2\x80\xA8", R"("\u2028")"},
    };
    for (auto& c : cases) EXPECT_EQ(JsonQuote(c.in), c.want) << c.in;
}

TEST(JsonWriter, IndentedLayoutMatchesTwoSpaceStyle) {
    // With width 2 each nesting level adds two spaces, while an empty array or object stays on one
    // line as [] or {}.
    JsonWriter w(2);
    w.BeginObject()
        .Field("a", 1)
        .Key("list").BeginArray().Int(1).Double(2.5).EndArray()
        .Key("empty").BeginArray().EndArray()
        .Key("obj").BeginObject().EndObject()
        .Field("s", "x<y")
        .EndObject();
    EXPECT_EQ(w.str(),
              "{\n  \"a\": 1,\n  \"list\": [\n    1,\n    2.5\n  ],\n  \"empty\": [],\n  \"obj\": {},\n"
              "  \"s\": \"x\\u003cy\"\n}");
    // nlohmann::json::accept confirms that the escaped, indented text is valid JSON.
    EXPECT_TRUE(nlohmann::json::accept(w.str()));
}

TEST(JsonWriter, CompactLayout) {
    // Width 0 drops every newline and space, including the one after each colon; Key followed by
    // Null writes a key with a null value.
    JsonWriter w(0);
    w.BeginArray().BeginObject().Field("k", true).Key("n").Null().EndObject().Int(-4).EndArray();
    EXPECT_EQ(w.str(), R"([{"k":true,"n":null},-4])");
}
