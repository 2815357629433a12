// Register lists over simulated UIO windows: the register patrol's snapshot
// records and its once-only set-up with every refusal, and the register
// dump by section, for every section and for one window given directly.
#include "child.h"

#include <varda/diag.h>

#include <varda_sim/board.h>

#include <gtest/gtest.h>
#include <test_util.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using varda::sim::Board;
using varda::test::in_child;
using varda::test::read_file;

// Physical addresses on the simulated board: the patrol area, which SetUp exposes as UIO device
// patrol_area, and the start of the regdev register windows.
constexpr uint64_t kLargeArea = 0x90000000;
constexpr uint32_t kLargeAreaLen = 0x20000;  // room for the largest record
constexpr uint64_t kRegs = 0x70000000;

// The values of the last PATROLREGS record in the area (empty data when it
// carries none); false when the area holds no such record.
bool last_snapshot(std::vector<uint8_t> &data)
{
    // The area is read whole. It has a 32-byte head, a 4-byte count of used bytes at offset 32,
    // then records from offset 36. Each record has a 32-byte head, with its name NUL-terminated
    // from offset 0 and its 16-bit data length at offset 30, followed by the data.
    std::vector<char> raw(kLargeAreaLen);
    EXPECT_TRUE(Board::instance().physmem().read(kLargeArea, raw.data(), raw.size()));
    uint32_t used = 0;
    std::memcpy(&used, raw.data() + 32, 4);
    bool found = false;
    // A record is walked only while its whole head lies inside the used bytes. For example, one
    // record with 80 data bytes gives used 112, so at takes 36 and then 148, where 148 + 32 > 148
    // ends the loop.
    for (uint32_t at = 36; at + 32 <= 36 + used;) {
        uint16_t len = 0;
        std::memcpy(&len, raw.data() + at + 30, 2);
        if (std::strcmp(raw.data() + at, "PATROLREGS") == 0) {
            // Each match overwrites data, so the newest PATROLREGS record wins, and a record
            // without data leaves data empty.
            data.assign(raw.begin() + at + 32, raw.begin() + at + 32 + len);
            found = true;
        }
        at += 32 + len;
    }
    return found;
}

size_t mapped_windows()
{
    // Counts the lines of /proc/self/maps that contain physmem, so a test can compare the count
    // before and after a set-up.
    std::ifstream maps("/proc/self/maps");
    size_t n = 0;
    for (std::string line; std::getline(maps, line);)
        n += line.find("physmem") != std::string::npos;
    return n;
}

class RegisterPatrol : public testing::Test {
protected:
    void SetUp() override
    {
        // The two regdev windows lie back to back: ctrl covers 0x1000 bytes at kRegs and stat
        // covers 0x8000 bytes from kRegs + 0x1000, so one 0x9000-byte write fills both.
        ASSERT_GE(Board::instance().add_uio("patrol_area", {{"area", kLargeArea, 0, kLargeAreaLen}}), 0);
        ASSERT_GE(Board::instance().add_uio("regdev", {{"ctrl", kRegs, 0, 0x1000}, {"stat", kRegs + 0x1000, 0, 0x8000}}),
                  0);
        std::vector<uint8_t> bytes(0x9000);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = static_cast<uint8_t>(i * 3 + (i >> 8));
        ASSERT_TRUE(Board::instance().physmem().write(kRegs, bytes.data(), bytes.size()));
        ASSERT_EQ(mkdir("/zelkan/lib", 0755), 0);
    }

    // The temporary stream closes at the end of the statement, so the list is on disk before the
    // service reads it.
    static void write_list(const std::string &text) { std::ofstream(DC_PATROL_REGS_UIO_FILE) << text; }

    // Starts the patrol service and takes one snapshot.
    static std::vector<uint8_t> snapshot()
    {
        const std::string file = "/tmp/pat";
        // Initialises over the large area with backup file /tmp/pat. dc_patrol_regs then records
        // one snapshot of the listed registers.
        const dc_patrol_param p{kLargeArea, kLargeAreaLen, file.c_str(), 0x10000, 1, 15, 5};
        EXPECT_EQ(dc_patrol_init(&p), 0);
        EXPECT_EQ(dc_patrol_regs(), 0);
        // Seeded with one byte, so an empty result proves that a PATROLREGS record without data
        // was found, not that data was left untouched.
        std::vector<uint8_t> data{1};
        EXPECT_TRUE(last_snapshot(data));
        return data;
    }

    static std::vector<uint8_t> phys(uint64_t addr, size_t len)
    {
        std::vector<uint8_t> b(len);
        EXPECT_TRUE(Board::instance().physmem().read(addr, b.data(), len));
        return b;
    }
};

