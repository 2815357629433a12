// Board identity over the board modes and their fallbacks, the board table
// queries, the status readers and the memory sizes.
#include "morvat_fixture.h"

#include <set>

namespace morvat_test {
namespace {

// board_type_get reads the board mode from this register before anything else; when it cannot be
// mapped, no id is produced at all (FailuresOfTheSources).
constexpr uint64_t kModeReg = 0xF601E094;
// A single register serves three readers here: the id source in board mode 2, the DDR size code
// and the NAND size fields.
constexpr uint64_t kCfgReg = 0xF601E090;

class MorvatBoardId : public MorvatTest {
protected:
    // The mode goes into bits 6-5. 0x9F leaves those two bits clear and sets the rest of the byte,
    // so only they can steer the reader. Mode 2 writes 0x40 | 0x9F = 0xDF.
    static void set_mode(uint32_t mode) { kapi_phys_poke(kModeReg, 4, (mode & 3) << 5 | 0x9F); }
    // A startup type of 1 moves the EEPROM and CS4 to the lower pair of addresses; see map1 below.
    static void set_startup(uint32_t type) { kapi_dt_set_u32("board_startup_type", "type", type); }
    // The EEPROM image keeps the id in the low bytes of two halfwords.
    static void set_eeprom(uint64_t base, uint8_t hi, uint8_t lo)
    {
        // The high bytes 0xAB and 0xCD fill each halfword, so only the low bytes can carry the id.
        // hi 0x05 and lo 0x4B are poked as 0xAB05 and 0xCD4B, and the expected id is 0x54B.
        kapi_phys_poke(base + 0x260, 2, 0xAB00u | hi);
        kapi_phys_poke(base + 0x262, 2, 0xCD00u | lo);
    }
};

// Each row gives the sources one board shows and the id and log line that board_type_get must
// produce from them.
struct IdCase {
    const char *what;
    bool dt_startup;  // a board_startup_type node
    // This value is read only when dt_startup creates the node.
    uint32_t startup;
    uint32_t mode;
    uint8_t eeprom_hi, eeprom_lo;
    // The halfword poked at the CS4 address, which depends on the startup type.
    uint16_t cs4;
    // The word poked into kCfgReg.
    uint32_t cfg;
    // The id board_type_get is expected to store.
    uint32_t id;
    const char *logged;  // a line the source logs
};

// In mode 0 the EEPROM is read, and an empty (0,0) or erased (0xFF,0xFF) EEPROM falls back to CS4.
// Mode 1 reads CS4. Mode 2 keeps bits 10-0 of the configuration word, so 0xFFF gives 0x7FF and
// 0xFFFFF54B gives 0x54B. Mode 3 stores 0. 0x66/0x66 in the EEPROM and 0x6666 in CS4 both come out
// as 0xFBF.
const IdCase kIdCases[] = {
    {"eeprom, startup 1", true, 1, 0, 0x05, 0x4B, 0x1111, 0, 0x54B,
     "get board_type from eeprom(phy_bd_type reg), the value is 0x54b!"},
    {"eeprom alias, other startup", false, 0, 0, 0x66, 0x66, 0x1111, 0, 0xFBF,
     "get board_type from eeprom(phy_bd_type reg), the value is 0xfbf!"},
    {"empty eeprom falls back to cs4", true, 1, 0, 0x00, 0x00, 0x0713, 0, 0x713,
     "get board_type from CS4, the value is 0x713!"},
    {"erased eeprom, cs4 alias", true, 2, 0, 0xFF, 0xFF, 0x6666, 0, 0xFBF,
     "get board_type from CS4, the value is 0xfbf!"},
    {"cs4 mode alias", true, 1, 1, 0, 0, 0x6666, 0, 0xFBF, "get board type for boardmode 1:0xfbf"},
    {"cs4 mode", false, 0, 1, 0, 0, 0x1234, 0, 0x1234, "get board type from cs4, value is 0x1234!"},
    {"board configuration register", true, 1, 2, 0, 0, 0, 0x00000FFF, 0x7FF, "boardcfg, case !"},
    {"board configuration keeps bits 10-0", true, 1, 2, 0, 0, 0, 0xFFFFF54B, 0x54B, "boardcfg, case !"},
    {"no source", true, 1, 3, 0x05, 0x4B, 0x1234, 0x54B, 0, ""},
};

TEST_F(MorvatBoardId, IdByBoardModeAndFallback)
{
    for (const IdCase &c : kIdCases) {
        SCOPED_TRACE(c.what);
        // Each row starts from a reset, so it sets its own startup node and registers.
        kapi_reset();
        if (c.dt_startup)
            set_startup(c.startup);
        // Only a startup node with type 1 selects 0xEE000000/0xEE800000. Having no node, as in
        // "eeprom alias, other startup", or type 2 selects 0x218000000/0x220000000.
        const bool map1 = c.dt_startup && c.startup == 1;
        const uint64_t eeprom = map1 ? 0xEE000000 : 0x218000000;
        const uint64_t cs4 = map1 ? 0xEE800000 : 0x220000000;
        set_mode(c.mode);
        // Every source is poked in every row, so a row also proves that the sources of the other
        // modes are ignored.
        set_eeprom(eeprom, c.eeprom_hi, c.eeprom_lo);
        kapi_phys_poke(cs4, 2, c.cs4);
        kapi_phys_poke(kCfgReg, 4, c.cfg);

        // 0xDEAD shows whether board_type_get stored anything.
        uint32_t id = 0xDEAD;
        EXPECT_EQ(board_type_get(&id), 0);
        EXPECT_EQ(id, c.id);
        // The "no source" row logs "", which find matches at position 0, so that row does not
        // check the log.
        EXPECT_NE(log_all().find(c.logged), std::string::npos) << log_all();
        // Identity reads map a register, read it and unmap it each time, so no mapping may survive
        // the call.
        EXPECT_EQ(kapi_mappings_live(), 0u) << "a one-shot mapping was left";
        for (const kapi_access &a : accesses())
            EXPECT_EQ(a.locked, 0) << "identity reads do not take g_reg_lock";
    }
}

TEST_F(MorvatBoardId, FailuresOfTheSources)
{
    // the board mode register cannot be mapped: no id
    kapi_ioremap_fail_at(kModeReg);
    // On failure id must keep this sentinel.
    uint32_t id = 0xDEAD;
    EXPECT_EQ(board_type_get(&id), -1);
    EXPECT_EQ(log_all(), "bsp_err: board_reg=> get board mode failed !\r\n");
    EXPECT_EQ(id, 0xDEADu);

    // mode 0 with the EEPROM unmappable fails
    kapi_reset();
    set_mode(0);
    // With no startup node, mode 0 reads the EEPROM at the upper address, so failing that address
    // fails the whole read.
    kapi_ioremap_fail_at(0x218000000);
    EXPECT_EQ(board_type_get(&id), -1);
    EXPECT_NE(log_all().find("bd_type_vir_addr is null!\n"
                             "bsp_err: board_reg=> get board type hw id for boardmode 0 failed!\r\n"),
              std::string::npos) << log_all();

    // mode 0, empty EEPROM, CS4 unmappable
    kapi_reset();
    set_mode(0);
    // After the reset the EEPROM reads empty, which sends mode 0 to CS4. Failing CS4 then fails
    // the read.
    kapi_ioremap_fail_at(0x220000000);
    EXPECT_EQ(board_type_get(&id), -1);
    EXPECT_NE(log_all().find("board_type_addr is null!"), std::string::npos);

    // modes 1 and 2 store 0 with success when their register is unmappable
    for (uint32_t mode : {1u, 2u}) {
        kapi_reset();
        set_mode(mode);
        // Both the CS4 and the configuration register are failed, so each mode finds its own
        // source unmappable.
        kapi_ioremap_fail_at(0x220000000);
        kapi_ioremap_fail_at(kCfgReg);
        id = 0xDEAD;
        EXPECT_EQ(board_type_get(&id), 0);
        EXPECT_EQ(id, 0u);
        EXPECT_NE(log_all().find("ioremap_nocache for board type failed !"), std::string::npos);
        EXPECT_EQ(kapi_mappings_live(), 0u);
    }
    // Null out pointers give -1.
    EXPECT_EQ(get_board_mode(nullptr), -1);
    EXPECT_EQ(get_board_startup_type(nullptr), -1);
}

TEST_F(MorvatBoardId, TableAndItsQueries)
{
    std::set<uint32_t> ids;
    int ta = 0, tb = 0, neither = 0;
    // 20 + 73 + 7 is 100 rows, and the set also holds 100 ids, so no hw_id appears twice.
    for (const board_tbl_entry &row : g_board_tbl) {
        ids.insert(row.hw_id);
        EXPECT_FALSE(row.is_ta_lpu && row.is_tb) << std::hex << row.hw_id;
        ta += row.is_ta_lpu;
        tb += row.is_tb;
        neither += !row.is_ta_lpu && !row.is_tb;
        // Each name must be NUL-terminated inside its array.
        EXPECT_NE(std::memchr(row.name, '\0', sizeof(row.name)), nullptr);
    }
    EXPECT_EQ(ids.size(), 100u);
    EXPECT_EQ(ta, 20);
    EXPECT_EQ(tb, 73);
    EXPECT_EQ(neither, 7);

    char name[64], unknown[64];
    // The name produced for 0x5F3 is the reference that an id with no table row must reproduce.
    g_board_type_hw_id = 0x5F3;
    bsp_get_board_type_name(unknown, sizeof(unknown));
    g_board_type_hw_id = 0xABC;  // no row
    bsp_get_board_type_name(name, sizeof(name));
    EXPECT_STREQ(name, unknown);
    // An id with no row reports neither flag, and bsp_get_board_type still returns the raw id.
    EXPECT_EQ(bsp_get_board_type_is_ta_lpu(), 0u);
    EXPECT_EQ(bsp_get_board_type_is_tb(), 0u);
    EXPECT_EQ(bsp_get_board_type(), 0xABCu);

    g_board_type_hw_id = 0xFBF;
    EXPECT_EQ(bsp_get_board_type_is_ta_lpu(), 1u);
    EXPECT_EQ(bsp_get_board_type_is_tb_sfu(), 0u);
    // Neither id may count as a TA or TB LPU board; OR-ing the two flags checks both at once.
    for (uint32_t id : {0x54Bu, 0x713u}) {
        g_board_type_hw_id = id;
        EXPECT_EQ(bsp_get_board_type_is_ta_lpu() | bsp_get_board_type_is_tb_lpu(), 0u);
    }

    kapi_log_clear();
    // A null buffer only logs; the size is not used.
    bsp_get_board_type_name(nullptr, 10);
    EXPECT_EQ(log_all(), "bsp_err: board_reg=> get board type name failed for input para is null!\r\n");
    kapi_log_clear();
    // A 2-byte buffer is still written with a terminated string, here cut down to empty.
    char tiny[2] = {'x', 'x'};
    bsp_get_board_type_name(tiny, sizeof(tiny));
    EXPECT_NE(log_all().find("bsp get board type:"), std::string::npos);
    EXPECT_EQ(tiny[0], '\0');
}

TEST_F(MorvatBoardId, StatusReaders)
{
    // The reads below show what each reader makes of these words: boot media gives 2, and the r8w6
    // and t5q halfwords give 0x10 and 0.
    kapi_phys_poke(0xF601E088, 4, 0xFFFFFFF6);
    kapi_phys_poke(0x220000000, 4, 0xFFFFFF28);  // bits 5-3: 0b101
    kapi_phys_poke(0x21000013C, 2, 0xFFFF);
    kapi_phys_poke(0x23000000A, 2, 0xFFFD);
    uint32_t v = 0;
    uint16_t bit = 0;
    EXPECT_EQ(get_boot_media_type(&v), 0);
    EXPECT_EQ(v, 2u);
    // Only the boot media reader takes g_reg_lock; the identity reads above never do.
    EXPECT_EQ(accesses().back().locked, 1) << "boot media goes through bsp_reg32_read";
    EXPECT_EQ(get_bkp_type(&v), 0);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(is_r8w6_support_uhpc(&bit), 0);
    EXPECT_EQ(bit, 0x10);
    EXPECT_EQ(is_t5q_support_uhpc(&bit), 0);
    EXPECT_EQ(bit, 0);
    EXPECT_EQ(kapi_mappings_live(), 0u);

    // A null out pointer gives -4 from each of the four readers.
    EXPECT_EQ(get_boot_media_type(nullptr), -4);
    EXPECT_EQ(get_bkp_type(nullptr), -4);
    EXPECT_EQ(is_r8w6_support_uhpc(nullptr), -4);
    EXPECT_EQ(is_t5q_support_uhpc(nullptr), -4);

    kapi_log_clear();
    // All four registers are made unmappable, so each reader fails with -19.
    for (uint64_t a : {0xF601E088ull, 0x220000000ull, 0x21000013Cull, 0x23000000Aull})
        kapi_ioremap_fail_at(a);
    // v starts at 0x17 and ends at 3, so the boot media reader stores its masked word even when
    // the read fails.
    v = 0x17;
    EXPECT_EQ(get_boot_media_type(&v), -19);
    EXPECT_EQ(v, 3u) << "the stored word is still masked";
    EXPECT_EQ(get_bkp_type(&v), -19);
    EXPECT_EQ(is_r8w6_support_uhpc(&bit), -19);
    EXPECT_EQ(is_t5q_support_uhpc(&bit), -19);
    const std::string log = log_all();
    EXPECT_NE(log.find("bsp_err: board_reg=>  bsp reg get boot media fail\n"), std::string::npos);
    EXPECT_NE(log.find("bsp_err: board_reg=> ioremap cs4 addr fail\n"), std::string::npos);
    EXPECT_NE(log.find("bsp_err: board_reg=> ioremap uhpc status addr fail\n"), std::string::npos);
}

TEST_F(MorvatBoardId, MpuActiveStatusFromTheFpga)
{
    // With no FPGA window registered, the status is -1.
    EXPECT_EQ(bsp_get_mpu_active_status(), -1) << "no FPGA list";
    add_window(g_fpga_info_list, kFpgaBase);
    // The status comes from the halfword at FPGA base + 0x7E. 0x0040 and 0xFFFB give 1; both have
    // bit 6 set and bit 2 clear. Each of the other three values lacks one of these.
    for (auto [reg, status] : {std::pair{0x0040, 1}, {0x0044, 0}, {0x0000, 0}, {0xFFFB, 1}, {0xFFBB, 0}}) {
        kapi_phys_poke(kFpgaBase + 0x7E, 2, reg);
        EXPECT_EQ(bsp_get_mpu_active_status(), status) << std::hex << reg;
    }
}

TEST_F(MorvatBoardId, MemorySizes)
{
    // Codes 2 and 3 both mean 4096 MB.
    const uint32_t ddr[] = {1024, 2048, 4096, 4096, 8192, 16384, 32768};
    for (uint32_t code = 0; code < 7; ++code) {
        // The code sits in bits 27-25. All 25 lower bits are set, so only the code can select the
        // size.
        kapi_phys_poke(kCfgReg, 4, code << 25 | 0x01FFFFFF);
        uint32_t mb = 0;
        EXPECT_EQ(bsp_get_ddr_size(&mb), 0);
        EXPECT_EQ(mb, ddr[code]) << code;
    }
    kapi_log_clear();
    // Code 7 is not in the table: -1 is returned, the 4096 MB default is still stored, and the
    // default is logged.
    kapi_phys_poke(kCfgReg, 4, 7u << 25);
    uint32_t mb = 0;
    EXPECT_EQ(bsp_get_ddr_size(&mb), -1);
    EXPECT_EQ(mb, 4096u);
    EXPECT_EQ(log_all(), "bsp_err: drv_bsp_util=> ddr_size_cfg = 0x7, unrecognized, set default: 4G \r\n");

    struct {
        uint32_t cfg, size;
    } nand[] = {{0x60000000, 1536}, {0x30000000, 0}, {0xF0000000, 3 * 512 * 4}, {0x40000000, 512}};
    for (auto n : nand) {
        kapi_phys_poke(kCfgReg, 4, n.cfg);
        // The size starts at 1, so the stored 0 for 0x30000000 is seen to be written.
        uint32_t size = 1;
        EXPECT_EQ(bsp_get_nandflash_size(&size), 0);
        EXPECT_EQ(size, n.size) << std::hex << n.cfg;
    }
    uint32_t nor = 0;
    // The NOR size does not depend on the configuration word.
    EXPECT_EQ(bsp_get_norflash_size(&nor), 0);
    EXPECT_EQ(nor, 64u);

    kapi_log_clear();
    // A null pointer gives -15 and one log line from each reader.
    EXPECT_EQ(bsp_get_ddr_size(nullptr), -15);
    EXPECT_EQ(bsp_get_nandflash_size(nullptr), -15);
    EXPECT_EQ(bsp_get_norflash_size(nullptr), -15);
    EXPECT_EQ(log_all(),
              "bsp_err: drv_bsp_util=> input param error! \r\n"
              "bsp_err: drv_bsp_util=> input param error! \r\n"
              "bsp_err: drv_bsp_util=> input param error! \r\n");

    kapi_log_clear();
    kapi_ioremap_fail_at(kCfgReg);
    // 0xffffffed in the log is -19 as a 32-bit value. mb keeps its 7 because nothing is stored
    // when the read fails.
    mb = 7;
    EXPECT_EQ(bsp_get_ddr_size(&mb), -19);
    EXPECT_EQ(mb, 7u);
    EXPECT_NE(log_all().find("bsp_err: drv_bsp_util=> bsp_reg32_read BOARD_CFG_ADDR fail, iRet = 0xffffffed\r\n"),
              std::string::npos) << log_all();
}

}  // namespace
}  // namespace morvat_test
