// Memory display and modify over simulated physical memory: the number
// parser, dumps through /dev/mem and UIO maps with windows sized for what
// the dump reads, the modify loops fed through a pipe, and the accessor
// forms.
#include <varda/diag.h>
#include <varda/os.h>
#include <varda/print.h>

#include <varda_sim/board.h>

#include <gtest/gtest.h>

#include <stdio_ext.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using varda::sim::Board;

// SetUp maps 0x2000 bytes here as "regs" of memwin and fills them with 'A'..'Z' repeating, so
// offset n holds 'A' + n % 26; the modify tests below predict their prompts from that.
constexpr uint64_t kWin = 0x80000000;  // a two-page UIO map
// Base of "nregs" in namedwin; the device's first map, "other", lies 0x10000 higher, so a lookup
// that took the first map would label dumps with the wrong address.
constexpr uint64_t kNamedWin = 0x80100000;

// What the library printer wrote while body ran.
std::string printed(const std::function<void()> &body)
{
    FILE *out = std::tmpfile();
    EXPECT_NE(out, nullptr);
    // Sends the library printer to the temporary file; it is reset to nullptr afterwards so that
    // later tests print to standard output again.
    dc_mml_scmd_printf_set(out);
    body();
    dc_mml_scmd_printf_set(nullptr);
    std::string text;
    // The writes left the position at the end, so reading back must start from the beginning.
    std::rewind(out);
    for (int c; (c = std::fgetc(out)) != EOF;)
        text += static_cast<char>(c);
    std::fclose(out);
    return text;
}

