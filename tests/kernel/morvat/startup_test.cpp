// Module start-up from the device tree, its failures part-way, the I2C
// address encoding, and an exit that leaves nothing behind after a full or
// a partial start.
#include "morvat_fixture.h"

namespace morvat_test {
namespace {

constexpr uint64_t kFlashBase = 0x100000000;

// Writes a node's reg_info as four 32-bit cells, with the high word first for both base and size,
// and then its width; the module reads these back into a list entry's base, size and width.
void set_resource(const std::string &node, uint64_t base, uint64_t size, uint32_t width)
{
    // The casts truncate, so base >> 32 yields the high cell and the plain cast the low one;
    // kFlashBase + 0x1000000 becomes {0x1, 0x01000000} and a size of 0x1000000 becomes {0,
    // 0x1000000}.
    const uint32_t reg[4] = {static_cast<uint32_t>(base >> 32), static_cast<uint32_t>(base),
                             static_cast<uint32_t>(size >> 32), static_cast<uint32_t>(size)};
    kapi_dt_set(node.c_str(), "reg_info", reg, 4);
    kapi_dt_set_u32(node.c_str(), "width", width);
}

// Each case builds a device tree and physical memory through the kapi fakes, runs one start-up
// step and checks what it registered, mapped and hooked.
class MorvatStartup : public MorvatTest {
protected:
    // A board: board id from the configuration register, `cpld` CPLD and
    // `fpga` FPGA windows, `flash` flash areas, two I2C channels.
    static void board(uint32_t cpld = 2, uint32_t fpga = 1, uint32_t flash = 2)
    {
        // Places the value 2 at bit 5 of the word at this address, and the next line places 0x54B
        // in the word just before it; FullStartAndExit expects exactly 0x54B in
        // g_board_type_hw_id, while NoFpgaNodeAtAll writes 3 at bit 5 and needs no id word.
        kapi_phys_poke(0xF601E094, 4, 2u << 5);
        kapi_phys_poke(0xF601E090, 4, 0x54B);
        kapi_dt_set_u32("board_startup_type", "type", 1);
        kapi_dt_set_u32("board_cpld", "num", cpld);
        // CPLD windows lie 0x100000 apart with width 8, so window 1 starts at kCpldBase +
        // 0x100000, which FullStartAndExit checks; FPGA windows use the same spacing with width
        // 16.
        for (uint32_t i = 0; i < cpld; ++i)
            set_resource("cpld_resource" + std::to_string(i), kCpldBase + i * 0x100000, kWindowSize, 8);
        kapi_dt_set_u32("board_fpga", "num", fpga);
        for (uint32_t i = 0; i < fpga; ++i)
            set_resource("fpga_resource" + std::to_string(i), kFpgaBase + i * 0x100000, kWindowSize, 16);
        kapi_dt_set_u32("board_flash", "num", flash);
        // Flash areas are 16 MiB apart and numbered mtd 10, 11 and so on, so entry 1 has base
        // kFlashBase + 0x1000000 and mtd_num 11.
        for (uint32_t i = 0; i < flash; ++i) {
            const std::string node = "flash_resource" + std::to_string(i);
            set_resource(node, kFlashBase + i * 0x1000000, 0x1000000, 16);
            kapi_dt_set_u32(node.c_str(), "mtd_num", 10 + i);
        }
        // The num value sets how many channels get configured: two here, four in tables(), one in
        // MissingTableIsSkipped. Only table 1 is filled, and a missing table is just logged and
        // skipped.
        kapi_dt_set_u32("i2c_dev_seek", "num", 2);
        kapi_dt_set_u32("i2c_dev_seek1", "dev_num", 2);
        kapi_dt_set_u32("i2c_dev_seek1", "dev_id0", 0x50);
        kapi_dt_set_u32("i2c_dev_seek1", "dev_id1", 0x51);
    }

    // Scans the whole entry array, not only the first count entries, so a mapping left beyond
    // count would still be counted.
    static size_t mapped(const board_logic_list &list)
    {
        size_t n = 0;
        for (const auto &e : list.entry)
            n += e.mapped != nullptr;
        return n;
    }

