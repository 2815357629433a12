// The bounds-checked library: results, what is left in the destination on
// failure, overlap, count semantics of the formatters, and sized scanning.
#include <brakset.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Any destMax above BRAKSET_MAX_SIZE is refused with a plain BRAKSET_ERANGE and leaves the
// destination alone.
constexpr size_t too_large = BRAKSET_MAX_SIZE + 1;
// Most cases pass destMax 8 into 16 bytes, so bytes 8 to 15 show any write past destMax.
constexpr size_t buf_size = 16;
using Buffer = std::array<char, buf_size>;

// Every byte starts as a sentinel, so a byte that keeps it was never written.
Buffer filled(char c)
{
    Buffer b;
    b.fill(c);
    return b;
}

// A format the compiler cannot see, so a null one does not trip its checks.
const char *null_format()
{
    return nullptr;
}

// Bytes from destMax on are never touched.
void expect_untouched_from(const Buffer &b, size_t from, char sentinel)
{
    for (size_t i = from; i < b.size(); ++i)
        EXPECT_EQ(b[i], sentinel) << "byte " << i;
}

// ---- memory -----------------------------------------------------------------

using MemCopy = errno_t (*)(void *, size_t, const void *, size_t);

// dest gives the expected destination: copied means the first count bytes equal the source, zeroed
// means the first destMax bytes are 0, and untouched means nothing changed.
struct MemCase {
    const char *name;
    bool null_dest;
    bool null_src;
    size_t destMax;
    size_t count;
    errno_t result;
    enum { copied, zeroed, untouched } dest;
};

// Errors found while the destination is usable, such as overflow or a null source, zero destMax
// bytes and return an *_AND_RESET code. A null destination or a bad destMax returns a plain code
// and writes nothing.
const MemCase mem_cases[] = {
    {"success", false, false, 8, 5, EOK, MemCase::copied},
    {"exact fit", false, false, 8, 8, EOK, MemCase::copied},
    {"one too many", false, false, 8, 9, ERANGE_AND_RESET, MemCase::zeroed},
    {"count 0", false, false, 8, 0, EOK, MemCase::untouched},
    {"null src", false, true, 8, 5, EINVAL_AND_RESET, MemCase::zeroed},
    {"null dest", true, false, 8, 5, BRAKSET_EINVAL, MemCase::untouched},
    {"destMax 0", false, false, 0, 0, BRAKSET_ERANGE, MemCase::untouched},
    {"destMax too large", false, false, too_large, 5, BRAKSET_ERANGE, MemCase::untouched},
};