// Standard input reads `text` (then its end) while body runs.
std::string printed_with_input(const std::string &text, const std::function<void()> &body)
{
    int p[2];
    EXPECT_EQ(pipe(p), 0);
    // All input is written before body runs, so it has to fit in the pipe's buffer; otherwise
    // write would block with nobody reading.
    EXPECT_EQ(write(p[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // With the write end closed, reads past the text see end of file, which makes the modify loops
    // print "fgets fail".
    close(p[1]);
    const int saved = dup(STDIN_FILENO);
    dup2(p[0], STDIN_FILENO);
    close(p[0]);
    // Drops bytes that stdio buffered from the old descriptor and clears an end-of-file flag left
    // by an earlier run; without this, fgets could fail at once or return stale input.
    __fpurge(stdin);
    clearerr(stdin);
    std::string out = printed(body);
    // Discards what body left unread, such as "99\n" after "q", so it cannot reach later reads
    // from the restored standard input.
    __fpurge(stdin);
    clearerr(stdin);
    dup2(saved, STDIN_FILENO);
    close(saved);
    return out;
}

void poke(uint64_t phys, const std::vector<uint8_t> &bytes)
{
    ASSERT_TRUE(Board::instance().physmem().write(phys, bytes.data(), bytes.size()));
}

std::vector<uint8_t> peek(uint64_t phys, size_t len)
{
    std::vector<uint8_t> b(len);
    EXPECT_TRUE(Board::instance().physmem().read(phys, b.data(), len));
    return b;
}

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    // The search restarts one character past each hit, so overlapping matches are counted too.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

class Memory : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GE(Board::instance().add_uio("memwin", {{"regs", kWin, 0, 0x2000}}), 0);
        Board::instance().add_uio("namedwin", {{"other", kNamedWin + 0x10000, 0, 0x1000}, {"nregs", kNamedWin, 0, 0x1000}},
                                  "1.0", true);
        std::vector<uint8_t> pattern(0x2000);
        for (size_t i = 0; i < pattern.size(); ++i)
            pattern[i] = static_cast<uint8_t>('A' + i % 26);
        poke(kWin, pattern);
        poke(kNamedWin, std::vector<uint8_t>(pattern.begin(), pattern.begin() + 0x1000));
    }
};

TEST(Str2int, Table)
{
    // Mode 0 reads hex after 0x or when a hex letter appears, mode 1 is always hex, and mode 2 is
    // decimal only. Example wrap: 99999999999999999999 - 5 * 2^64 = 7766279631452241919.
    struct Case {
        const char *text;
        uint32_t mode;
        uint64_t value;
    } cases[] = {
        {"0x1F", 0, 31},
        {"1f", 0, 31},
        {"12", 0, 12},
        {"12", 1, 0x12},
        {"-5", 0, 0},
        {"  7 8", 0, 7},
        {"\t\n9", 0, 9},
        {"00x5", 0, 0},
        {"0X10", 0, 16},
        {"0x10", 2, 0},
        {"1a", 2, 0},
        {"42", 2, 42},
        {"x5", 0, 0},
        {"", 0, 0},
        {"7q", 0, 7},
        {"ffffffffffffffff", 1, UINT64_MAX},
        // Hexadecimal: only the first 16 of at most 20 digits count.
        {"123456789abcdef0123", 0, 0x123456789abcdef0},
        // Decimal: 20 digits wrap in 64 bits; a 21st is not read.
        {"18446744073709551616", 0, 0},
        {"99999999999999999999", 0, 7766279631452241919ULL},
        {"184467440737095516161", 0, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(str2int(c.text, c.mode), c.value) << c.text << " mode " << c.mode;
    // A null text gives 0 rather than a fault.
    EXPECT_EQ(str2int(nullptr, 0), 0u);
}

TEST_F(Memory, DisplayCommandShowsOneWordAtItsPhysicalAddress)
{
    // Stored little-endian, so the width-4 dump reads 12345678 and the text column shows "xV4"
    // followed by a dot.
    poke(0x300010, {0x78, 0x56, 0x34, 0x12});
    char a0[] = "d", a1[] = "0x300010";
    char *argv[] = {a0, a1, nullptr};
    int rc = -1;
    const std::string text = printed([&] { rc = dc_cmd_d(2, argv); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(text, "display memory: start:0x300010 num:1 width:4\n"
                    "NOTE: addr and values are displayed in hex mode\n"
                    "00000000-00300010: 12345678" + std::string(27, ' ') + " *xV4.            *\n");
    // With only the command name, usage is printed and the result is 1; null argv also gives 1.
    EXPECT_EQ(printed([&] { rc = dc_cmd_d(1, argv); }), "args: <addr> [num] [width:1/2/4]\n");
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(printed([&] { rc = dc_cmd_d(2, nullptr); }), "dc_cmd_d para is NULL\n");
    EXPECT_EQ(rc, 1);
}

TEST_F(Memory, WindowsAreSizedForWhatTheDumpReads)
{
    // Width 0 dumps 64 bytes from 6 bytes before a page end: the window
    // must take the next page too.
    const uint64_t phys = 0x401000 - 6;
    std::vector<uint8_t> bytes(64);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>('a' + i % 26);
    poke(phys, bytes);
    int rc = -1;
    // Width 0 and count 0 dump 64 bytes from 0x400ffa: 6 bytes on the line at 0x400ff0, three full
    // lines, then 10 bytes at 0x401030, whose first is bytes[54], 'c'.
    const std::string text = printed([&] { rc = dc_d_phy(phys, 0, 0); });
    EXPECT_EQ(rc, 0);
    EXPECT_NE(text.find("00000000-00401030: 63 64 65 66 67 68 69 6a 6b 6c" + std::string(18, ' ') + " *cdefghijkl      *"),
              std::string::npos) << text;
    EXPECT_EQ(count_of(text, "\n"), 6u);  // note, 5 lines

    // Counts whose window does not fit 32 bits are refused before mapping.
    struct Case {
        uint32_t count, width;
    } wraps[] = {{0x40000001, 4}, {0x20000001, 8}, {0xFFFFFFFF, 2}};
    // 0x40000001*4, 0x20000001*8 and 0xFFFFFFFF*2 all exceed 2^32; /dev/mem refuses silently with
    // DC_OS_MMAP, while the UIO path prints an error and returns -2.
    for (const Case &c : wraps) {
        EXPECT_EQ(printed([&] { rc = dc_d_phy(0x400000, c.count, c.width); }), "");
        EXPECT_EQ(rc, static_cast<int>(DC_OS_MMAP));
        EXPECT_EQ(printed([&] { rc = dc_d_phy_uio("memwin", "regs", 0, c.count, c.width); }),
                  "get_uio_vaddr err, ret:-1\n");
        EXPECT_EQ(rc, -2);
    }
    char a0[] = "d", a1[] = "0x400000", a2[] = "0x40000001", a3[] = "4";
    char *argv[] = {a0, a1, a2, a3, nullptr};
    EXPECT_EQ(dc_cmd_d(4, argv), static_cast<int>(DC_OS_MMAP));
}

TEST_F(Memory, UioDumpByNumberAndByNameLabelsPhysicalAddresses)
{
    int rc = -1;
    // Offset 0x1FF0 is 8176 and 8176 % 26 = 12, so the dump begins at 'M'. Four words end exactly
    // at the 0x2000 map end, and five return -2.
    std::string text = printed([&] { rc = dc_d_phy_uio("memwin", "regs", 0x1FF0, 4, 4); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(text, "NOTE: addr and values are displayed in hex mode\n"
                    "00000000-80001ff0: 504f4e4d 54535251 58575655 42415a59 *MNOPQRSTUVWXYZAB*\n");
    // Labels start at kNamedWin + 0x10, so the lookup found nregs by name; offset 16 holds 'Q' and
    // 'R'.
    text = printed([&] { rc = dc_d_phy_uio("namedwin", "nregs", 0x10, 2, 1); });
    EXPECT_EQ(rc, 0);
    EXPECT_NE(text.find("00000000-80100010: 51 52"), std::string::npos) << text;

    // The window may not run past the map.
    EXPECT_EQ(dc_d_phy_uio("memwin", "regs", 0x1FF0, 5, 4), -2);
    // An unknown map, an unknown device or a null device gives -1, which is kept apart from -2 for
    // a window too large.
    EXPECT_EQ(dc_d_phy_uio("memwin", "nomap", 0, 1, 4), -1);
    EXPECT_EQ(dc_d_phy_uio("nodev", "regs", 0, 1, 4), -1);
    EXPECT_EQ(dc_d_phy_uio(nullptr, "regs", 0, 1, 4), -1);
}

TEST_F(Memory, ModifyLoopThroughAPipe)
{
    // Values are hexadecimal, cut to the width; an empty line keeps the
    // location; "q" ends.
    int rc = -1;
    // "1234567" is cut to 0x4567, the blank line keeps "YZ", and "ab" writes 0x00ab. "q" at 0x106
    // stops the loop, so "CD" stays and "99" is never read.
    std::string text = printed_with_input("1234567\n\nab\nq\n99\n", [&] { rc = dc_m_phy(kWin + 0x100, 2); });
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(peek(kWin + 0x100, 8), (std::vector<uint8_t>{0x67, 0x45, 'Y', 'Z', 0xab, 0x00, 'C', 'D'}));
    EXPECT_EQ(text, "NOTE: addr and input value are hex mode\n"
                    "00000000-80000100: 5857-00000000-80000102: 5a59-00000000-80000104: 4241-"
                    "00000000-80000106: 4443-");

    // The end of input ends the loop.
    text = printed_with_input("0\n", [&] { rc = dc_m_phy(kWin + 0x200, 1); });
    // Only the byte at 0x200 changes; the input then ends on the prompt for 0x201.
    EXPECT_EQ(peek(kWin + 0x200, 2), (std::vector<uint8_t>{0, 'T'}));
    EXPECT_NE(text.find("fgets fail"), std::string::npos);

    // The walk ends at the window's end: 4 KiB from below byte 2048 of the
    // page, 8 KiB from above it.
    const std::string enter(3000, '\n');
    // From 0x800, (0x1000 - 0x800) / 4 = 512 prompts. Each label holds "-8000" once, and the 3000
    // lines outlast the walk, so there is no fgets failure.
    text = printed_with_input(enter, [&] { rc = dc_m_phy(kWin + 0x800, 4); });
    EXPECT_EQ(count_of(text, "-8000"), 512u);
    EXPECT_NE(text.find("00000000-80000ffc: "), std::string::npos);
    EXPECT_EQ(text.find("fgets fail"), std::string::npos);
    // 0x801 is aligned down to 0x800, and the walk runs to the two-page end: 0x1800 / 4 = 1536
    // prompts, the last at 0x1ffc.
    text = printed_with_input(enter, [&] { rc = dc_m_phy(kWin + 0x801, 4); });
    EXPECT_EQ(count_of(text, "-8000"), 1536u);
    EXPECT_NE(text.find("00000000-80001ffc: "), std::string::npos);

    // Outside every map nothing is touched.
    text = printed_with_input("1\n", [&] { rc = dc_m_phy(0x500000, 4); });
    // Address 0x500000 lies outside every map, so dc_m_phy returns -2 with the message and no
    // write happens.
    EXPECT_EQ(rc, -2);
    EXPECT_EQ(text, "get uio vaddr by phy addr(0x500000) size(0x1000) err, ret<-2>\n");
}

TEST_F(Memory, ModifyCommandWritesOneValue)
{
    // The word at 0xffe crosses into the map's second page.
    char a0[] = "m", a1[] = "0x80000ffe", a2[] = "4", a3[] = "0x11223344";
    char *argv[] = {a0, a1, a2, a3, nullptr};
    int rc = -1;
    // A word across the page end: the window takes the next page.
    EXPECT_EQ(printed([&] { rc = dc_cmd_m(4, argv); }), "[0x80000ffe].4 = 0x11223344\n");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(peek(kWin + 0xffe, 4), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
    // The value 0x1FF is cut to the width: only 0xFF is stored, and the next byte keeps 'R'
    // (offset 17).
    EXPECT_EQ(dc_m_phy_one(kWin + 0x10, 1, 0x1FF), 0);
    EXPECT_EQ(peek(kWin + 0x10, 2), (std::vector<uint8_t>{0xFF, 'R'}));
    EXPECT_EQ(dc_m_phy_one(kWin + 0x20, 3, 0xFF), 0);  // no such width: nothing written
    EXPECT_EQ(peek(kWin + 0x20, 1), (std::vector<uint8_t>{'G'}));
    // 0x1ffe + 4 runs past the 0x2000 map end, so the result is -2.
    EXPECT_EQ(dc_m_phy_one(kWin + 0x1ffe, 4, 1), -2);  // past the map

    EXPECT_EQ(printed([&] { rc = dc_cmd_m(1, argv); }), "args: <addr> [bytes_width:1/2/4] [value]\n");
    EXPECT_EQ(rc, 1);
    // This message ends in "\r\n", unlike the others.
    EXPECT_EQ(printed([&] { rc = dc_cmd_m(2, nullptr); }), "argv NULL\r\n");
    // Without a value the command enters the modify loop; "q" ends it, and only the 40-character
    // header is compared.
    const std::string text = printed_with_input("q\n", [&] { rc = dc_cmd_m(2, argv); });
    EXPECT_EQ(text.substr(0, 40), "modify memory: start:0x80000ffe width:4\n");
}

// An accessor over a small array of words, counting its calls.
struct ArrayAccessor {
    // acc must stay the first member: self_of turns an accessor pointer back into its
    // ArrayAccessor.
    dc_mem_accessor acc;
    std::array<uint8_t, 4096> mem{};
    unsigned reads = 0;
};

ArrayAccessor *self_of(const dc_mem_accessor *a)
{
    return reinterpret_cast<ArrayAccessor *>(const_cast<dc_mem_accessor *>(a));
}

// Fills the accessor's first member and returns its argument unchanged.
uint64_t same(uint64_t v) { return v; }
void array_read(uint32_t addr, void *out, uint32_t width, const dc_mem_accessor *a)
{
    ++self_of(a)->reads;
    // addr % 2048 folds every address into the first half, so copies of up to 8 bytes stay within
    // the 4096-byte array.
    std::memcpy(out, self_of(a)->mem.data() + (addr % 2048), width);
}
void array_write(uint32_t addr, const void *in, uint32_t width, const dc_mem_accessor *a)
{
    std::memcpy(self_of(a)->mem.data() + (addr % 2048), in, width);
}

TEST(MemoryAccessor, DumpAndModifyGoThroughTheAccessor)
{
    ArrayAccessor arr{{same, array_read, array_write}};
    for (size_t i = 0; i < arr.mem.size(); ++i)
        arr.mem[i] = static_cast<uint8_t>('a' + i % 26);

    // A count of 1000 bytes is cut to 512: one read per item, shown as 32 lines of 16.
    std::string text = printed([&] { dc_d_ext(&arr.acc, 0, 1000, 1); });
    EXPECT_EQ(arr.reads, 512u);
    EXPECT_EQ(count_of(text, "\n"), 1u + 32u);
    EXPECT_EQ(text.substr(0, 50 + 68), "NOTE: memory values are displayed in hexadecimal.\n"
                                       " 61 62 63 64 65 66 67 68 69 6a 6b 6c 6d 6e 6f 70 *abcdefghijklmnop*\n");
    arr.reads = 0;
    // Address 4 with width 8 aligns down to 0, so there are two reads covering 'a'..'p'.
    text = printed([&] { dc_d_ext(&arr.acc, 4, 2, 8); });
    EXPECT_EQ(arr.reads, 2u);
    EXPECT_EQ(text, "NOTE: memory values are displayed in hexadecimal.\n"
                    " 6867666564636261 706f6e6d6c6b6a69 *abcdefghijklmnop*\n");

    // 0x101 with width 2 starts at 0x100 ('w','x' is 0x7877). "41" stores 0x0041, the empty line
    // keeps 0x102, and "4243" lands at 0x104. The prompts show values only, with no address
    // labels.
    text = printed_with_input("41\n\n4243\n", [&] { EXPECT_EQ(dc_m_ext(&arr.acc, 0x101, 2), 0); });
    EXPECT_EQ(text, "0x7877-0x7a79-0x6261-0x6463-fgets fail");
    EXPECT_EQ(arr.mem[0x100], 0x41);
    EXPECT_EQ(arr.mem[0x101], 0x00);
    EXPECT_EQ(arr.mem[0x104], 0x43);
    EXPECT_EQ(arr.mem[0x105], 0x42);

    // Missing members: nothing happens.
    ArrayAccessor broken{{same, nullptr, array_write}};
    // With the read member null, nothing is printed, not even the note.
    EXPECT_EQ(printed([&] { dc_d_ext(&broken.acc, 0, 4, 1); }), "");
    // This message is expected on standard output, not through the redirected printer, so it is
    // captured there.
    testing::internal::CaptureStdout();
    dc_m_ext(&arr.acc, 0, 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "dc_m_ext: param is NULL\n");
}

}  // namespace
