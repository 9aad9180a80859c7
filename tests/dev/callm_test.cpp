/*
 * Checks MethodRegistry, which calls a Target operation by name with its arguments given as
 * strings. Each string is parsed into its parameter's type, the result is turned into text, and
 * every failure comes back as an error instead of a call. The table fixes the parsing rules per
 * type, the text per result shape, and the order of checks: name, then argument count, then each
 * parameter in turn. Error texts quote the rejected argument the way Quote does, which is checked
 * on its own at the end.
 */
#include <gtest/gtest.h>

#include <span>

#include "console/methods.h"

namespace qv::console {
namespace {

enum class Mode { A, B };
struct Record {
    int x = 0;
};

// An object with one operation per parameter and result shape callm knows.
struct Target {
    // log and calls let a case see that an operation actually ran.
    std::string log;
    int calls = 0;

    void Touch() { ++calls; }
    int Add(int a, int b) { return a + b; }
    std::int8_t Narrow(std::int8_t v) { return v; }
    std::int64_t Wide(std::int64_t v) const { return v; }
    bool Flip(bool b) { return !b; }
    double Half(double v) { return v / 2; }
    float HalfF(float v) { return v / 2; }
    std::string Greet(const std::string& who, std::string_view tail) { return "hi " + who + std::string(tail); }
    Result<> Fine() { return {}; }
    Result<> Broken() { return Fail("it broke: {}", 7); }
    Result<int> Counted(int n) {
        if (n < 0) return Fail("negative");
        return n * 10;
    }
    std::pair<int, int> Size(int w, int h) { return {w, h}; }
    std::vector<int> List() { return {1, 2, 3}; }
    Mode Current() { return Mode::B; }
    void TakeRecord(const Record&) { ++calls; }
    void TakeList(std::vector<int>) { ++calls; }
    void TakeSpan(std::span<const int>) { ++calls; }
    void TakePointer(int*) { ++calls; }
    void TakeEnum(Mode) { ++calls; }
    void TakeUnsigned(unsigned) { ++calls; }
    void IntThenRecord(int, Record) { ++calls; }
};

// A free function whose first parameter is Target& registers alongside the members and receives
// the object as that argument.
std::string twice(Target& t, int n) {
    t.log += "twice;";
    return std::to_string(2 * n);
}

// Names are matched case-sensitively, as the failing "touch" shows.
MethodRegistry<Target> registry() {
    MethodRegistry<Target> r;
    r.Add("Touch", &Target::Touch);
    r.Add("Add", &Target::Add);
    r.Add("Narrow", &Target::Narrow);
    r.Add("Wide", &Target::Wide);
    r.Add("Flip", &Target::Flip);
    r.Add("Half", &Target::Half);
    r.Add("HalfF", &Target::HalfF);
    r.Add("Greet", &Target::Greet);
    r.Add("Fine", &Target::Fine);
    r.Add("Broken", &Target::Broken);
    r.Add("Counted", &Target::Counted);
    r.Add("Size", &Target::Size);
    r.Add("List", &Target::List);
    r.Add("Current", &Target::Current);
    r.Add("TakeRecord", &Target::TakeRecord);
    r.Add("TakeList", &Target::TakeList);
    r.Add("TakeSpan", &Target::TakeSpan);
    r.Add("TakePointer", &Target::TakePointer);
    r.Add("TakeEnum", &Target::TakeEnum);
    r.Add("TakeUnsigned", &Target::TakeUnsigned);
    r.Add("IntThenRecord", &Target::IntThenRecord);
    r.Add("Twice", &twice);
    return r;
}

// A void result prints "ok", a successful Result<> prints "<nil>", a pair prints its first member,
// a vector prints as [1 2 3] and an enum prints its number.
TEST(Callm, AnswersAndErrors) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string want;  // the answer, or "error: " and the error's text
    };
    // Integers take an optional sign and decimal digits only, with no spaces, hex or empty text,
    // within the 64-bit range; 300 into int8 keeps the low bits, 300 − 256 = 44. Bools take forms
    // such as t, True, FALSE and 0, but not yes or tRUE. Floats reject 1e999 as out of range and
    // print 2e6/2 as 1e+06.
    const Case cases[] = {
        {"Touch", {}, "ok"},
        {"touch", {}, "error: no such method: touch"},
        {"Nope", {"1"}, "error: no such method: Nope"},
        {"Add", {"2", "-3"}, "-1"},
        {"Add", {"+2", "3"}, "5"},
        {"Add", {"1"}, "error: arg count mismatch: need 2, got 1"},
        {"Add", {"1", "2", "3"}, "error: arg count mismatch: need 2, got 3"},
        {"Add", {"x", "2"}, "error: arg 1: want int, got \"x\""},
        {"Add", {"1", "2.5"}, "error: arg 2: want int, got \"2.5\""},
        {"Add", {"1", " 2"}, "error: arg 2: want int, got \" 2\""},
        {"Add", {"1", ""}, "error: arg 2: want int, got \"\""},
        {"Add", {"1", "--2"}, "error: arg 2: want int, got \"--2\""},
        {"Add", {"1", "0x10"}, "error: arg 2: want int, got \"0x10\""},
        {"Add", {"a\"b", "1"}, "error: arg 1: want int, got \"a\\\"b\""},
        {"Wide", {"9223372036854775807"}, "9223372036854775807"},
        {"Wide", {"-9223372036854775808"}, "-9223372036854775808"},
        {"Wide", {"9223372036854775808"}, "error: arg 1: want int, got \"9223372036854775808\""},
        {"Narrow", {"300"}, "44"},  // the low bits of a wider number
        {"Flip", {"t"}, "false"},
        {"Flip", {"True"}, "false"},
        {"Flip", {"FALSE"}, "true"},
        {"Flip", {"0"}, "true"},
        {"Flip", {"yes"}, "error: arg 1: want bool, got \"yes\""},
        {"Flip", {"tRUE"}, "error: arg 1: want bool, got \"tRUE\""},
        {"Half", {"3"}, "1.5"},
        {"Half", {"-1e-3"}, "-0.0005"},
        {"Half", {"2e6"}, "1e+06"},
        {"Half", {"3e-5"}, "1.5e-05"},
        {"Half", {"Inf"}, "+Inf"},
        {"Half", {"1e999"}, "error: arg 1: want float, got \"1e999\""},
        {"Half", {"1.5x"}, "error: arg 1: want float, got \"1.5x\""},
        {"HalfF", {"0.5"}, "0.25"},
        {"Greet", {"you", "!"}, "hi you!"},
        {"Fine", {}, "<nil>"},
        {"Broken", {}, "error: it broke: 7"},
        {"Counted", {"4"}, "40"},
        {"Counted", {"-1"}, "error: negative"},
        {"Size", {"800", "600"}, "800"},
        {"List", {}, "[1 2 3]"},
        {"Current", {}, "1"},
        {"TakeRecord", {"x"}, "error: unsupported param type at 1: class"},
        {"TakeRecord", {}, "error: arg count mismatch: need 1, got 0"},
        {"TakeList", {"x"}, "error: unsupported param type at 1: vector"},
        {"TakeSpan", {"x"}, "error: unsupported param type at 1: span"},
        {"TakePointer", {"x"}, "error: unsupported param type at 1: pointer"},
        {"TakeEnum", {"1"}, "error: unsupported param type at 1: enum"},
        {"TakeUnsigned", {"1"}, "error: unsupported param type at 1: unsigned int"},
        {"IntThenRecord", {"q", "r"}, "error: arg 1: want int, got \"q\""},
        {"IntThenRecord", {"1", "r"}, "error: unsupported param type at 2: class"},
        {"Twice", {"21"}, "42"},
    };
    const auto reg = registry();
    for (const auto& c : cases) {
        // A fresh Target per case, so calls counts only that case's call.
        Target t;
        auto r = reg.Call(t, c.name, c.args);
        // On failure the error's what() text gets the prefix "error: ", so both outcomes compare
        // as one string.
        std::string got = r ? *r : "error: " + r.error().what();
        EXPECT_EQ(got, c.want) << c.name << " with " << c.args.size() << " args";
        // calls rises only in Touch's successful case, so a failing case must not run its method,
        // even one that counts.
        EXPECT_EQ(t.calls, 0 + (c.name == "Touch" && c.want == "ok")) << c.name << ": unsupported calls never run";
    }
}

TEST(Callm, TheOperationReallyRuns) {
    const auto reg = registry();
    Target t;
    ASSERT_TRUE(reg.Call(t, "Touch", {}));
    ASSERT_TRUE(reg.Call(t, "Touch", {}));
    EXPECT_EQ(t.calls, 2);
    // Twice reaches the free function, whose log entry shows it ran on this Target.
    ASSERT_TRUE(reg.Call(t, "Twice", {"1"}));
    EXPECT_EQ(t.log, "twice;");
}

TEST(Quote, Escapes) {
    struct Case {
        std::string_view in, want;
    };
    const Case cases[] = {
        {"a", R"("a")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"\n\t\r", R"("\n\t\r")"},
        {std::string_view("\x01\x7f", 2), R"("\x01\x7f")"},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
        {"\xFF", R"("\xff")"},
        {"\xC2\x85", R"("\u0085")"},
    };
    for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.want);
}

}  // namespace
}  // namespace qv::console
