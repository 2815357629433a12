// Register access by device type: what each pair accepts and rejects, the
// message or silence of a rejection, and that every access is one access of
// the pair's width made under the register lock.
#include "morvat_fixture.h"

namespace morvat_test {
namespace {

// Accessor pairs by width; R64 and W64 take a 64-bit address but, per width_of and
// Reg64ReadStoresFourBytesOnly, move four bytes.
enum class Op { R8, W8, R16, W16, R32, W32, R64, W64 };

// Preset into every value so that a refused read, or a read wider than its pair, shows up as a
// changed bit pattern.
constexpr uint32_t kSentinel = 0xA5A5A5A5;

// One row of kCases: type 0 selects the CPLD list, 1 the FPGA list and 2 a physical address; id
// indexes the list's windows and addr is the offset in the window or the physical address.
struct Case {
    const char *what;
    Op op;
    uint32_t type;
    uint32_t id;
    uint64_t addr;
    int result;
    const char *message;  // "" for silence
    uint64_t phys;        // where the access lands (result 0 only)
};

// Runs one accessor; a read's value is compared with the register.
int run(Op op, uint32_t type, uint32_t id, uint64_t addr, uint32_t &value)
{
    // For 8- and 16-bit reads the accessor gets a narrow copy seeded from value's low bits, and
    // only those bits are merged back, so the upper bits keep the sentinel.
    switch (op) {
    case Op::R8: {
        uint8_t v = static_cast<uint8_t>(value);
        int r = bsp_reg8_read(type, id, static_cast<uint32_t>(addr), &v);
        value = (value & ~0xFFu) | v;
        return r;
    }
    case Op::W8: return bsp_reg8_write(type, id, static_cast<uint32_t>(addr), 0x5A);
    case Op::R16: {
        uint16_t v = static_cast<uint16_t>(value);
        int r = bsp_reg16_read(type, id, static_cast<uint32_t>(addr), &v);
        value = (value & ~0xFFFFu) | v;
        return r;
    }
    case Op::W16: return bsp_reg16_write(type, id, static_cast<uint32_t>(addr), 0x5A5A);
    case Op::R32: return bsp_reg32_read(type, id, static_cast<uint32_t>(addr), &value);
    case Op::W32: return bsp_reg32_write(type, id, static_cast<uint32_t>(addr), 0x5A5A5A5A);
    // The full 64-bit address is passed, while the narrower pairs take 32 bits.
    case Op::R64: return bsp_reg64_read(type, id, addr, &value);
    case Op::W64: return bsp_reg64_write(type, id, addr, 0x5A5A5A5A);
    }
    // Reached only for an Op outside the enum; 1 matches no case's result, so the expectation
    // fails.
    return 1;
}

unsigned width_of(Op op)
{
    switch (op) {
    case Op::R8: case Op::W8: return 1;
    case Op::R16: case Op::W16: return 2;
    default: return 4;
    }
}

bool is_write(Op op)
{
    return op == Op::W8 || op == Op::W16 || op == Op::W32 || op == Op::W64;
}

// Window 1 is 0x11 bytes, so a byte read at 0x10 fits but a halfword there runs one byte past the
// end.
constexpr uint64_t kOddBase = 0x81000000;  // CPLD window 1: 0x11 bytes

// Bounds include the access width: in a 0x1000-byte window a halfword at 0xFFE is accepted and one
// at 0x1000 refused. A bad CPLD id is refused silently on a byte read but logged on a write.
// Physical refusals in this table are silent; the cases accept 32-bit accesses in 0xEE800000 to
// 0xEF000003 and from 0xF0000000 up to 0xFFFFFFFF, and 64-bit-address ones up to 0x2FFFFFFFF, with
// 0xE0000000 refused.
const Case kCases[] = {
    // windowed: bounds, inclusive of the access width
    {"cpld16 last halfword", Op::R16, 0, 0, kWindowSize - 2, 0, "", kCpldBase + kWindowSize - 2},
    {"cpld16 at size", Op::R16, 0, 0, kWindowSize, -15,
     "bsp_err: board_reg=> bsp reg16 read input err, uiDevType(0) uiDevId(0x0)\r\n", 0},
    {"cpld16 odd", Op::R16, 0, 0, 1, -15,
     "bsp_err: board_reg=> bsp reg16 read input err, uiDevType(0) uiDevId(0x0)\r\n", 0},
    {"cpld16 write odd", Op::W16, 0, 0, 3, -15,
     "bsp_err: board_reg=> bsp reg16 write input err, uiDevType(0) uiDevId(0x0)\r\n", 0},
    {"cpld16 past odd-sized window", Op::R16, 0, 1, 0x10, -15,
     "bsp_err: board_reg=> bsp reg16 read input err, uiDevType(0) uiDevId(0x1)\r\n", 0},
    {"cpld8 last byte of odd window", Op::R8, 0, 1, 0x10, 0, "", kOddBase + 0x10},
    {"cpld8 write", Op::W8, 0, 0, 7, 0, "", kCpldBase + 7},
    {"cpld8 read bad id is silent", Op::R8, 0, 2, 0, -15, "", 0},
    {"cpld8 write bad id", Op::W8, 0, 2, 0, -15,
     "bsp_err: board_reg=> bsp reg8 write input err, uiDevType(0) uiDevId(0x2)\r\n", 0},
    {"cpld16 id 6", Op::R16, 0, 6, 0, -15,
     "bsp_err: board_reg=> bsp reg16 read input err, uiDevType(0) uiDevId(0x6)\r\n", 0},
    {"fpga32", Op::R32, 1, 0, 0x10, 0, "", kFpgaBase + 0x10},
    {"fpga32 write last word", Op::W32, 1, 0, kWindowSize - 4, 0, "", kFpgaBase + kWindowSize - 4},
    {"fpga32 unaligned", Op::R32, 1, 0, 2, -15,
     "bsp_err: board_reg=> bsp reg32 read input err, uiDevType(1) uiDevId(0x0)\r\n", 0},
    {"fpga16", Op::W16, 1, 0, 2, 0, "", kFpgaBase + 2},
    // types a pair does not take
    {"reg32 cpld", Op::R32, 0, 0, 0, -15, "bsp_err: board_reg=> bsp reg32 read input err, uiDevType(0)\r\n", 0},
    {"reg32 write cpld", Op::W32, 0, 0, 0, -15, "bsp_err: board_reg=> bsp reg32 write input err, uiDevType(0)\r\n", 0},
    {"reg8 fpga", Op::R8, 1, 0, 0, -15, "bsp_err: board_reg=> bsp  reg8 read input err, uiDevType(1)\r\n", 0},
    {"reg8 write phys", Op::W8, 2, 0, 0xF0000000, -15, "bsp_err: board_reg=> bsp reg8 write input err, uiDevType(2)\r\n", 0},
    {"reg16 phys", Op::R16, 2, 0, 0xF0000000, -15, "bsp_err: board_reg=> bsp  reg16 read input err, uiDevType(2)\r\n", 0},
    {"reg16 write type 3", Op::W16, 3, 0, 0, -15, "bsp_err: board_reg=> bsp reg16 write input err, uiDevType(3)\r\n", 0},
    {"reg64 fpga", Op::R64, 1, 0, 0xF0000000, -15, "bsp_err: board_reg=> bsp reg64 read input err, uiDevType(1)\r\n", 0},
    {"reg64 write cpld", Op::W64, 0, 0, 0xF0000000, -15, "bsp_err: board_reg=> bsp reg64 write input err, uiDevType(0)\r\n", 0},
    // physical windows
    {"phys low window end", Op::R32, 2, 0, 0xEF000000, 0, "", 0xEF000000},
    {"phys low window start", Op::W32, 2, 9, 0xEE800000, 0, "", 0xEE800000},
    {"phys past low window", Op::R32, 2, 0, 0xEF000004, -15, "", 0},
    {"phys below low window", Op::R32, 2, 0, 0xEE7FFFFC, -15, "", 0},
    {"phys high window start", Op::R32, 2, 0, 0xF0000000, 0, "", 0xF0000000},
    {"phys top", Op::W32, 2, 0, 0xFFFFFFFC, 0, "", 0xFFFFFFFC},
    {"phys unaligned", Op::R32, 2, 0, 0xF0000002, -15, "", 0},
    {"phys write unaligned", Op::W32, 2, 0, 0xEE800001, -15, "", 0},
    {"phys64 top", Op::R64, 2, 0, 0x2FFFFFFFC, 0, "", 0x2FFFFFFFC},
    {"phys64 write 4G+", Op::W64, 2, 0, 0x100000010, 0, "", 0x100000010},
    {"phys64 past top", Op::R64, 2, 0, 0x300000000, -15, "", 0},
    {"phys64 unaligned", Op::W64, 2, 0, 0x2FFFFFFFE, -15, "", 0},
    {"phys64 low window", Op::R64, 2, 0, 0xEE800010, 0, "", 0xEE800010},
    {"phys64 below", Op::R64, 2, 0, 0xE0000000, -15, "", 0},
};

class MorvatRegAccess : public MorvatTest {
protected:
    void SetUp() override
    {
        // The base SetUp empties the lists first; the CPLD list then holds windows 0 and 1 and the
        // FPGA list window 0, three mappings in all, and the access log is cleared so each test
        // starts at zero accesses.
        MorvatTest::SetUp();
        add_window(g_cpld_info_list, kCpldBase);
        add_window(g_cpld_info_list, kOddBase, 0x11);
        add_window(g_fpga_info_list, kFpgaBase);
        kapi_access_clear();
    }
};

TEST_F(MorvatRegAccess, AcceptsAndRejectsByTheTable)
{
    for (const Case &c : kCases) {
        SCOPED_TRACE(c.what);
        kapi_log_clear();
        kapi_access_clear();
        // Only successful reads get a known register value to read back, poked at the access
        // width.
        if (c.result == 0 && !is_write(c.op))
            kapi_phys_poke(c.phys, width_of(c.op), 0x12345678);
        // Any mapping a physical access makes must be undone before it returns, so the live count
        // is compared around the call.
        const size_t maps_before = kapi_mappings_live();
        uint32_t value = kSentinel;

        EXPECT_EQ(run(c.op, c.type, c.id, c.addr, value), c.result);
        EXPECT_EQ(log_all(), c.message);
        EXPECT_EQ(kapi_mappings_live(), maps_before) << "a mapping was left behind";
        const auto acc = accesses();
        if (c.result != 0) {
            EXPECT_TRUE(acc.empty()) << "a rejected call touched a register";
            EXPECT_EQ(value, kSentinel) << "a rejected read wrote the value";
            continue;
        }
        // Exactly one access, of the pair's width, at the expected physical address, made with the
        // register lock held.
        ASSERT_EQ(acc.size(), 1u);
        EXPECT_EQ(acc[0].phys, c.phys);
        EXPECT_EQ(acc[0].width, width_of(c.op));
        EXPECT_EQ(acc[0].write, is_write(c.op) ? 1 : 0);
        EXPECT_EQ(acc[0].locked, 1) << "access outside g_reg_lock";
        if (is_write(c.op)) {
            // The written pattern cut to the width: 0x5A for one byte, 0x5A5A for two. The ternary
            // avoids shifting a 32-bit one by 32, which is undefined.
            EXPECT_EQ(kapi_phys_peek(c.phys, width_of(c.op)),
                      0x5A5A5A5Au & (width_of(c.op) == 4 ? ~0u : (1u << (8 * width_of(c.op))) - 1));
        } else {
            const uint32_t mask = width_of(c.op) == 4 ? ~0u : (1u << (8 * width_of(c.op))) - 1;
            EXPECT_EQ(value & mask, 0x12345678u & mask);
            EXPECT_EQ(value & ~mask, kSentinel & ~mask) << "read wrote past its width";
        }
    }
}

TEST_F(MorvatRegAccess, Reg64ReadStoresFourBytesOnly)
{
    // Only four bytes are poked at 0x200000000; buf[1] keeping the sentinel shows that the
    // 64-bit-address read stores a single 32-bit word.
    kapi_phys_poke(0x200000000, 4, 0xCAFEF00D);
    uint32_t buf[2] = {kSentinel, kSentinel};
    ASSERT_EQ(bsp_reg64_read(2, 0, 0x200000000, &buf[0]), 0);
    EXPECT_EQ(buf[0], 0xCAFEF00Du);
    EXPECT_EQ(buf[1], kSentinel);
}

TEST_F(MorvatRegAccess, EmptyOrUnmappedListsRejectEveryAccess)
{
    // With the FPGA list empty, every 16- and 32-bit FPGA access is refused with -15 and no
    // message.
    std::memset(&g_fpga_info_list, 0, sizeof(g_fpga_info_list));
    uint16_t v16 = 7;
    uint32_t v32 = 7;
    kapi_log_clear();
    EXPECT_EQ(bsp_reg16_read(1, 0, 0, &v16), -15);
    EXPECT_EQ(bsp_reg16_write(1, 0, 0, 1), -15);
    EXPECT_EQ(bsp_reg32_read(1, 0, 0, &v32), -15);
    EXPECT_EQ(bsp_reg32_write(1, 0, 0, 1), -15);
    EXPECT_EQ(log_all(), "") << "an empty list is rejected silently";

    // a listed window that is not mapped is a device error
    g_fpga_info_list.count = 1;
    g_fpga_info_list.entry[0].size = kWindowSize;
    EXPECT_EQ(bsp_reg32_read(1, 0, 0, &v32), -15);
    EXPECT_EQ(log_all(), "bsp_err: board_reg=> bsp reg32 read input err, uiDevType(1) uiDevId(0x0)\r\n");
    // Neither read changed its value, and no register was reached.
    EXPECT_EQ(v16, 7);
    EXPECT_EQ(v32, 7u);
    EXPECT_EQ(kapi_access_count(), 0u);
}

// Physical accesses refused with `code`: each with its one message, the
// caller's value untouched, no register reached and no mapping left.
struct Refusal {
    Op op;
    uint64_t addr;
    const char *message;
};

// Runs each row as a type-2 access with id 0, then checks once that no mapping was left and no
// access was logged over all rows; the access count is not cleared here, so it counts from the
// fixture's clear.
void expect_refused(std::initializer_list<Refusal> rows, int code)
{
    const size_t maps = kapi_mappings_live();
    for (const Refusal &r : rows) {
        SCOPED_TRACE(r.message);
        kapi_log_clear();
        uint32_t v = kSentinel;
        EXPECT_EQ(run(r.op, 2, 0, r.addr, v), code);
        EXPECT_EQ(log_all(), r.message);
        EXPECT_EQ(v, kSentinel);
    }
    EXPECT_EQ(kapi_mappings_live(), maps);
    EXPECT_EQ(kapi_access_count(), 0u);
}

TEST_F(MorvatRegAccess, FailedPhysicalMappingGivesMinus19AndItsMessage)
{
    // Mapping these two addresses fails; each pair then refuses with -19 and its own ioremap error
    // line, leaving the value untouched.
    kapi_ioremap_fail_at(0xF3E01090);
    kapi_ioremap_fail_at(0x200000000);
    expect_refused({
        {Op::R32, 0xF3E01090, "bsp_err: board_reg=> bsp reg32 read ccsr ioremap error!!\r\n"},
        {Op::W32, 0xF3E01090, "bsp_err: board_reg=> bsp reg32 write ccsr ioremap error!!\r\n"},
        {Op::R64, 0x200000000, "bsp_err: board_reg=> bsp reg64 read ccsr ioremap error!!\r\n"},
        {Op::W64, 0x200000000, "bsp_err: board_reg=> bsp reg64 write ccsr ioremap error!!\r\n"},
    }, -19);
}

// The sizes of the mappings made, in order.
std::vector<size_t> g_map_sizes;

void note_map(uint64_t, size_t size)
{
    g_map_sizes.push_back(size);
}

TEST_F(MorvatRegAccess, PhysicalAccessMapsOnlyTheFourBytesAccessed)
{
    g_map_sizes.clear();
    kapi_ioremap_set_hook(note_map);
    uint32_t v = 0;
    ASSERT_EQ(bsp_reg32_read(2, 0, 0xF601E090, &v), 0);
    ASSERT_EQ(bsp_reg32_write(2, 0, 0xF601E090, 1), 0);
    ASSERT_EQ(bsp_reg64_read(2, 0, 0x200000000, &v), 0);
    ASSERT_EQ(bsp_reg64_write(2, 0, 0x200000000, 1), 0);
    // Four mappings of four bytes each, one per call, even for the 64-bit-address pair.
    EXPECT_EQ(g_map_sizes, std::vector<size_t>(4, 4));
    // Only the three window mappings remain, so every per-access mapping was undone.
    EXPECT_EQ(kapi_mappings_live(), 3u);  // the three windows only
}

// The kernel's own RAM inside the physical windows (a board whose RAM lies
// above 4 GiB): no access whose bytes touch it is made, nor mapped.
TEST_F(MorvatRegAccess, SystemRamIsNeverAccessed)
{
    // Two RAM ranges: 0x100000000 to 0x10FFFFFFF and 0xF8000000 to 0xF8000FFF. The refusals below
    // cover each range's first word, last word and a middle word, all with -15 and a message
    // naming the address.
    kapi_system_ram_add(0x100000000, 0x10000000);
    kapi_system_ram_add(0xF8000000, 0x1000);
    const size_t calls = kapi_ioremap_calls();
    expect_refused({
        {Op::R64, 0x100000000, "bsp_err: board_reg=> bsp reg64 read addr 0x100000000 is system RAM!\r\n"},
        {Op::W64, 0x100000000, "bsp_err: board_reg=> bsp reg64 write addr 0x100000000 is system RAM!\r\n"},
        {Op::R64, 0x10FFFFFFC, "bsp_err: board_reg=> bsp reg64 read addr 0x10ffffffc is system RAM!\r\n"},
        {Op::W64, 0x108000000, "bsp_err: board_reg=> bsp reg64 write addr 0x108000000 is system RAM!\r\n"},
        {Op::R32, 0xF8000000, "bsp_err: board_reg=> bsp reg32 read addr 0xf8000000 is system RAM!\r\n"},
        {Op::W32, 0xF8000FFC, "bsp_err: board_reg=> bsp reg32 write addr 0xf8000ffc is system RAM!\r\n"},
    }, -15);
    // The ioremap call count is unchanged, so the RAM check is made before any mapping.
    EXPECT_EQ(kapi_ioremap_calls(), calls) << "RAM was mapped";

    // next to it, and the top word of the 32-bit window just below 4 GiB
    uint32_t v = kSentinel;
    // 0x110000000 and 0xF8001000 are the first words past each RAM range, and 0xFFFFFFFC is
    // accepted by both pairs; all four reads reach a register.
    EXPECT_EQ(bsp_reg64_read(2, 0, 0x110000000, &v), 0);
    EXPECT_EQ(bsp_reg32_read(2, 0, 0xF8001000, &v), 0);
    EXPECT_EQ(bsp_reg64_read(2, 0, 0xFFFFFFFC, &v), 0);
    EXPECT_EQ(bsp_reg32_read(2, 0, 0xFFFFFFFC, &v), 0);
    EXPECT_EQ(kapi_access_count(), 4u);
}

}  // namespace
}  // namespace morvat_test
