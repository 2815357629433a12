// MTD lookups: by text over /proc/mtd contents given by the test, and by
// MTD type over simulated NOR and NAND partitions.
#include <varda/mtd_lookup.h>

#include <gtest/gtest.h>

#include <varda_sim/board.h>
#include <varda_sim/bootif.h>
#include <varda_sim/mtd.h>

#include <cerrno>
#include <cstdio>
#include <string>


namespace {

using varda::sim::Board;
using varda::sim::TextNode;

// The header line of /proc/mtd. A pattern found only in this line must not match.
constexpr const char *kHeader = "dev:    size   erasesize  name\n";
// Every out-parameter starts at this value, so a result left unwritten on failure shows up.
constexpr uint32_t kUntouched = 0xABCD;

// The text of a served node, read as the library reads files.
std::string read_served(const char *path)
{
    // Reads in 512-byte chunks through stdio. A node that cannot be opened reads as empty.
    std::string text;
    FILE *f = std::fopen(path, "r");
    if (f == nullptr)
        return text;
    char buf[512];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;)
        text.append(buf, n);
    std::fclose(f);
    return text;
}

// Serves /proc/mtd with the text; null text: no /proc/mtd at all.
void serve_proc_mtd(const char *text)
{
    // Null text serves an empty node whose open fails with ENOENT. Any other text is read back
    // once to confirm it is served exactly.
    TextNode &node = Board::instance().emplace<TextNode>("/proc/mtd", text != nullptr ? text : "");
    if (text == nullptr)
        node.faults.open_errno = ENOENT;
    else
        ASSERT_EQ(read_served("/proc/mtd"), text);
}

TEST(MtdLookup, ByText)
{
    // "home" is the name of mtd1 and also starts "home2", the name of mtd3. The cases give a count
    // of 3 for a first match at mtd1 of these four partitions and 1 for a match at mtd3: the
    // partitions from the first match to the end.
    const std::string table = std::string(kHeader) +
                              "mtd0: 00100000 00010000 \"bios\"\n"
                              "mtd1: 00400000 00010000 \"home\"\n"
                              "mtd2: 00400000 00010000 \"backup\"\n"
                              "mtd3: 00400000 00010000 \"home2\"\n";
    // A 200-character name makes one line longer than any read buffer. The lookup must still reach
    // the "tail" line and report mtd5.
    const std::string long_name = std::string(kHeader) + "mtd4: 00100000 00010000 \"" + std::string(200, 'x') +
                                  "\"\nmtd5: 00100000 00010000 \"tail\"\n";
    struct Case {
        const char *what;
        const char *text;  // null: no /proc/mtd
        const char *pattern;
        int num_result;
        uint32_t num;
        int count_result;
        uint32_t count;
    } cases[] = {
        {"first match", table.c_str(), "\"home", 0, 1, 0, 3},
        {"quoted whole name", table.c_str(), "\"home\"", 0, 1, 0, 3},
        {"match on the last line only", table.c_str(), "home2", 0, 3, 0, 1},
        {"match only in the header", table.c_str(), "erasesize", -3, kUntouched, 0, 0},
        {"no match", table.c_str(), "kernel", -3, kUntouched, 0, 0},
        {"a line longer than any buffer", long_name.c_str(), "tail", 0, 5, 0, 1},
        {"header only", kHeader, "bios", -3, kUntouched, 0, 0},
        {"empty file", "", "bios", -2, kUntouched, -2, kUntouched},
        {"no /proc/mtd", nullptr, "bios", -1, kUntouched, -1, kUntouched},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        serve_proc_mtd(c.text);
        uint32_t num = kUntouched;
        uint32_t count = kUntouched;
        // The results are -1 for no /proc/mtd, -2 for an empty file and -3 for no match. Whenever
        // the result is not 0, the number is left as kUntouched.
        EXPECT_EQ(aging_get_mtdnum_from_str(c.pattern, &num), c.num_result);
        EXPECT_EQ(num, c.num);
        EXPECT_EQ(aging_get_mtdcount_from_str(c.pattern, &count), c.count_result);
        EXPECT_EQ(count, c.count);
    }
    uint32_t out = 0;
    // A null pattern or a null out-parameter gives 1 from both lookups.
    EXPECT_EQ(aging_get_mtdnum_from_str(nullptr, &out), 1);
    EXPECT_EQ(aging_get_mtdnum_from_str("x", nullptr), 1);
    EXPECT_EQ(aging_get_mtdcount_from_str(nullptr, &out), 1);
    EXPECT_EQ(aging_get_mtdcount_from_str("x", nullptr), 1);
}

