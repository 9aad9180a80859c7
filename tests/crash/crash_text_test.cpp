/*
 * Checks the crash report's text helpers without any crash. UTCFromUnix is compared with gmtime_r,
 * and the two timestamp layouts are written into a FixedText. FixedText's JSON escaping, number
 * output and stop at the end of its buffer are checked, as are the crash notice text and
 * architecture names.
 */
#include <gtest/gtest.h>

#include <ctime>

#include "app/crash_report.h"
#include "app/crash_text.h"

namespace qv::app::crash {
namespace {

TEST(CrashText, UTCDatesAgreeWithTheCLibrary) {
    for (std::time_t t : {std::time_t(0), std::time_t(951782400) /* 2000-02-29 */, std::time_t(1769850307),
                          std::time_t(4102444799) /* 2099-12-31 23:59:59 */, std::time_t(-86400)}) {
        std::tm tm{};
        gmtime_r(&t, &tm);
        CivilTime c = UTCFromUnix(t);
        EXPECT_EQ(c.year, tm.tm_year + 1900) << t;
        EXPECT_EQ(c.month, tm.tm_mon + 1) << t;
        EXPECT_EQ(c.day, tm.tm_mday) << t;
        // Time of day is compared as seconds since midnight, for example 01:02:03 gives 3723.
        EXPECT_EQ(c.hour * 3600 + c.minute * 60 + c.second, tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec) << t;
    }
    char buf[64];
    FixedText a(buf, sizeof buf);
    PutRFC3339UTC(a, UTCFromUnix(1769850307));
    EXPECT_EQ(a.View(), "2026-01-31T09:05:07Z");
    // Clear empties the buffer so the stamp is written from the start; PutStamp puts '-' where the
    // RFC 3339 form has ':'.
    a.Clear();
    PutStamp(a, UTCFromUnix(1769850307));
    EXPECT_EQ(a.View(), "2026-01-31T09-05-07Z");
}

TEST(CrashText, JsonEscapesAndNumbers) {
    char buf[256];
    FixedText t(buf, sizeof buf);
    // Json writes a quoted, escaped string, and each call returns the FixedText, so the calls
    // chain into one buffer.
    t.Json("a\"b\\c\n<x>&\x01").Put(' ').Json("\xFF ok \xC3\xA9").Put(' ').Int(-42).Put(' ').Hex(0xbeef, 1);
    EXPECT_EQ(t.View(), R"("a\"b\\c\n\u003cx\u003e\u0026\u0001" "\ufffd ok )" "\xC3\xA9" R"(" -42 0xbeef)");
    EXPECT_FALSE(t.Overflowed());
}

TEST(CrashText, StopsAtTheEndOfItsBuffer) {
    char buf[8];
    // An 8-byte buffer holds seven characters plus the terminating null, so "0123456789" stops at
    // "0123456" and marks the overflow.
    FixedText t(buf, sizeof buf);
    t.Put("0123456789");
    EXPECT_TRUE(t.Overflowed());
    EXPECT_EQ(t.View(), "0123456");
    EXPECT_STREQ(t.CStr(), "0123456");
}

TEST(CrashNotice, TextAndArchitectureNames) {
    EXPECT_EQ(CrashNoticeText("crashes/a.json", "crashes/a.txt"),
              "Quorvel crashed.\n\nCrash files were saved in the 'crashes' folder:\ncrashes/a.json\ncrashes/a.txt\n\n"
              "Please send the JSON file to the developer.");
    EXPECT_EQ(ArchName("x86_64"), "amd64");
    EXPECT_EQ(ArchName("aarch64"), "arm64");
    EXPECT_EQ(ArchName("i686"), "386");
    // A name with no mapping passes through unchanged.
    EXPECT_EQ(ArchName("riscv64"), "riscv64");
}

}  // namespace
}  // namespace qv::app::crash