// Registers zero-extended to 32 bits, in list order.
std::vector<uint8_t> widened(const std::vector<uint8_t> &bytes, unsigned width)
{
    std::vector<uint8_t> out;
    // Each register of width bytes becomes four bytes: its own, then zeros. For example, width 2
    // turns {a, b, c, d} into {a, b, 0, 0, c, d, 0, 0}. bytes.size() must be a multiple of width.
    for (size_t i = 0; i < bytes.size(); i += width) {
        for (unsigned k = 0; k < 4; ++k)
            out.push_back(k < width ? bytes[i + k] : 0);
    }
    return out;
}

TEST_F(RegisterPatrol, SnapshotsEveryListedRegisterInOrder)
{
    // A list line gives device, map, offset, width in bytes and register count, and the offset
    // counts from the start of the named map.
    struct Case {
        std::string list;
        uint64_t first;  // the first listed register
        std::vector<uint8_t> values;
    } cases[] = {
        {"regdev ctrl 0x0 4 0x10\nregdev stat 0x100 4 0x4\n", kRegs,
         [] {
             // 0x10 registers of 4 bytes from ctrl offset 0 give 64 bytes, and 4 from stat offset
             // 0x100 (at kRegs + 0x1100) give 16 more, 80 in all, as checked after the loop.
             auto v = phys(kRegs, 0x40);
             auto w = phys(kRegs + 0x1100, 0x10);
             v.insert(v.end(), w.begin(), w.end());
             return v;
         }()},
        {"# widths\nregdev ctrl 0x11 1 0x2\nnot a line\nregdev ctrl 0x22 2 0x2\nregdev stat 0x7ff8 4 0x2\n", kRegs + 0x11,
         [] {
             // Comment and malformed lines are skipped. Registers of 1 and 2 bytes are recorded as
             // 4 bytes each, and the stat pair at 0x7ff8 ends exactly at the map's end, 0x8000.
             auto v = widened(phys(kRegs + 0x11, 2), 1);
             auto w = widened(phys(kRegs + 0x22, 4), 2);
             auto x = phys(kRegs + 0x1000 + 0x7ff8, 8);
             v.insert(v.end(), w.begin(), w.end());
             v.insert(v.end(), x.begin(), x.end());
             return v;
         }()},
    };
    for (const Case &c : cases) {
        // Each case runs in its own child, since the register set-up is tried only once per
        // process.
        in_child([&] {
            write_list(c.list);
            const std::vector<uint8_t> got = snapshot();
            EXPECT_EQ(got, c.values);
            EXPECT_EQ(dc_patrol_regs_show(), 0);
            // Every later call takes a new snapshot of the same windows.
            const std::vector<uint8_t> old = phys(c.first, 1);
            // Only the first listed register's first byte changes between snapshots, which shows
            // that the later call reads the windows again.
            Board::instance().physmem().write(c.first, "\x5A", 1);
            ASSERT_EQ(dc_patrol_regs(), 0);
            Board::instance().physmem().write(c.first, old.data(), 1);
            std::vector<uint8_t> again;
            ASSERT_TRUE(last_snapshot(again));
            ASSERT_EQ(again.size(), got.size());
            EXPECT_EQ(again[0], 0x5A);
        });
    }
    EXPECT_EQ(cases[0].values.size(), 80u);
}

TEST_F(RegisterPatrol, RefusedListsLeaveNoRowsAndNothingMapped)
{
    // 0x3fff + 0x1 registers make 16384 in all. Each line alone is valid, so the refusal comes
    // from the total.
    const std::string many = "regdev stat 0x0 1 0x3fff\nregdev ctrl 0x0 1 0x1\n";
    struct Case {
        std::string name;
        std::string list;
    } cases[] = {
        {"width 3", "regdev ctrl 0x0 4 0x2\nregdev ctrl 0x0 3 0x2\n"},
        {"16384 registers", many},
        {"no registers", "regdev ctrl 0x0 4 0x0\n"},
        {"unknown device", "regdev ctrl 0x0 4 0x2\nnodev ctrl 0x0 4 0x1\n"},
        {"unknown map", "regdev ctrl 0x0 4 0x2\nregdev nomap 0x0 4 0x1\n"},
        {"past the map", "regdev ctrl 0x0 4 0x2\nregdev ctrl 0xff0 4 0x8\n"},
        {"no list", ""},
    };
    for (const Case &c : cases) {
        // Each list starts with valid lines, so one bad line refuses the whole list. The
        // past-the-map case asks for 0xff0 + 8 * 4 = 0x1010 bytes of a 0x1000-byte map.
        in_child([&] {
            if (c.list.empty())
                unlink(DC_PATROL_REGS_UIO_FILE);
            else
                write_list(c.list);
            const size_t before = mapped_windows();
            const std::vector<uint8_t> got = snapshot();
            // A refused list still yields a PATROLREGS record, one without data.
            EXPECT_TRUE(got.empty()) << c.name;
            EXPECT_EQ(mapped_windows(), before + 1) << c.name;  // the patrol area alone
            EXPECT_NE(dc_patrol_regs_show(), 0) << c.name;
            // Tried once: a good list written now changes nothing.
            write_list("regdev ctrl 0x0 4 0x1\n");
            // The list file is not read again, so the record stays empty.
            ASSERT_EQ(dc_patrol_regs(), 0);
            std::vector<uint8_t> again{1};
            ASSERT_TRUE(last_snapshot(again));
            EXPECT_TRUE(again.empty()) << c.name;
        });
    }
    // 16383 registers still fit one record.
    in_child([] {
        write_list("regdev stat 0x0 1 0x3fff\n");
        // 16383 registers of 4 bytes make 65532 data bytes, which fits the 16-bit record length.
        EXPECT_EQ(snapshot().size(), 4u * 0x3fff);
    });
    EXPECT_EQ(dc_patrol_regs_config(nullptr), 0x1B40001);
}

