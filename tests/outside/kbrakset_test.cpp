// The kernel's bounds-checked functions (kbrakset stand-in, the module's own
// source built on the host): results and what is left in the destination.
#include <gtest/gtest.h>
#include <kapi_test.h>

#include <cstdarg>
#include <cstring>
#include <string>

extern "C" {
#include <kbrakset.h>
}

namespace {

// Keeps the text up to the first NUL within the n bytes, or all n bytes if there is none, so a
// reset buffer whose first byte is NUL reads as "".
std::string str(const char *p, size_t n)
{
    return std::string(p, strnlen(p, n));
}

TEST(KbraksetCopies, ResultsAndDestination)
{
    // Each row runs one call on the buffer with its own max and records the expected return code
    // and the buffer's text afterwards.
    struct Case {
        const char *what;
        int (*run)(char *dest, size_t max);
        size_t max;
        int result;
        const char *left;  // the destination's text afterwards
    };
    // Worked sizes for an 8-byte limit: "abcdefg" needs 7 bytes plus the terminator, which is
    // exactly 8, so it gives EOK. "abcdefgh" needs 9, so it gives ERANGE_AND_RESET and leaves "".
    // strncpy_s with count 9 from a 10-char source also needs 10, so it is refused. A max of 0
    // returns KBRAKSET_ERANGE and leaves the x's untouched.
    static const Case cases[] = {
        {"memcpy fits", [](char *d, size_t m) { return memcpy_s(d, m, "abc", 4); }, 8, EOK, "abc"},
        {"memcpy too long zeroes", [](char *d, size_t m) { return memcpy_s(d, m, "abcdefghij", 10); }, 8, ERANGE_AND_RESET, ""},
        {"memcpy null source zeroes", [](char *d, size_t m) { return memcpy_s(d, m, nullptr, 1); }, 8, EINVAL_AND_RESET, ""},
        {"memcpy overlap zeroes", [](char *d, size_t m) { return memcpy_s(d, m, d + 1, 2); }, 8, EOVERLAP_AND_RESET, ""},
        {"memcpy size 0 untouched", [](char *d, size_t m) { return memcpy_s(d, m, "abc", 1); }, 0, KBRAKSET_ERANGE, "xxxxxxx"},
        {"memset fits", [](char *d, size_t m) { return memset_s(d, m, 'z', 3); }, 8, EOK, "zzzxxxx"},
        {"memset too long zeroes", [](char *d, size_t m) { return memset_s(d, m, 'z', 9); }, 8, ERANGE_AND_RESET, ""},
        {"strcpy fits exactly", [](char *d, size_t m) { return strcpy_s(d, m, "abcdefg"); }, 8, EOK, "abcdefg"},
        {"strcpy one too long empties", [](char *d, size_t m) { return strcpy_s(d, m, "abcdefgh"); }, 8, ERANGE_AND_RESET, ""},
        {"strcpy null source empties", [](char *d, size_t m) { return strcpy_s(d, m, nullptr); }, 8, EINVAL_AND_RESET, ""},
        {"strncpy cuts at count", [](char *d, size_t m) { return strncpy_s(d, m, "abcdefghijk", 3); }, 8, EOK, "abc"},
        {"strncpy count beyond source", [](char *d, size_t m) { return strncpy_s(d, m, "ab", 20); }, 8, EOK, "ab"},
        {"strncpy count too long empties", [](char *d, size_t m) { return strncpy_s(d, m, "abcdefghij", 9); }, 8, ERANGE_AND_RESET, ""},
    };
    // Each case starts from seven 'x' and a terminator, so an untouched buffer reads "xxxxxxx" and
    // memset_s of three 'z' leaves "zzzxxxx". The lambdas pass c.max, not sizeof buf, so the max-0
    // row still has a real buffer to leave alone.
    for (const Case &c : cases) {
        char buf[8];
        std::memset(buf, 'x', sizeof buf - 1);
        buf[7] = '\0';
        EXPECT_EQ(c.run(buf, c.max), c.result) << c.what;
        EXPECT_EQ(str(buf, sizeof buf), c.left) << c.what;
    }
    // With no destination the result is the plain KBRAKSET_EINVAL, not an _AND_RESET code.
    EXPECT_EQ(memcpy_s(nullptr, 8, "a", 1), KBRAKSET_EINVAL);
    EXPECT_EQ(strcpy_s(nullptr, 8, "a"), KBRAKSET_EINVAL);
}

// Packs the variadic arguments into a va_list so the va_list form can be called; va_end follows
// the call.
int vtrunc(char *d, size_t m, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf_truncated_s(d, m, fmt, ap);
    va_end(ap);
    return n;
}

// The same wrapper for vsprintf_s, which refuses output that does not fit instead of cutting it.
int vfit(char *d, size_t m, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsprintf_s(d, m, fmt, ap);
    va_end(ap);
    return n;
}

TEST(KbraksetFormatting, FitCutAndRefuse)
{
    char buf[8];
    // The return counts characters without the terminator: "12-ab" is 5. Eight characters need 9
    // bytes, so the call gives -1 and empties the buffer.
    EXPECT_EQ(sprintf_s(buf, sizeof buf, "%d-%s", 12, "ab"), 5);
    EXPECT_STREQ(buf, "12-ab");
    EXPECT_EQ(sprintf_s(buf, sizeof buf, "%s", "abcdefgh"), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(vfit(buf, sizeof buf, "%s", "abcdefg"), 7);
    EXPECT_EQ(vfit(buf, sizeof buf, "%s", "abcdefgh"), -1);
    EXPECT_STREQ(buf, "");

    // The truncating forms keep what fits and count it.
    EXPECT_EQ(snprintf_truncated_s(buf, sizeof buf, "%s", "abcdefghijk"), 7);
    EXPECT_STREQ(buf, "abcdefg");
    EXPECT_EQ(vtrunc(buf, sizeof buf, "%u", 42u), 2);
    EXPECT_STREQ(buf, "42");
    // A zero-size or null destination gives -1 even from the truncating form.
    EXPECT_EQ(snprintf_truncated_s(buf, 0, "x"), -1);
    EXPECT_EQ(snprintf_truncated_s(nullptr, 8, "x"), -1);
}

TEST(KbraksetFormatting, FailsOnRequestOnce)
{
    // Clears earlier fail requests. kapi_fail_next then makes only the next call of the named
    // function fail; the call after it succeeds, and a failed sprintf_s leaves "" in place of
    // "old".
    kapi_reset();
    char buf[8] = "old";
    kapi_fail_next("sprintf_s");
    EXPECT_EQ(sprintf_s(buf, sizeof buf, "%s", "a"), -1);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(sprintf_s(buf, sizeof buf, "%s", "a"), 1);

    kapi_fail_next("vsnprintf_truncated_s");
    EXPECT_EQ(vtrunc(buf, sizeof buf, "%s", "a"), -1);
    EXPECT_EQ(vtrunc(buf, sizeof buf, "%s", "a"), 1);
}

}  // namespace
