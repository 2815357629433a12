// The hex dump: exact output for every width, partial first and last lines,
// the display base in the labels, and where the output goes.
#include <varda/diag.h>
#include <varda/print.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <utility>
#include <string>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

const std::string kNote = "NOTE: addr and values are displayed in hex mode\n";

// 64 bytes 'A', 'B', ... at a 16-byte boundary.
struct MemDump : testing::Test {
    alignas(16) unsigned char mem[80];

    void SetUp() override
    {
        for (unsigned i = 0; i < sizeof mem; ++i)
            mem[i] = static_cast<unsigned char>('A' + i % 58);
    }

    // The display base that labels mem + offset as `label`.
    uint64_t base_for(uint64_t label, unsigned offset = 0) const
    {
        return label - reinterpret_cast<uintptr_t>(mem + offset);
    }

    // What dc_d printed through the library printer (redirected to a file).
    static std::string dump(const void *addr, uint32_t count, uint32_t width, uint64_t base)
    {
        FILE *out = std::tmpfile();
        EXPECT_NE(out, nullptr);
        dc_mml_scmd_printf_set(out);
        dc_d(addr, count, width, base);
        dc_mml_scmd_printf_set(nullptr);
        std::string text;
        std::rewind(out);
        for (int c; (c = std::fgetc(out)) != EOF;)
            text += static_cast<char>(c);
        std::fclose(out);
        return text;
    }
};

TEST_F(MemDump, EachWidthPrintsItsItemsInHexAndTheBytesAsText)
{
    struct Case {
        uint32_t width, count;
        const char *line;
    } cases[] = {
        {1, 16, "12345678-9abcdef0: 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 *ABCDEFGHIJKLMNOP*\n"},
        {2, 8, "12345678-9abcdef0: 4241 4443 4645 4847 4a49 4c4b 4e4d 504f *ABCDEFGHIJKLMNOP*\n"},
        {4, 4, "12345678-9abcdef0: 44434241 48474645 4c4b4a49 504f4e4d *ABCDEFGHIJKLMNOP*\n"},
        {8, 2, "12345678-9abcdef0: 4847464544434241 504f4e4d4c4b4a49 *ABCDEFGHIJKLMNOP*\n"},
        // Any other width dumps bytes.
        {3, 16, "12345678-9abcdef0: 41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 *ABCDEFGHIJKLMNOP*\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dump(mem, c.count, c.width, base_for(0x123456789abcdef0)), kNote + c.line) << "width " << c.width;
}

TEST_F(MemDump, PartialFirstAndLastLinesArePaddedWithBlankSlots)
{
    // Four bytes at ...4: four blank slots before; after them one slot for
    // each of the twelve items the line lacks.
    EXPECT_EQ(dump(mem + 4, 4, 1, base_for(0x1004, 4)),
              kNote + "00000000-00001004:" + std::string(4 * 3, ' ') + " 45 46 47 48" + std::string(12 * 3, ' ') +
                  " *    EFGH        *\n");

    // Twenty bytes from ...4 run onto a second, partial line.
    EXPECT_EQ(dump(mem + 4, 20, 1, base_for(0x1004, 4)),
              kNote + "00000000-00001004:" + std::string(4 * 3, ' ') +
                  " 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 *    EFGHIJKLMNOP*\n" +
                  "00000000-00001010: 51 52 53 54 55 56 57 58" + std::string(8 * 3, ' ') +
                  " *QRSTUVWX        *\n");

    // Three words: one blank slot of nine spaces ends the line.
    EXPECT_EQ(dump(mem, 3, 4, base_for(0x20)),
              kNote + "00000000-00000020: 44434241 48474645 4c4b4a49" + std::string(9, ' ') +
                  " *ABCDEFGHIJKL    *\n");

    // A half-line of double words from ...8.
    EXPECT_EQ(dump(mem + 8, 1, 8, base_for(0xFFFFFFFF00000008, 8)),
              kNote + "ffffffff-00000008:" + std::string(17, ' ') + " 504f4e4d4c4b4a49 *        IJKLMNOP*\n");
}

TEST_F(MemDump, AddressIsAlignedDownToTheWidthAndLabelledWithTheBase)
{
    // mem + 5 with width 4 starts at mem + 4.
    EXPECT_EQ(dump(mem + 5, 1, 4, base_for(0x4, 0)),
              kNote + "00000000-00000008:" + std::string(2 * 9, ' ') + " 48474645" + std::string(3 * 9, ' ') +
                  " *        EFGH    *\n");
    // Same bytes, another base: only the labels change.
    std::string a = dump(mem, 32, 1, base_for(0x1000));
    const std::string b = dump(mem, 32, 1, base_for(0x7700000000));
    for (auto [from, to] : {std::pair{"00000000-00001000:", "00000077-00000000:"},
                            std::pair{"00000000-00001010:", "00000077-00000010:"}}) {
        const size_t at = a.find(from);
        ASSERT_NE(at, std::string::npos) << a;
        a.replace(at, std::strlen(from), to);
    }
    EXPECT_EQ(a, b);
}

TEST_F(MemDump, CountZeroDumpsSixtyFourItemsAndOddBytesShowAsDots)
{
    mem[0] = 0x00;
    mem[1] = 0x1F;
    mem[2] = 0x20;
    mem[3] = 0x7F;  // above 31 taken as signed: shown as it is
    mem[4] = 0x80;
    mem[5] = 0xFF;
    const std::string text = dump(mem, 0, 1, base_for(0));
    const std::string first = "00000000-00000000: 00 1f 20 7f 80 ff 47 48 49 4a 4b 4c 4d 4e 4f 50 *.. \x7f..GHIJKLMNOP*\n";
    EXPECT_EQ(text.substr(kNote.size(), first.size()), first);
    EXPECT_NE(text.find("\n00000000-00000030: "), std::string::npos);
    EXPECT_EQ(text.find("00000000-00000040"), std::string::npos);
    size_t lines = 0;
    for (char c : text)
        lines += c == '\n';
    EXPECT_EQ(lines, 5u);  // the note and four full lines
}

TEST_F(MemDump, WithoutRedirectionEverythingGoesToStandardOutput)
{
    CaptureStdout();
    dc_d(mem + 4, 4, 1, base_for(0x1004, 4));
    EXPECT_EQ(GetCapturedStdout(), kNote + "00000000-00001004:" + std::string(4 * 3, ' ') + " 45 46 47 48" +
                                       std::string(12 * 3, ' ') + " *    EFGH        *\n");
}

}  // namespace