TEST(BraksetMemory, CopiesCheckBoundsAndEmptyTheDestinationOnFailure)
{
    const std::array<char, 10> src{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    // None of these cases overlap, so memcpy_s and memmove_s must agree on every row.
    for (MemCopy fn : {MemCopy{memcpy_s}, MemCopy{memmove_s}}) {
        for (const MemCase &c : mem_cases) {
            SCOPED_TRACE(std::string(fn == memcpy_s ? "memcpy_s: " : "memmove_s: ") + c.name);
            Buffer dest = filled('x');
            EXPECT_EQ(fn(c.null_dest ? nullptr : dest.data(), c.destMax,
                         c.null_src ? nullptr : src.data(), c.count),
                      c.result);
            // touched is how many leading bytes may change. In "one too many", destMax 8 means
            // bytes 0 to 7 are 0 and bytes 8 to 15 stay 'x'.
            const size_t touched = c.dest == MemCase::copied ? c.count
                                   : c.dest == MemCase::zeroed ? c.destMax : 0;
            for (size_t i = 0; i < touched; ++i)
                EXPECT_EQ(dest[i], c.dest == MemCase::copied ? src[i] : '\0') << "byte " << i;
            expect_untouched_from(dest, touched, 'x');
        }
    }
}

TEST(BraksetMemory, OverlapIsRefusedByMemcpyAndHandledByMemmove)
{
    Buffer b;
    std::memcpy(b.data(), "0123456789abcdef", buf_size);
    // The destination b+2 (14 bytes) overlaps the 8-byte source at b. Bytes 0 and 1 survive and
    // all 14 destination bytes are zeroed.
    EXPECT_EQ(memcpy_s(b.data() + 2, 14, b.data(), 8), EOVERLAP_AND_RESET);
    EXPECT_EQ(std::string(b.data(), 2), "01");
    for (size_t i = 2; i < buf_size; ++i)
        EXPECT_EQ(b[i], '\0');

    std::memcpy(b.data(), "0123456789abcdef", buf_size);
    EXPECT_EQ(memcpy_s(b.data(), buf_size, b.data(), 4), EOVERLAP_AND_RESET) << "same address";

    std::memcpy(b.data(), "0123456789abcdef", buf_size);
    // The destination begins exactly where the 8-byte source ends, so the copy is allowed.
    EXPECT_EQ(memcpy_s(b.data() + 8, 8, b.data(), 8), EOK) << "adjacent, not overlapping";
    EXPECT_EQ(std::string(b.data(), buf_size), "0123456701234567");

    std::memcpy(b.data(), "0123456789abcdef", buf_size);
    // memmove_s copies as if through a temporary. b+2 receives "01234567", giving "01" +
    // "01234567" + "abcdef".
    EXPECT_EQ(memmove_s(b.data() + 2, 14, b.data(), 8), EOK);
    EXPECT_EQ(std::string(b.data(), buf_size), "0101234567abcdef");
    // Copying backward from b+6 puts "4567" over the first four bytes.
    EXPECT_EQ(memmove_s(b.data(), buf_size, b.data() + 6, 4), EOK);
    EXPECT_EQ(std::string(b.data(), buf_size), "4567234567abcdef");
}

TEST(BraksetMemory, MemsetFillsCountBytesOrZeroesUpToDestMax)
{
    struct Case {
        const char *name;
        bool null_dest;
        size_t destMax, count;
        errno_t result;
        size_t filled, zeroed;
    };
    // On overflow, memset_s zeroes destMax bytes rather than count bytes. Bad arguments leave the
    // buffer alone.
    const Case cases[] = {
        {"success", false, 8, 5, EOK, 5, 0},
        {"exact fit", false, 8, 8, EOK, 8, 0},
        {"one too many", false, 8, 9, ERANGE_AND_RESET, 0, 8},
        {"null dest", true, 8, 5, BRAKSET_EINVAL, 0, 0},
        {"destMax 0", false, 0, 0, BRAKSET_ERANGE, 0, 0},
        {"destMax too large", false, too_large, 5, BRAKSET_ERANGE, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Buffer dest = filled('x');
        EXPECT_EQ(memset_s(c.null_dest ? nullptr : dest.data(), c.destMax, '7', c.count), c.result);
        for (size_t i = 0; i < c.filled; ++i)
            EXPECT_EQ(dest[i], '7');
        for (size_t i = 0; i < c.zeroed; ++i)
            EXPECT_EQ(dest[i], '\0');
        expect_untouched_from(dest, std::max(c.filled, c.zeroed), 'x');
    }
}

// ---- strings ----------------------------------------------------------------

using StrCopy = errno_t (*)(char *, size_t, const char *, size_t);

// These wrappers drop count so that strcpy_s and strcat_s fit the same table as the counted
// copies.
errno_t strcpy_any(char *d, size_t m, const char *s, size_t)
{
    return strcpy_s(d, m, s);
}

errno_t strcat_any(char *d, size_t m, const char *s, size_t)
{
    return strcat_s(d, m, s);
}

struct StrCase {
    const char *name;
    StrCopy fn;
    const char *initial; // dest before the call
    size_t destMax;
    const char *src;     // nullptr: null source
    size_t count;        // ignored by strcpy_s/strcat_s
    errno_t result;
    const char *after;   // dest after the call
};

// destMax 8 holds seven characters plus the terminator. "hello" cut by count 3 gives "hel". A
// count of 8 from a longer source overflows even though 7 fits. strcat_s on "abcdefghij", which
// has no terminator within destMax, is refused as invalid and emptied.
const StrCase str_cases[] = {
    {"strcpy_s success", strcpy_any, "ab", 8, "hello", 0, EOK, "hello"},
    {"strcpy_s exact fit", strcpy_any, "ab", 8, "1234567", 0, EOK, "1234567"},
    {"strcpy_s one too many", strcpy_any, "ab", 8, "12345678", 0, ERANGE_AND_RESET, ""},
    {"strcpy_s null src", strcpy_any, "ab", 8, nullptr, 0, EINVAL_AND_RESET, ""},
    {"strcpy_s destMax 0", strcpy_any, "ab", 0, "hello", 0, BRAKSET_ERANGE, "ab"},
    {"strcpy_s destMax too large", strcpy_any, "ab", too_large, "hello", 0, BRAKSET_ERANGE, "ab"},
    {"strncpy_s count below length", strncpy_s, "ab", 8, "hello", 3, EOK, "hel"},
    {"strncpy_s count above length", strncpy_s, "ab", 8, "hi", 100, EOK, "hi"},
    {"strncpy_s count 0", strncpy_s, "ab", 8, "hello", 0, EOK, ""},
    {"strncpy_s cut to exact fit", strncpy_s, "ab", 8, "123456789", 7, EOK, "1234567"},
    {"strncpy_s count one too many", strncpy_s, "ab", 8, "123456789", 8, ERANGE_AND_RESET, ""},
    {"strncpy_s null src", strncpy_s, "ab", 8, nullptr, 3, EINVAL_AND_RESET, ""},
    {"strcat_s success", strcat_any, "ab", 8, "cde", 0, EOK, "abcde"},
    {"strcat_s exact fit", strcat_any, "ab", 8, "cdefg", 0, EOK, "abcdefg"},
    {"strcat_s one too many", strcat_any, "ab", 8, "cdefgh", 0, ERANGE_AND_RESET, ""},
    {"strcat_s null src", strcat_any, "ab", 8, nullptr, 0, EINVAL_AND_RESET, ""},
    {"strcat_s unterminated dest", strcat_any, "abcdefghij", 8, "x", 0, EINVAL_AND_RESET, ""},
    {"strcat_s destMax 0", strcat_any, "ab", 0, "cd", 0, BRAKSET_ERANGE, "ab"},
    {"strncat_s count below length", strncat_s, "ab", 8, "cdefgh", 3, EOK, "abcde"},
    {"strncat_s count above length", strncat_s, "ab", 8, "cd", 100, EOK, "abcd"},
    {"strncat_s count 0", strncat_s, "ab", 8, "cd", 0, EOK, "ab"},
    {"strncat_s count to exact fit", strncat_s, "ab", 8, "cdefghij", 5, EOK, "abcdefg"},
    {"strncat_s count one too many", strncat_s, "ab", 8, "cdefghij", 6, ERANGE_AND_RESET, ""},
};

TEST(BraksetString, CopiesTerminateOrEmptyTheDestination)
{
    for (const StrCase &c : str_cases) {
        SCOPED_TRACE(c.name);
        Buffer dest = filled('x');
        // Even the longest initial string, 11 bytes with its terminator, fits the 16-byte buffer.
        std::memcpy(dest.data(), c.initial, std::strlen(c.initial) + 1);
        const size_t initial_end = std::strlen(c.initial) + 1;
        EXPECT_EQ(c.fn(dest.data(), c.destMax, c.src, c.count), c.result);
        EXPECT_STREQ(dest.data(), c.after);
        // Nothing is written past destMax (nor past the old string when nothing was copied).
        expect_untouched_from(dest, std::max(std::min(c.destMax, buf_size), initial_end), 'x');
    }
}

TEST(BraksetString, NullDestinationIsRefusedByEveryCopy)
{
    // A null destination gets the plain BRAKSET_EINVAL, since there is no buffer to empty.
    for (StrCopy fn :
         {StrCopy{strcpy_any}, StrCopy{strncpy_s}, StrCopy{strcat_any}, StrCopy{strncat_s}})
        EXPECT_EQ(fn(nullptr, 8, "abc", 3), BRAKSET_EINVAL);
}

TEST(BraksetString, OverlappingSourceIsRefusedAndTheDestinationEmptied)
{
    Buffer b{};
    std::strcpy(b.data(), "0123456789");
    // The source at b+2 lies inside the destination, so the call is refused and the first byte
    // zeroed.
    EXPECT_EQ(strcpy_s(b.data(), buf_size, b.data() + 2), EOVERLAP_AND_RESET);
    EXPECT_EQ(b[0], '\0');

    // The source's terminator would be overwritten by the copy.
    b = Buffer{};
    std::strcpy(b.data(), "0123");
    EXPECT_EQ(strcpy_s(b.data() + 4, 12, b.data()), EOVERLAP_AND_RESET);
    EXPECT_EQ(b[4], '\0');

    b = Buffer{};
    std::strcpy(b.data(), "abc");
    // strcat_s appends at b+3, inside the source "bc" that starts at b+1.
    EXPECT_EQ(strcat_s(b.data(), buf_size, b.data() + 1), EOVERLAP_AND_RESET);
    EXPECT_EQ(b[0], '\0');

    b = Buffer{};
    std::strcpy(b.data(), "abc");
    // Here the source is the destination itself.
    EXPECT_EQ(strncat_s(b.data(), buf_size, b.data(), 2), EOVERLAP_AND_RESET);
    EXPECT_EQ(b[0], '\0');
}

TEST(BraksetString, DisjointPartsOfOneArrayAreNotOverlap)
{
    Buffer b{};
    std::strcpy(b.data() + 8, "xy");
    // destMax 8 ends right where the source at b+8 begins.
    EXPECT_EQ(strcpy_s(b.data(), 8, b.data() + 8), EOK);
    EXPECT_STREQ(b.data(), "xy");

    // An unterminated source read only up to count ends right where dest starts.
    b = filled('z');
    std::memcpy(b.data(), "abcd", 4);
    EXPECT_EQ(strncpy_s(b.data() + 4, 8, b.data(), 4), EOK);
    // The terminator lands at b[8], so b reads as one string of eight characters.
    EXPECT_STREQ(b.data(), "abcdabcd");
}

TEST(BraksetString, UnterminatedSourceIsReadOnlyUpToCount)
{
    const std::array<char, 4> src{'w', 'x', 'y', 'z'}; // no terminator
    Buffer dest = filled('x');
    // count equals the array size, so no byte past 'z' is read.
    EXPECT_EQ(strncpy_s(dest.data(), 8, src.data(), src.size()), EOK);
    EXPECT_STREQ(dest.data(), "wxyz");
    // Appending three characters to "wxyz" makes seven, which fits destMax 8.
    EXPECT_EQ(strncat_s(dest.data(), 8, src.data(), 3), EOK);
    EXPECT_STREQ(dest.data(), "wxyzwxy");
}

// ---- formatting -------------------------------------------------------------

enum class Fmt { sprintf_s, snprintf_s, truncated };

// result is -1 on error or on cut output, and otherwise the number of characters written. after is
// the expected destination string.
struct FmtCase {
    const char *name;
    Fmt fn;
    size_t destMax;
    size_t count; // snprintf_s only
    const char *text;
    int result;
    const char *after;
};

// count is passed only to snprintf_s. The final return is reached only for a value outside the
// enum.
int format_with(Fmt fn, char *dest, size_t destMax, size_t count, const char *format,
                const char *text)
{
    switch (fn) {
    case Fmt::sprintf_s:
        return sprintf_s(dest, destMax, format, text);
    case Fmt::snprintf_s:
        return snprintf_s(dest, destMax, count, format, text);
    case Fmt::truncated:
        return snprintf_truncated_s(dest, destMax, format, text);
    }
    return 0;
}

// sprintf_s overflow empties the destination. snprintf_s keeps text cut at count but returns -1,
// and empties when the output does not fit destMax. snprintf_truncated_s cuts to destMax - 1 and
// returns the length kept: "hello world" gives 7.
const FmtCase fmt_cases[] = {
    {"sprintf_s success", Fmt::sprintf_s, 8, 0, "hello", 5, "hello"},
    {"sprintf_s exact fit", Fmt::sprintf_s, 8, 0, "1234567", 7, "1234567"},
    {"sprintf_s one too many", Fmt::sprintf_s, 8, 0, "12345678", -1, ""},
    {"sprintf_s destMax too large", Fmt::sprintf_s, too_large, 0, "hi", -1, "ab"},
    {"snprintf_s within count", Fmt::snprintf_s, 8, 5, "abc", 3, "abc"},
    {"snprintf_s exactly count", Fmt::snprintf_s, 8, 5, "abcde", 5, "abcde"},
    {"snprintf_s above count: cut, reported", Fmt::snprintf_s, 8, 5, "abcdef", -1, "abcde"},
    {"snprintf_s count 0, empty output", Fmt::snprintf_s, 8, 0, "", 0, ""},
    {"snprintf_s count 0, output: cut, reported", Fmt::snprintf_s, 8, 0, "a", -1, ""},
    {"snprintf_s count = destMax, fits", Fmt::snprintf_s, 8, 8, "1234567", 7, "1234567"},
    {"snprintf_s count = destMax, too long", Fmt::snprintf_s, 8, 8, "12345678", -1, ""},
    {"snprintf_s count above destMax, too long", Fmt::snprintf_s, 8, 100, "12345678", -1, ""},
    {"snprintf_s count SIZE_MAX", Fmt::snprintf_s, 8, SIZE_MAX, "abc", 3, "abc"},
    {"truncated fits", Fmt::truncated, 8, 0, "hi", 2, "hi"},
    {"truncated exact fit", Fmt::truncated, 8, 0, "1234567", 7, "1234567"},
    {"truncated cut", Fmt::truncated, 8, 0, "hello world", 7, "hello w"},
    {"truncated destMax 1", Fmt::truncated, 1, 0, "hello", 0, ""},
};

TEST(BraksetFormat, ResultsCountSemanticsAndEmptiedDestination)
{
    for (const FmtCase &c : fmt_cases) {
        SCOPED_TRACE(c.name);
        Buffer dest = filled('x');
        std::strcpy(dest.data(), "ab");
        EXPECT_EQ(format_with(c.fn, dest.data(), c.destMax, c.count, "%s", c.text), c.result);
        EXPECT_STREQ(dest.data(), c.after);
        // sizeof "ab" is 3, the end of the starting string.
        expect_untouched_from(dest, std::max(std::min(c.destMax, buf_size), sizeof "ab"), 'x');
    }
}

TEST(BraksetFormat, BadArgumentsGiveMinusOne)
{
    for (Fmt fn : {Fmt::sprintf_s, Fmt::snprintf_s, Fmt::truncated}) {
        SCOPED_TRACE(static_cast<int>(fn));
        Buffer dest = filled('x');
        std::strcpy(dest.data(), "ab");
        // A null destination and destMax 0 both return -1 without writing. A null format also
        // returns -1 but empties the destination.
        EXPECT_EQ(format_with(fn, nullptr, 8, 4, "%s", "a"), -1);
        EXPECT_EQ(format_with(fn, dest.data(), 0, 4, "%s", "a"), -1);
        EXPECT_STREQ(dest.data(), "ab") << "destMax 0 touches nothing";
        EXPECT_EQ(format_with(fn, dest.data(), 8, 4, null_format(), "a"), -1);
        EXPECT_STREQ(dest.data(), "") << "null format empties dest";
    }
}

TEST(BraksetFormat, ArgumentsAreFormattedAsPrintfDoes)
{
    Buffer dest{};
    // "eth", "3", "-" and the two-digit "0a" come to 7 characters, well under count 15.
    EXPECT_EQ(snprintf_s(dest.data(), dest.size(), 15, "%s%u-%02x", "eth", 3u, 10u), 7);
    EXPECT_STREQ(dest.data(), "eth3-0a");
}

// ---- scanning ---------------------------------------------------------------

TEST(BraksetScan, SizedFieldsAndNumbers)
{
    char name[33];
    unsigned long long rx = 0, tx = 0;
    unsigned drops = 0;
    // A sized conversion takes a (buffer, size) pair. Width 32 leaves room for the terminator in
    // 33 bytes. Both %u fields write drops, so the second value, 7, is what remains.
    EXPECT_EQ(sscanf_s("eth0: 1234 10 7 5678", "%32[^:]:%llu%u%u%llu", name, sizeof name,
                       &rx, &drops, &drops, &tx),
              5);
    EXPECT_STREQ(name, "eth0");
    EXPECT_EQ(rx, 1234u);
    EXPECT_EQ(drops, 7u);
    EXPECT_EQ(tx, 5678u);

    char word[8];
    char letters[3];
    int n = 0, pos = 0;
    double d = 0;
    // %3c reads exactly three characters with no terminator. %i reads "0x1f" as 31. %n is not
    // counted, so the result is 4. pos is 16, the length of "key abc 0x1f 2.5".
    EXPECT_EQ(sscanf_s("key abc 0x1f 2.5 rest", "%s %3c %i %lf%n", word, sizeof word, letters,
                       sizeof letters, &n, &d, &pos),
              4);
    EXPECT_STREQ(word, "key");
    EXPECT_EQ(std::string(letters, 3), "abc");
    EXPECT_EQ(n, 31);
    EXPECT_EQ(d, 2.5);
    EXPECT_EQ(pos, 16);
}

TEST(BraksetScan, FieldLongerThanItsBufferIsRefused)
{
    struct Case {
        const char *name, *input, *format;
        size_t size;
        int result;
        const char *word;
    };
    // size includes the terminator, so 4 holds three letters. A wider format width does not rescue
    // "abcd". Width 3 cuts "abcdef" to "abc", and %d then fails on "def", giving 1. Size 1 holds
    // only the terminator.
    const Case cases[] = {
        {"%s exact fit", "abc 5", "%s %d", 4, 2, "abc"},
        {"%s one too many", "abcd 5", "%s %d", 4, 0, ""},
        {"%s longer format width", "abcd 5", "%10s %d", 4, 0, ""},
        {"%s format width that fits cuts", "abcdef", "%3s%d", 8, 1, "abc"},
        {"%[ exact fit", "abc1", "%[a-z]%d", 4, 2, "abc"},
        {"%[ one too many", "abcd1", "%[a-z]%d", 4, 0, ""},
        {"%[^ one too many", "abcd:1", "%[^:]:%d", 4, 0, ""},
        {"%s size 1", "a 5", "%s %d", 1, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Buffer word = filled('x');
        int number = -1;
        EXPECT_EQ(sscanf_s(c.input, c.format, word.data(), c.size, &number), c.result);
        EXPECT_STREQ(word.data(), c.word);
        // The number stays -1 exactly when fewer than two fields were assigned.
        EXPECT_EQ(number == -1, c.result < 2) << "scanning stops at a refused field";
        expect_untouched_from(word, c.size, 'x');
    }
}

TEST(BraksetScan, CharacterCountMustFitItsBuffer)
{
    Buffer b = filled('x');
    // %3c needs three bytes. Size 2 and size 0 are refused with nothing written. Size 3 fills
    // three bytes and adds no terminator, so b[3] stays 'x'.
    EXPECT_EQ(sscanf_s("abc", "%3c", b.data(), size_t{2}), 0);
    expect_untouched_from(b, 0, 'x');
    EXPECT_EQ(sscanf_s("abc", "%c", b.data(), size_t{0}), 0);
    expect_untouched_from(b, 0, 'x');
    EXPECT_EQ(sscanf_s("abc", "%3c", b.data(), size_t{3}), 1);
    EXPECT_EQ(std::string(b.data(), 4), "abcx");
}

TEST(BraksetScan, SuppressedConversionsTakeNoSize)
{
    char word[8];
    int n = 0;
    // %*s, %*c and %*[^]] consume input but take no arguments, so only %s takes word and its size.
    EXPECT_EQ(sscanf_s("skip x [y] keep 9", "%*s %*c %*[^]] ] %s %d", word, sizeof word, &n), 2);
    EXPECT_STREQ(word, "keep");
    EXPECT_EQ(n, 9);
}

TEST(BraksetScan, EndOfInputAndMatchingFailures)
{
    struct Case {
        const char *name, *input, *format;
        int result;
    };
    // EOF means the input ended before the first conversion, including inside a literal, as in "a"
    // against "a=%d". 0 means the first directive did not match. "%%" matches a literal percent.
    const Case cases[] = {
        {"empty input", "", "%d %d", EOF},
        {"only blanks before a word", "   ", "%s", EOF},
        {"no number", "abc", "%d", 0},
        {"input ends after first", "5", "%d %d", 1},
        {"literal mismatch", "a=5", "b=%d", 0},
        {"literal percent", "100% 7", "%d%% %d", 2},
        {"input ends inside a literal", "a", "a=%d", EOF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        int a = 0, b = 0;
        char s[4];
        // Formats containing 's' need a (buffer, size) pair. The others take two int pointers.
        if (std::strchr(c.format, 's') != nullptr)
            EXPECT_EQ(sscanf_s(c.input, c.format, s, sizeof s), c.result);
        else
            EXPECT_EQ(sscanf_s(c.input, c.format, &a, &b), c.result);
    }
}

TEST(BraksetScan, BadArgumentsAndUnsupportedFormatsGiveMinusOneBeforeReading)
{
    int n = 0;
    char s[8] = "keep";
    EXPECT_EQ(sscanf_s(nullptr, "%d", &n), -1);
    EXPECT_EQ(sscanf_s("1", nullptr, &n), -1);
    EXPECT_EQ(sscanf_s("1", "%d", static_cast<int *>(nullptr)), -1);
    EXPECT_EQ(sscanf_s("1 abc", "%d %s", &n, s, too_large), -1);
    // Each format is refused before any input is read. n stays 0 even though "%d" alone would
    // match 7.
    for (const char *format : {"%d %ms", "%1$d", "%d %ls", "%d %l[a]", "%d %[abc", "%d %0s",
                               "%d %y", "%d %99999999999s", "%d %"}) {
        SCOPED_TRACE(format);
        n = 0;
        EXPECT_EQ(sscanf_s("7 abc", format, &n, s, sizeof s), -1);
        EXPECT_EQ(n, 0) << "nothing is assigned";
        EXPECT_STREQ(s, "keep");
    }
}

TEST(BraksetScan, CountOfConsumedCharactersTakesItsLengthModifier)
{
    signed char hh = 0;
    long l = 0;
    size_t z = 0;
    int v = 0;
    // %hhn at the start stores 0. %ln after "12" stores 2. The blank consumes the space, so %zn
    // stores 3. %n fields are not counted, giving 2.
    EXPECT_EQ(sscanf_s("12 345", "%hhn%d%ln %zn%d", &hh, &v, &l, &z, &v), 2);
    EXPECT_EQ(hh, 0);
    EXPECT_EQ(l, 2);
    EXPECT_EQ(z, 3u);
    EXPECT_EQ(v, 345);
}

TEST(BraksetScan, StreamIsReadFieldByField)
{
    char text[] = "alpha 1\ntoolongword 2\n";
    // The length excludes the array's terminator, so the stream holds exactly the two lines.
    FILE *f = fmemopen(text, sizeof text - 1, "r");
    ASSERT_NE(f, nullptr);
    char word[8];
    int n = 0;
    EXPECT_EQ(fscanf_s(f, "%s %d", word, sizeof word, &n), 2);
    EXPECT_STREQ(word, "alpha");
    EXPECT_EQ(n, 1);
    // "toolongword" does not fit the 8-byte word, so the field is refused and emptied and the
    // result is 0.
    EXPECT_EQ(fscanf_s(f, "%s %d", word, sizeof word, &n), 0);
    EXPECT_STREQ(word, "");
    std::fclose(f);
    // A null stream returns -1.
    EXPECT_EQ(fscanf_s(nullptr, "%d", &n), -1);
}

} // namespace