TEST_F(RegisterPatrol, RegisterDumpBySectionAndDirectly)
{
    // Section names are trimmed of spaces and numbers are read as hex, so offset 10 appears as
    // 70000010. Neither the empty section nor the unclosed one becomes a module, as show_modules
    // confirms below.
    std::ofstream(DC_DFX_REGS_UIO_FILE) << "[ eth ]\nregdev ctrl 10 4 2\nbad line\n"
                                           "[pcie]\nregdev stat 0 1 1\n"
                                           "[]\nregdev ctrl 0 4 1\n"
                                           "[ eth0\n";
    struct Case {
        const char *arg;
        std::vector<std::string> shown;      // substrings in order
        std::vector<std::string> not_shown;
    } cases[] = {
        {"eth", {"----eth----", "00000000-70000010: "}, {"----pcie----", "70001000"}},
        {"pcie", {"----pcie----", "00000000-70001000: "}, {"----eth----"}},
        {"", {"----eth----", "70000010", "----pcie----", "70001000"}, {"70000000:"}},
        {"nothing", {}, {"----", "NOTE"}},
        // One window given directly; offset 0 is warned about, and dumped.
        {"regdev ctrl 0 4 1",
         {"sscanf_s reg_num is {1}, offset is {0}, reg_width is {4}", "00000000-70000000: "},
         {"----"}},
        {"nodev ctrl 0 4 1", {"dc_d_phy_uio return error ret:-1"}, {}},
    };
    // An argument that names no section is read as one window line. When that fails too, nothing
    // is printed, and the dump still returns 0.
    for (const Case &c : cases) {
        CaptureStdout();
        EXPECT_EQ(dc_dfx_regs_dump(c.arg), 0) << c.arg;
        const std::string out = GetCapturedStdout();
        size_t at = 0;
        // The shown substrings are searched in order, each from where the previous one was found.
        for (const std::string &s : c.shown) {
            at = out.find(s, at);
            EXPECT_NE(at, std::string::npos) << c.arg << ": " << s << "\n" << out;
        }
        for (const std::string &s : c.not_shown)
            EXPECT_EQ(out.find(s), std::string::npos) << c.arg << ": " << s << "\n" << out;
    }

    CaptureStdout();
    EXPECT_EQ(dc_dfx_regs_show_modules(), 0);
    EXPECT_EQ(GetCapturedStdout(), "eth\npcie\n");
    // A colon prefix asks for a section, a pattern with ; is refused, and a name without the colon
    // prints nothing.
    EXPECT_EQ(dc_dfx_regs_show(":a;b"), static_cast<int>(DC_MML_ERR_PATTERN));
    CaptureStdout();
    EXPECT_EQ(dc_dfx_regs_show(":pcie"), 0);
    EXPECT_NE(GetCapturedStdout().find("----pcie----"), std::string::npos);
    CaptureStdout();
    EXPECT_EQ(dc_dfx_regs_show("pcie"), 0);
    EXPECT_EQ(GetCapturedStdout(), "");

    ASSERT_EQ(unlink(DC_DFX_REGS_UIO_FILE), 0);
    // With the dump file gone the dump fails. Config accepts any non-null path, even a missing
    // one, and show_modules then fails to open it.
    EXPECT_EQ(dc_dfx_regs_dump("eth"), 7);
    EXPECT_EQ(dc_dfx_regs_config(nullptr), static_cast<int>(DC_MML_ERR_PARAM));
    EXPECT_EQ(dc_dfx_regs_config("/tmp/none"), 0);
    EXPECT_EQ(dc_dfx_regs_show_modules(), static_cast<int>(DC_MML_ERR_OPEN));
}

}  // namespace