    // Substring search over the whole captured log, so a message can be matched without knowing
    // its neighbours.
    static bool logged(const std::string &text) { return log_all().find(text) != std::string::npos; }

    // After exit nothing of the module is left registered, mapped or hooked.
    static void expect_nothing_left()
    {
        // Both character devices must be fully gone: major 0, no class and no device.
        for (const char *name : {"morvat", "board_reg"}) {
            EXPECT_EQ(kapi_chrdev_major(name), 0u) << name;
            EXPECT_FALSE(kapi_class_live(name)) << name;
            EXPECT_FALSE(kapi_device_live(name)) << name;
        }
        EXPECT_FALSE(kapi_proc_live("bsp"));
        // Checks the module's own root pointer as well as the fake's record, so a pointer left set
        // after removal would fail here.
        EXPECT_EQ(bsp_proc_root, nullptr);
        EXPECT_EQ(kapi_mappings_live(), 0u);
        EXPECT_EQ(kapi_seek_hook(), nullptr);
    }
};

TEST_F(MorvatStartup, FullStartAndExit)
{
    board();
    EXPECT_EQ(morvat_init(), 0);
    for (const char *name : {"morvat", "board_reg"}) {
        EXPECT_NE(kapi_chrdev_major(name), 0u) << name;
        EXPECT_TRUE(kapi_class_live(name)) << name;
        EXPECT_TRUE(kapi_device_live(name)) << name;
    }
    EXPECT_EQ(g_board_type_hw_id, 0x54Bu);
    EXPECT_TRUE(logged("bsp_info: board_reg,level 0 => board type:0x54b \r\n"));
    EXPECT_EQ(g_cpld_info_list.count, 2);
    EXPECT_EQ(g_cpld_info_list.entry[1].base, kCpldBase + 0x100000);
    EXPECT_EQ(g_cpld_info_list.entry[1].size, kWindowSize);
    EXPECT_EQ(g_cpld_info_list.entry[1].width, 8);
    EXPECT_EQ(mapped(g_cpld_info_list), 2u);
    EXPECT_EQ(mapped(g_fpga_info_list), 1u);
    EXPECT_EQ(g_flash_info_list.count, 2);
    EXPECT_EQ(g_flash_info_list.entry[1].base, kFlashBase + 0x1000000);
    EXPECT_EQ(g_flash_info_list.entry[1].mtd_num, 11);
    EXPECT_TRUE(kapi_proc_live("bsp"));
    EXPECT_NE(bsp_proc_root, nullptr);
    // The hook handed to the I2C layer must be the module's own i2c_dev_seek.
    EXPECT_EQ(kapi_seek_hook(), reinterpret_cast<kapi_seek_fn>(&i2c_dev_seek));

    // one configuration a channel: channel, 0, 100, 50, 50
    std::vector<kapi_call> configs;
    // Keeps only nb_iof_i2c_config calls, in call order, so configs[ch] is the call for channel
    // ch; args[0] is not checked.
    for (const kapi_call &c : calls())
        if (std::string(c.name) == "nb_iof_i2c_config")
            configs.push_back(c);
    ASSERT_EQ(configs.size(), 2u);
    for (uint32_t ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(configs[ch].args[1], ch);
        EXPECT_EQ(configs[ch].args[2], 0u);
        EXPECT_EQ(configs[ch].args[3], 100u);
        EXPECT_EQ(configs[ch].args[4], 50u);
        EXPECT_EQ(configs[ch].args[5], 50u);
    }

    // the windows work
    uint16_t v = 0;
    // Writes 0x4321 at offset 4 of CPLD window 1 straight into physical memory. Reading it back
    // through bsp_reg16_read(0, 1, 4, ...) shows that chip 1 maps kCpldBase + 0x100000.
    kapi_phys_poke(kCpldBase + 0x100000 + 4, 2, 0x4321);
    EXPECT_EQ(bsp_reg16_read(0, 1, 4, &v), 0);
    EXPECT_EQ(v, 0x4321);

    // Clearing the log first means the exit message check sees only what exit printed.
    kapi_log_clear();
    morvat_exit();
    expect_nothing_left();
    EXPECT_TRUE(logged("bsp_logic_exit come in\n"));
    // The same read now fails with -15, so exit dropped the list's own mappings as well as the
    // fake's records.
    EXPECT_EQ(bsp_reg16_read(0, 1, 4, &v), -15) << "windows unmapped at exit";
}

// No board_fpga node is given at all, yet bsp_reg_init still returns 0 with an empty FPGA list and
// creates /proc/bsp.
TEST_F(MorvatStartup, NoFpgaNodeAtAll)
{
    // board mode 3: id 0, no id register needed
    kapi_phys_poke(0xF601E094, 4, 3u << 5);
    kapi_dt_set_u32("board_cpld", "num", 1);
    set_resource("cpld_resource0", kCpldBase, kWindowSize, 8);
    kapi_dt_set_u32("board_flash", "num", 0);
    EXPECT_EQ(bsp_reg_init(), 0);
    EXPECT_EQ(g_fpga_info_list.count, 0);
    EXPECT_EQ(mapped(g_cpld_info_list), 1u);
    EXPECT_TRUE(kapi_proc_live("bsp"));
    morvat_exit();
    expect_nothing_left();
}

// A missing board_cpld node is logged as an error, but FPGA and flash still load and bsp_reg_init
// returns 0.
TEST_F(MorvatStartup, NoCpldNodeStillLoadsTheRest)
{
    kapi_phys_poke(0xF601E094, 4, 3u << 5);
    kapi_dt_set_u32("board_fpga", "num", 1);
    set_resource("fpga_resource0", kFpgaBase, kWindowSize, 16);
    kapi_dt_set_u32("board_flash", "num", 1);
    set_resource("flash_resource0", kFlashBase, 0x1000, 8);
    kapi_dt_set_u32("flash_resource0", "mtd_num", 3);
    EXPECT_EQ(bsp_reg_init(), 0);
    EXPECT_TRUE(logged("bsp_err: board_reg=> dts_read_u32 board_cpld num failed\n"));
    EXPECT_EQ(g_cpld_info_list.count, 0);
    EXPECT_EQ(mapped(g_fpga_info_list), 1u);
    EXPECT_EQ(g_flash_info_list.count, 1);
    EXPECT_TRUE(kapi_proc_live("bsp"));
    // Only bsp_reg_exit is called, because morvat_init never ran; every mapping must still be
    // released.
    bsp_reg_exit();
    EXPECT_EQ(kapi_mappings_live(), 0u);
}

TEST_F(MorvatStartup, CountsAboveCapacityAreRefused)
{
    // an oversized CPLD or FPGA list is left empty and the load goes on; a
    // failed flash list fails the step before /proc/bsp
    struct Row {
        const char *node;
        uint32_t num;
        int result;
    } rows[] = {{"board_flash", 5, -1}, {"board_cpld", 7, 0}, {"board_fpga", 7, 0}};
    // Each row calls SetUp() again so globals and fakes do not carry over from the row before.
    // board() then gives a valid tree, and one count is raised past capacity.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.node);
        SetUp();
        board();
        kapi_dt_set_u32(row.node, "num", row.num);
        EXPECT_EQ(bsp_reg_init(), row.result);
        EXPECT_TRUE(logged(std::string(row.node) + " num " + std::to_string(row.num) + " is above"))
            << log_all();
        // The combined failure message appears only for the flash row, whose expected result is
        // -1.
        EXPECT_EQ(logged("logic reg or flash init failed, ret=-1!\r\n"), row.result != 0);
        EXPECT_EQ(kapi_proc_live("bsp"), row.result == 0);
        // For the flash row this picks g_fpga_info_list, but the else branch reads only the flash
        // list.
        const board_logic_list &list = row.node == std::string("board_cpld") ? g_cpld_info_list
                                                                            : g_fpga_info_list;
        if (row.result == 0) {
            EXPECT_EQ(list.count, 0);
            EXPECT_EQ(mapped(list), 0u);
        } else {
            EXPECT_EQ(g_flash_info_list.count, 0);
        }
        bsp_reg_exit();
        EXPECT_EQ(kapi_mappings_live(), 0u);
    }
}

TEST_F(MorvatStartup, MissingPropertiesPartWay)
{
    struct Row {
        const char *node, *prop, *message;
    } rows[] = {
        {"cpld_resource1", "width", "bsp_err: board_reg=> dts_read_u32 cpld_resource1 width failed\n"},
        {"cpld_resource1", "reg_info", "bsp_err: board_reg=> dts_read_u32_array cpld_resource1 reg_info failed\n"},
        {"fpga_resource0", "reg_info", "bsp_err: board_reg=> dts_read_u32_array fpga_resource0 reg_info failed\n"},
        {"flash_resource1", "mtd_num", "bsp_err: board_reg=> dts_read_u32 flash_resource1 mtd_num failed\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.message);
        SetUp();
        board();
        // rebuild the tree without the one property
        const uint32_t bogus = 0;
        // With a cell count of 0 the read of that property fails, as the expected messages show;
        // bogus only gives the call a valid pointer.
        kapi_dt_set(row.node, row.prop, &bogus, 0);
        // The return value is not checked here; the rows check which lists were loaded and mapped.
        bsp_reg_init();
        EXPECT_TRUE(logged(row.message)) << log_all();
        const std::string node(row.node);
        // rfind(prefix, 0) == 0 is a starts-with test on the node name.
        if (node.rfind("cpld", 0) == 0) {
            // A failure on CPLD entry 1 keeps count 2 but maps neither entry, so even chip 0 reads
            // back -15; the FPGA list and /proc/bsp still come up.
            EXPECT_EQ(g_cpld_info_list.count, 2) << "the count stays";
            EXPECT_EQ(mapped(g_cpld_info_list), 0u) << "a list that failed to load is not mapped";
            EXPECT_EQ(mapped(g_fpga_info_list), 1u);
            uint8_t v = 0;
            EXPECT_EQ(bsp_reg8_read(0, 0, 0, &v), -15);
            EXPECT_TRUE(kapi_proc_live("bsp"));
        } else if (node.rfind("fpga", 0) == 0) {
            EXPECT_EQ(mapped(g_fpga_info_list), 0u);
            EXPECT_EQ(mapped(g_cpld_info_list), 2u);
        } else {
            // A flash failure at entry 1 leaves that entry's later fields zero and stops before
            // /proc/bsp is made.
            EXPECT_EQ(g_flash_info_list.count, 2);
            EXPECT_EQ(g_flash_info_list.entry[1].mtd_num, 0) << "later entries stay zero";
            EXPECT_FALSE(kapi_proc_live("bsp"));
        }
        bsp_reg_exit();
        EXPECT_EQ(kapi_mappings_live(), 0u);
    }
}

TEST_F(MorvatStartup, MappingFailureHalfWayUnmapsWhatWasMapped)
{
    // Three CPLD windows and two FPGA windows; mapping the third CPLD window at kCpldBase +
    // 0x200000 is made to fail.
    board(3, 2, 1);
    kapi_ioremap_fail_at(kCpldBase + 0x200000);
    // morvat_init still returns 0, though the register step failed.
    EXPECT_EQ(morvat_init(), 0);
    EXPECT_TRUE(logged("bsp_err: board_reg=> ioremap chip 2 epld failed!\r\n"));
    EXPECT_TRUE(logged("bsp_err: board_reg=> init cpld failed!\r\n"));
    EXPECT_TRUE(logged("logic reg or flash init failed, ret=-1!"));
    // The two CPLD windows mapped before the failure are unmapped again, and FPGA mapping never
    // starts, so no mapping stays live.
    EXPECT_EQ(mapped(g_cpld_info_list), 0u);
    EXPECT_EQ(mapped(g_fpga_info_list), 0u) << "the FPGA list is not reached";
    EXPECT_EQ(kapi_mappings_live(), 0u);
    EXPECT_FALSE(kapi_proc_live("bsp"));
    morvat_exit();
    expect_nothing_left();

    // Second round: the second FPGA window fails. The CPLD list stays mapped and the FPGA list is
    // unmapped as a whole.
    SetUp();
    board(1, 2, 1);
    kapi_ioremap_fail_at(kFpgaBase + 0x100000);
    bsp_reg_init();
    EXPECT_TRUE(logged("bsp_err: board_reg=> ioremap chip 1 fpga failed!\r\n"));
    EXPECT_TRUE(logged("bsp_err: board_reg=> init fpga failed!\r\n"));
    EXPECT_EQ(mapped(g_fpga_info_list), 0u);
    EXPECT_EQ(mapped(g_cpld_info_list), 1u);
    bsp_reg_exit();
    EXPECT_EQ(kapi_mappings_live(), 0u);
}

TEST_F(MorvatStartup, BoardIdFailureLoadsNoList)
{
    board();
    // Mapping the board-id word fails, so bsp_reg_init returns -1 before any list is read, while
    // the board_reg device stays until exit.
    kapi_ioremap_fail_at(0xF601E094);
    EXPECT_EQ(bsp_reg_init(), -1);
    EXPECT_TRUE(logged("bsp_err: board_reg=> get board type err\n"
                       "bsp_err: board_reg=> board type init failed, ret=-1!\r\n"));
    EXPECT_TRUE(kapi_device_live("board_reg")) << "the device stays";
    EXPECT_EQ(g_board_type_hw_id, 0u);
    EXPECT_EQ(g_cpld_info_list.count, 0);
    EXPECT_EQ(kapi_mappings_live(), 0u);
    EXPECT_FALSE(kapi_proc_live("bsp"));
    morvat_exit();
    expect_nothing_left();
}

TEST_F(MorvatStartup, RegistrationFailures)
{
    struct Row {
        const char *op;
        bool board_reg;  // fail the board_reg device instead of morvat's
        const char *message;
    } rows[] = {
        {"register_chrdev", false, "bsp_err: drv_varda=> morvat register_chrdev error:-16\n"},
        {"class_create", false, "bsp_err: drv_varda=> morvat class_create error\n"},
        {"device_create", false, "bsp_err: drv_varda=> morvat device_create error\n"},
        {"register_chrdev", true, "bsp_err: board_reg=> bsp_logic register_chrdev error:-16\n"},
        {"class_create", true, "bsp_err: board_reg=> bsp_logic class_create error\n"},
        {"device_create", true, "bsp_err: board_reg=> bsp_logic device_create error\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.message);
        SetUp();
        board();
        const char *failed = row.board_reg ? "board_reg" : "morvat";
        const char *other = row.board_reg ? "morvat" : "board_reg";
        // For board_reg rows, device_init brings morvat up first. The failed board_reg
        // registration makes bsp_reg_init return -1 before any list loads.
        if (row.board_reg) {
            ASSERT_EQ(device_init(), 0);
            kapi_fail_next(row.op);
            EXPECT_EQ(bsp_reg_init(), -1);
            EXPECT_EQ(g_cpld_info_list.count, 0) << "no board_reg device, no lists";
        } else {
            // For morvat rows, the failed registration does not stop morvat_init, which returns 0
            // and still creates /proc/bsp.
            kapi_fail_next(row.op);
            EXPECT_EQ(morvat_init(), 0);
            EXPECT_TRUE(kapi_proc_live("bsp")) << "the other steps still run";
        }
        EXPECT_TRUE(logged(row.message)) << log_all();
        // The failed device leaves nothing behind, while the other device stays live.
        EXPECT_EQ(kapi_chrdev_major(failed), 0u);
        EXPECT_FALSE(kapi_class_live(failed));
        EXPECT_FALSE(kapi_device_live(failed));
        EXPECT_TRUE(kapi_device_live(other));
        morvat_exit();
        expect_nothing_left();
        // The kapi fakes must record no misuse across init and exit.
        EXPECT_EQ(kapi_violations(), 0u) << kapi_last_violation();
    }
}

TEST_F(MorvatStartup, ProcDirectoryFailure)
{
    board();
    kapi_fail_next("proc_mkdir");
    EXPECT_EQ(bsp_reg_init(), -1);
    EXPECT_TRUE(logged("proc_mkdir bsp failed\n"));
    EXPECT_EQ(bsp_proc_root, nullptr);
    morvat_exit();
    expect_nothing_left();
}

TEST_F(MorvatStartup, ExitAfterNothingStarted)
{
    // Both register_chrdev calls fail, so neither device exists. With an empty tree the I2C step
    // fails too and logs -1 as 0xffffffff.
    kapi_fail_next("register_chrdev");
    kapi_fail_next("register_chrdev");
    EXPECT_EQ(morvat_init(), 0);  // empty tree, no devices
    EXPECT_TRUE(logged("init_i2c_seek_dts_info failed! ret=0xffffffff\n"));
    morvat_exit();
    expect_nothing_left();
    // The seek-register call never happens, so exit has no hook to withdraw.
    EXPECT_EQ(kapi_calls_of("nb_iof_i2c_register_seek_func"), 0u);
}

class MorvatI2cSeek : public MorvatStartup {
protected:
    static void tables()
    {
        // Four tables: 0x70 is in tables 1 and 2, and the Encoding rows show that table k gives a
        // k-byte offset.
        kapi_dt_set_u32("i2c_dev_seek", "num", 4);
        // The second slot of tables 3 and 4 is never written, because their counts are 1.
        const uint32_t ids[4][2] = {{0x50, 0x70}, {0x70, 0x71}, {0x60, 0}, {0x68, 0}};
        const uint32_t counts[4] = {2, 2, 1, 1};
        for (int k = 1; k <= 4; ++k) {
            const std::string node = "i2c_dev_seek" + std::to_string(k);
            kapi_dt_set_u32(node.c_str(), "dev_num", counts[k - 1]);
            for (uint32_t j = 0; j < counts[k - 1]; ++j)
                kapi_dt_set_u32(node.c_str(), ("dev_id" + std::to_string(j)).c_str(), ids[k - 1][j]);
        }
    }
};

TEST_F(MorvatI2cSeek, Encoding)
{
    tables();
    ASSERT_EQ(i2c_init(), 0);
    struct Row {
        uint32_t dev, offset;
        std::vector<uint8_t> bytes;
    } rows[] = {
        {0x50, 0x00123456, {0x56}},
        {0x70, 0x00123456, {0x56}},  // in tables 1 and 2: one byte
        {0x71, 0x00123456, {0x34, 0x56}},
        {0x60, 0x00123456, {0x00, 0x12, 0x34}},
        {0x68, 0xA1B2C3D4, {0xA1, 0xB2, 0xC3, 0xD4}},
    };
    for (const Row &row : rows) {
        // 0xEE marks bytes the seek must leave untouched.
        uint8_t buf[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        // len starts at 99, so a seek that did not set it fails the size check.
        uint32_t len = 99;
        // The low k bytes of the offset come out most significant first: 0x60 in table 3 gives 00
        // 12 34. 0x70 gives one byte, so table 1 is chosen before table 2.
        EXPECT_EQ(i2c_dev_seek(3, row.dev, row.offset, buf, &len), 0);
        ASSERT_EQ(len, row.bytes.size()) << std::hex << row.dev;
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + len), row.bytes);
        // For lengths under 4, buf[len] must still be 0xEE; at length 4 no byte lies past the end,
        // so the last byte is checked again instead.
        EXPECT_EQ(buf[len == 4 ? 3 : len], len == 4 ? row.bytes[3] : 0xEE) << "nothing past the length";
    }
    uint8_t buf[4] = {};
    uint32_t len = 99;
    // An unknown address gives length 0 and still returns 0. buf[0] receives the low byte 0x56
    // anyway, so callers must go by len.
    EXPECT_EQ(i2c_dev_seek(0, 0x99, 0x00123456, buf, &len), 0);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(buf[0], 0x56);

    kapi_log_clear();
    // A null buffer or length pointer, or channel 4 with four tables, returns -15 and logs the
    // messages checked below.
    EXPECT_EQ(i2c_dev_seek(0, 0x50, 0, nullptr, &len), -15);
    EXPECT_EQ(i2c_dev_seek(0, 0x50, 0, buf, nullptr), -15);
    EXPECT_EQ(i2c_dev_seek(4, 0x50, 0, buf, &len), -15);
    EXPECT_EQ(log_all(), "bsp_err: drv_varda=> i2c dev seek input para is null!\n"
                         "bsp_err: drv_varda=> i2c dev seek input para is null!\n"
                         "bsp_err: drv_varda=> i2c dev seek input para ChNum=0x4 is wrong!\n");
}

TEST_F(MorvatI2cSeek, MissingTableIsSkipped)
{
    // num is 1 but tables 3 and 4 exist. Table 2's absence is logged only at info level, tables 3
    // and 4 still load, and one channel is configured.
    kapi_dt_set_u32("i2c_dev_seek", "num", 1);
    kapi_dt_set_u32("i2c_dev_seek1", "dev_num", 1);
    kapi_dt_set_u32("i2c_dev_seek1", "dev_id0", 0x50);
    kapi_dt_set_u32("i2c_dev_seek3", "dev_num", 1);
    kapi_dt_set_u32("i2c_dev_seek3", "dev_id0", 0x60);
    kapi_dt_set_u32("i2c_dev_seek4", "dev_num", 1);
    kapi_dt_set_u32("i2c_dev_seek4", "dev_id0", 0x68);
    EXPECT_EQ(i2c_init(), 0);
    EXPECT_EQ(log_all(), "bsp_info: drv_varda,level 0 => dts_read_u32 has no i2c_dev_seek2 dev_num \n");
    EXPECT_EQ(g_bsp_i2c_seek_len1.count, 1u);
    EXPECT_EQ(g_bsp_i2c_seek_len2.count, 0u);
    EXPECT_EQ(g_bsp_i2c_seek_len3.dev_id[0], 0x60u);
    EXPECT_EQ(g_bsp_i2c_seek_len4.dev_id[0], 0x68u);
    EXPECT_EQ(kapi_calls_of("nb_iof_i2c_config"), 1u);
}

TEST_F(MorvatI2cSeek, BadTablesRegisterNoHook)
{
    struct Row {
        const char *node, *prop;
        uint32_t value;
        bool remove;
        const char *message;
    } rows[] = {
        {"i2c_dev_seek", "num", 5, false, "bsp_err: drv_varda=> i2c_dev_seek num 5 is above 4\n"},
        {"i2c_dev_seek2", "dev_num", 17, false, "bsp_err: drv_varda=> i2c_dev_seek2 dev_num 17 is above 16\n"},
        {"i2c_dev_seek1", "dev_id1", 0, true, "bsp_err: drv_varda=> dts_read_u32 i2c_dev_seek1 dev_id1 failed\n"},
        {"i2c_dev_seek", "num", 0, true, "bsp_err: drv_varda=> dts_read_u32 i2c_dev_seek num failed\n"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.message);
        SetUp();
        tables();
        // Rows that remove a property pass 0 cells; the other rows overwrite it with one cell
        // holding value, crossing the limits of four tables and 16 ids per table.
        kapi_dt_set(row.node, row.prop, &row.value, row.remove ? 0 : 1);
        // Any of these failures returns -1 and leaves every table empty, g_max_i2c_num at 0, no
        // channel configured and no hook.
        EXPECT_EQ(i2c_init(), -1);
        EXPECT_TRUE(logged(row.message)) << log_all();
        EXPECT_TRUE(logged("init_i2c_seek_dts_info failed! ret=0xffffffff\n"));
        EXPECT_EQ(kapi_seek_hook(), nullptr);
        EXPECT_EQ(kapi_calls_of("nb_iof_i2c_config"), 0u);
        EXPECT_EQ(g_max_i2c_num, 0u);
        for (auto *t : {&g_bsp_i2c_seek_len1, &g_bsp_i2c_seek_len2, &g_bsp_i2c_seek_len3, &g_bsp_i2c_seek_len4})
            EXPECT_EQ(t->count, 0u);
    }
}

TEST_F(MorvatI2cSeek, ChannelConfigFailureGoesOn)
{
    tables();
    // Every channel configuration returns -5. All four channels are still tried, -5 is logged as
    // 0xfffffffb, and init returns 0 with the hook registered.
    kapi_fake_result("nb_iof_i2c_config", -5);
    EXPECT_EQ(i2c_init(), 0);
    EXPECT_EQ(kapi_calls_of("nb_iof_i2c_config"), 4u);
    EXPECT_TRUE(logged("bsp_err: drv_varda=> bsp i2c config channel 3 failed! ret=0xfffffffb\n"));
    EXPECT_NE(kapi_seek_hook(), nullptr);
    i2c_exit();
    EXPECT_EQ(kapi_seek_hook(), nullptr) << "the hook is withdrawn at exit";
}

}  // namespace
}  // namespace morvat_test