// A partition line starts with "mtd", the device number and a colon: a
// signed, blank-led or over-long number is not a device number.
TEST(MtdLookup, ByTextTakesOnlyWellFormedNumbers)
{
    // Only "mtd07" is well formed, and it reads as 7. mtd4294967299 is 2^32 + 3, which does not
    // fit in 32 bits, so it is refused rather than taken as 3.
    const std::string table = std::string(kHeader) +
                              "mtd-1: 00100000 00010000 \"home\"\n"
                              "mtd 2: 00100000 00010000 \"home\"\n"
                              "mtd+3: 00100000 00010000 \"home\"\n"
                              "mtd4294967299: 00100000 00010000 \"home\"\n"
                              "mtd5 : 00100000 00010000 \"home\"\n"
                              "mtd: 00100000 00010000 \"home\"\n"
                              "mtd07: 00100000 00010000 \"home\"\n";
    serve_proc_mtd(table.c_str());
    uint32_t num = kUntouched;
    EXPECT_EQ(aging_get_mtdnum_from_str("\"home\"", &num), 0);
    EXPECT_EQ(num, 7u);

    // With "mtd-1" as the only line, nothing matches, the result is -3 and num stays untouched.
    serve_proc_mtd((std::string(kHeader) + "mtd-1: 00100000 00010000 \"home\"\n").c_str());
    num = kUntouched;
    EXPECT_EQ(aging_get_mtdnum_from_str("home", &num), -3);
    EXPECT_EQ(num, kUntouched);
}

TEST(MtdLookup, ByTypeOverMixedPartitions)
{
    using varda::sim::MtdConfig;
    // NOR partitions are at 0 and 2, and NAND partitions at 1, 3 and 4. So NOR gives first 0 and
    // count 2, and NAND gives first 1 and count 3.
    const uint8_t types[] = {varda::sim::kMtdNorFlash, varda::sim::kMtdNandFlash, varda::sim::kMtdNorFlash,
                             varda::sim::kMtdNandFlash, varda::sim::kMtdNandFlash};
    for (int i = 0; i < 5; ++i) {
        MtdConfig cfg;
        cfg.name = "part" + std::to_string(i);
        cfg.type = types[i];
        cfg.size = 0x40000;
        cfg.erase_size = types[i] == varda::sim::kMtdNorFlash ? 0x10000 : 0x20000;
        cfg.index = i;
        cfg.fresh = true;
        ASSERT_TRUE(varda::sim::add_mtd(cfg).ok());
    }
    struct Case {
        uint8_t type;
        int result;
        uint32_t first;
        uint32_t count;
    } cases[] = {
        {varda::sim::kMtdNorFlash, 0, 0, 2},
        {varda::sim::kMtdNandFlash, 0, 1, 3},
        {varda::sim::kMtdMlcNandFlash, 0x2810004, kUntouched, kUntouched},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(int{c.type});
        uint32_t first = kUntouched;
        uint32_t count = kUntouched;
        EXPECT_EQ(aging_get_mtdcount_from_type(c.type, &first, &count), c.result);
        EXPECT_EQ(first, c.first);
        EXPECT_EQ(count, c.count);
    }
    uint32_t n = 0;
    // A null first out-parameter is refused with 0x2810001.
    EXPECT_EQ(aging_get_mtdcount_from_type(3, nullptr, &n), 0x2810001);

    // A partition listed whose device cannot be opened.
    Board::instance().find("/dev/mtd3")->faults.open_errno = EACCES;
    uint32_t first = kUntouched;
    uint32_t count = kUntouched;
    // The failed open of a listed device gives 0x2810007, the same code as a missing /proc/mtd
    // below, and the count stays untouched.
    EXPECT_EQ(aging_get_mtdcount_from_type(varda::sim::kMtdNandFlash, &first, &count), 0x2810007);
    EXPECT_EQ(count, kUntouched);
}

TEST(MtdLookup, ByTypeWithoutPartitions)
{
    uint32_t first = kUntouched;
    uint32_t count = kUntouched;
    // An empty /proc/mtd gives 0x2810004, the same code as a type with no partition.
    serve_proc_mtd("");
    EXPECT_EQ(aging_get_mtdcount_from_type(3, &first, &count), 0x2810004);
    serve_proc_mtd(nullptr);
    EXPECT_EQ(aging_get_mtdcount_from_type(3, &first, &count), 0x2810007);
    EXPECT_EQ(count, kUntouched);
}

}  // namespace
