// The clock driver's module load and exit: reset mode, early stop, the
// pre-adaptation's verdict, the retried bus init, the chip window, the
// start of the DSP application, and failures at each registration step.
#include "driver_fixture.h"
#include "param_file_builder.h"

#include <unistd.h>

#include <algorithm>
#include <functional>

extern "C" {
#include "clk_chip_init.h"
#include "clk_dco.h"
#include "clk_dev.h"
#include "clk_preadp.h"
#include "clk_yzo.h"
}

namespace ticora_test {
namespace {

constexpr uint64_t kLoadBarBase = 0x70000000;
constexpr uint32_t kLoadBarSize = 0x1000000;
constexpr const char *kLogFile = "/opt/zedi8/var/log/pdt_clk_ko.log";

class LoadTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        make_dirs("/opt/zedi8/var/log");
        g_clkInputResetMode = 255;
        g_clkIsGetFlag = 0;
        g_clkResetMode = 0;
        g_stClkBoardDiffInfo.startThread = 0;
        pci_ = ferrox_pci_add(1, 2, 0, 0, CLK_CHIP_PCI_VENDOR_ID, CLK_CHIP_PCI_DEVICE_ID);
        ferrox_pci_set_bar(pci_, kLoadBarBase, kLoadBarSize);
        // a board the pre-adaptation does not serve, unless a test says
        ferrox_set_board_type(0x0001);
        g_kv6409V2ResetFlag = 0;
        unlink(CLK_PREFILE_V2);
    }

    // The board whose second-generation chip is pre-adapted: a good chip,
    // its parameters enabled and its parameter file present.
    static void second_generation_board()
    {
        ferrox_set_board_type(0x0713);
        calvane_model_good_chip();
        ferrox_env_set("ENV_CL09_2_VER", "1");
        make_dirs("/home/expara/ckv2");
        ParamFileBuilder().u32_at(4, 2).write(CLK_PREFILE_V2);
    }

    // Chip inits run, and how far: the soft init starts each, the phase-1
    // record is a hard init's.
    static uint32_t api_calls(calvane_api fn)
    {
        uint32_t n = 0;
        for (uint32_t i = 0; i < calvane_model_api_count(); ++i)
            n += calvane_model_api_at(i).fn == fn;
        return n;
    }
    static uint32_t chip_inits() { return api_calls(CALVANE_API_SOFT_INIT); }

    static bool started_at_once() { return calvane_model_peek32(0x456EC0) == 1; }

    void TearDown() override
    {
        Clk_DriverExit();
        g_clkInputResetMode = 255;
        DriverTest::TearDown();
    }

    static size_t board_ops(ferrox_op op)
    {
        return board_calls(op).size();
    }

    // Nothing of the module is left registered, mapped or open.
    static void expect_nothing_left()
    {
        EXPECT_EQ(kapi_classes_live(), 0u);
        EXPECT_EQ(kapi_regions_live(), 0u);
        EXPECT_EQ(kapi_devices_live(), 0u);
        EXPECT_EQ(kapi_cdevs_live(), 0u);
        EXPECT_EQ(kapi_mappings_live(), 0u);
        EXPECT_EQ(g_clkDiagFileHandle, nullptr);
        EXPECT_EQ(kapi_files_open(), 0u);
    }

    int pci_ = -1;
};

TEST_F(LoadTest, ResetModeFromTheParameterOrBoardResetMode)
{
    EXPECT_EQ(kapi_module_param_perm("g_clkInputResetMode"), 0444);
    EXPECT_STREQ(kapi_module_param_type("g_clkInputResetMode"), "int");
    EXPECT_EQ(kapi_module_param_addr("g_clkInputResetMode"), &g_clkInputResetMode);

    struct Case {
        int param;
        const char *env;  // null: no such variable
        int env_fail;
        uint32_t mode;
        const char *line;
    } cases[] = {
        {1, "5", 0, 1, nullptr},
        {2, "0", 0, 2, nullptr},
        {255, "0", 0, 1, "ResetMode str is [0], ResetMode=1"},
        {255, "00", 0, 1, nullptr},
        {255, "abc", 0, 1, nullptr},
        {255, "", 0, 2, nullptr},
        {255, nullptr, 0, 2, nullptr},
        {255, "5", 0, 2, "ResetMode str is [5], ResetMode=2"},
        {255, "10", 0, 2, nullptr},
        {255, "4294967296", 0, 2, nullptr},  // not 0 however it wraps
        {7, "0", 0, 1, "clkInputResetMode:7, is not right."},
        {7, "5", 0, 2, nullptr},
        {255, "0", 0x77, 2, "can not get reset mode, Ret=119"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.param << " [" << (c.env ? c.env : "(none)") << "]");
        ferrox_env_set("board_reset_mode", nullptr);
        if (c.env)
            ferrox_env_set("board_reset_mode", c.env);
        if (c.env_fail)
            ferrox_env_fail("board_reset_mode", c.env_fail);
        g_clkInputResetMode = c.param;
        g_clkIsGetFlag = 0;
        kapi_log_clear();
        uint32_t mode = 0;
        EXPECT_EQ(Clk_GetBoardResetMode(&mode), 0);
        EXPECT_EQ(mode, c.mode);
        if (c.line) {
            EXPECT_TRUE(log_has(c.line)) << kapi_log_all();
        }
        EXPECT_EQ(log_has("is not right"), c.param != 1 && c.param != 2 && c.param != 255);
    }

    // decided once a load: a changed variable is not read again
    ferrox_env_set("board_reset_mode", nullptr);
    ferrox_env_set("board_reset_mode", "0");
    g_clkInputResetMode = 255;
    g_clkIsGetFlag = 0;
    uint32_t mode = 0;
    Clk_GetBoardResetMode(&mode);
    ferrox_env_set("board_reset_mode", "5");
    kapi_log_clear();
    Clk_GetBoardResetMode(&mode);
    EXPECT_EQ(mode, 1u);
    EXPECT_EQ(std::string(kapi_log_all()), "");
}

TEST_F(LoadTest, RebootFastOnlyAddsLines)
{
    ferrox_env_set("board_reset_mode", "0");
    ferrox_memenv_set("reboot_fast", "true");
    uint32_t mode = 0;
    Clk_GetBoardResetMode(&mode);
    EXPECT_EQ(mode, 1u);
    EXPECT_TRUE(log_has("reboot fast !"));
    EXPECT_TRUE(log_has("reboot fast flag ture!"));
}

TEST_F(LoadTest, HardLoadMapsTheWindowRunsTheChipInitAndStartsAtOnce)
{
    second_generation_board();
    ASSERT_EQ(Clk_DriverInit(), 0);
    EXPECT_TRUE(kapi_class_live("3lk drv group"));
    EXPECT_TRUE(kapi_chrdev_region_live("clk_kernel_driver", nullptr));
    EXPECT_TRUE(kapi_device_live("CLK_KERNEL_CLKCHIP"));
    EXPECT_TRUE(log_has("adapt start v150!"));
    EXPECT_EQ(chip_inits(), 1u);
    EXPECT_EQ(api_calls(CALVANE_API_PHASE1), 1u) << "a hard init";
    EXPECT_TRUE(started_at_once());
    EXPECT_FALSE(log_has("clk yzo start thread create ok!"));

    // the chip window: mapped, in the bus record
    EXPECT_EQ(kapi_mappings_live(), 1u);
    ASSERT_NE(g_clkChipVirtualAddrBase, nullptr);
    EXPECT_EQ(g_clkChipBusIntfInfo[0].windowVirt, g_clkChipVirtualAddrBase);
    EXPECT_EQ(g_clkChipBusIntfInfo[0].windowSize, kLoadBarSize);
    EXPECT_EQ(CLK_GetPcieProbeErrFlag(0), 0);
    // one chip reset, by the pre-adaptation; the bus init does not repeat it
    EXPECT_EQ(*DrvKv6409_GetResetFlag(), 1u);
    EXPECT_EQ(board_ops(FERROX_REG_WRITE), 8u);
    EXPECT_EQ(ferrox_pci_config_peek(pci_, 0x4), 0x146u);
    EXPECT_TRUE(log_has("clk bus probe OK!!  probe cnt = 0x0, reg=0x64091c3a"));

    for (const char *line : {"<HW-INFO> [CLK]Load driver hardType:0x90000713.",
                             "<HW-INFO> [INIT][CLK_KER]Clk chip bus init..........pass!",
                             "<HW-INFO> [INIT][CLK_KER]Clk set device Bar......success !!",
                             "<HW-INFO> [INIT][CLK_KER]Clk ChipAddMap..........pass!",
                             "<HW-INFO> [INIT][CLK_KER]Clk Driver Module Init..........success!"})
        EXPECT_TRUE(boot_has(line)) << line;
    const std::string log = file_text(kLogFile);
    EXPECT_NE(log.find("[INFO][CLK_KERNEL]Clk LoadDriver ........ success!"), std::string::npos);
    EXPECT_NE(log.find("clk board reset mode is 2.(1-soft, 2-hard)!"), std::string::npos);

    // the access module holds the window and the driver's functions ...
    uint8_t held[CALVANE_SOFT_INIT_SIZE];
    calvane_model_soft_init_record(held);
    EXPECT_NE(std::count(held, held + sizeof(held), 0), static_cast<long>(sizeof(held)));

    Clk_DriverExit();
    expect_nothing_left();
    EXPECT_EQ(g_clkChipVirtualAddrBase, nullptr);
    // ... until the exit, which leaves it nothing of the module's
    calvane_model_soft_init_record(held);
    EXPECT_EQ(std::count(held, held + sizeof(held), 0), static_cast<long>(sizeof(held)));
    EXPECT_EQ(chip_inits(), 2u);
    Clk_DriverExit();  // a second exit releases nothing twice
    EXPECT_EQ(chip_inits(), 2u);
    EXPECT_EQ(kapi_violations(), 0u) << kapi_last_violation();
}

TEST_F(LoadTest, WhoStartsTheApplication)
{
    struct Case {
        const char *what;
        int param;
        uint32_t start_thread;
        uint32_t flags;
        bool thread, at_once;
    } cases[] = {
        {"hard, start thread", 2, 1, 0, true, false},
        {"hard, at once", 2, 0, 0, false, true},
        {"hard, krb21 chassis: another module starts it", 2, 0, CLK_BOARD_KRB21_CHASSIS, false, false},
        {"soft: the application runs on", 1, 0, 0, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        calvane_model_poke32(0x456EC0, 0);
        kapi_log_clear();
        g_stClkBoardDiffInfo.startThread = c.start_thread;
        g_stClkBoardDiffInfo.flags = c.flags;
        g_clkInputResetMode = c.param;
        ASSERT_EQ(Clk_DriverInit(), 0);
        EXPECT_EQ(log_has("clk yzo start thread create ok!"), c.thread);
        if (c.thread) {
            // the peer board is there but not ready: the thread waits
            EXPECT_EQ(kapi_kthread_settle("Clk_YzoStartProc"), KAPI_KTHREAD_ASLEEP);
        }
        EXPECT_EQ(started_at_once(), c.at_once);
        Clk_DriverExit();  // stops a waiting thread
        EXPECT_EQ(kapi_kthreads_running(), 0u);
    }
    g_stClkBoardDiffInfo.flags = 0;
    g_stClkBoardDiffInfo.startThread = 0;

    // a failed start is reported, the load still succeeds
    calvane_model_fail_range(0x14AC, 0x14AC, 0x33);
    g_clkInputResetMode = 2;
    ASSERT_EQ(Clk_DriverInit(), 0);
    EXPECT_TRUE(log_has("Clk yzo start thread failed, return 0x33.")) << kapi_log_all();
    EXPECT_TRUE(kapi_device_live("CLK_KERNEL_CLKCHIP"));
}

TEST_F(LoadTest, EarlyStopOnTheBoardThatNeedsNoClockDriver)
{
    ferrox_set_board_type(0x1234077D);
    ferrox_reg_poke(CLK_UNIT_LOCAL, CLK_LDEV_CPLD, 0x10B, 0x3);
    ASSERT_EQ(Clk_DriverInit(), 0);
    EXPECT_TRUE(boot_has("<HW-INFO> [CLK]Load driver hardType:0x9000077d."));
    EXPECT_TRUE(boot_has("<HW-INFO> [CLK]Get epld regVal=0x3."));
    EXPECT_TRUE(log_has("Clock board no need to load ko!"));
    EXPECT_TRUE(kapi_class_live("3lk drv group"));
    EXPECT_TRUE(kapi_chrdev_region_live("clk_kernel_driver", nullptr));
    EXPECT_EQ(kapi_devices_live(), 0u);
    EXPECT_EQ(calvane_model_log_count(), 0u) << "the chip is not touched";
    EXPECT_EQ(board_ops(FERROX_REG_WRITE), 0u) << "nor reset";
    EXPECT_FALSE(log_has("adapt start v150!"));
    EXPECT_EQ(board_ops(FERROX_PCI_PROBE), 0u);
    EXPECT_EQ(kapi_ioremap_calls(), 0u);
    Clk_DriverExit();
    expect_nothing_left();

    // bit 0 clear, or the register unreadable: the load goes on
    for (bool fail : {false, true}) {
        SCOPED_TRACE(fail);
        kapi_log_clear();
        ferrox_reg_poke(CLK_UNIT_LOCAL, CLK_LDEV_CPLD, 0x10B, 0x2);
        if (fail)
            ferrox_fail_nth_read(1, 0x55);
        ASSERT_EQ(Clk_DriverInit(), 0);
        EXPECT_TRUE(log_has("adapt start v150!"));
        EXPECT_TRUE(kapi_device_live("CLK_KERNEL_CLKCHIP"));
        if (fail) {
            EXPECT_TRUE(boot_has("<HW-INFO> [CLK]Get epld reg ret=0x55, val=0x0."));
        }
        Clk_DriverExit();
    }
}

// The pre-adaptation stops the load: the kernel must not see a positive
// code, and the module stays with its class, region and log only.
TEST_F(LoadTest, PreAdaptationStopGivesZeroWithClassRegionAndLogOnly)
{
    second_generation_board();
    ferrox_env_set("ENV_CL09_2_VER", "5");  // the parameters flagged bad
    EXPECT_EQ(Clk_DriverInit(), 0);
    EXPECT_TRUE(log_has("Clk board v2 pre adp ret 1."));
    EXPECT_TRUE(kapi_class_live("3lk drv group"));
    EXPECT_TRUE(kapi_chrdev_region_live("clk_kernel_driver", nullptr));
    EXPECT_EQ(kapi_devices_live(), 0u);
    EXPECT_NE(g_clkDiagFileHandle, nullptr) << "the log stays open";
    EXPECT_EQ(board_ops(FERROX_PCI_PROBE), 0u) << "no bus init";
    EXPECT_EQ(chip_inits(), 0u);
    EXPECT_EQ(kapi_mappings_live(), 0u);
    Clk_DriverExit();
    expect_nothing_left();
}

TEST_F(LoadTest, ABusThatNeverProbesStillGetsTheNodeAndTheChipInit)
{
    ferrox_pci_fail_probes(pci_, 1000);
    g_clkInputResetMode = 1;
    ASSERT_EQ(Clk_DriverInit(), 0);
    EXPECT_EQ(board_ops(FERROX_PCI_PROBE), 15u) << "3 tries of 5 probes";
    EXPECT_EQ(kapi_sleeps(), 15u);
    EXPECT_EQ(CLK_GetPcieProbeErrFlag(0), 1);
    EXPECT_TRUE(boot_has("<HW-ERROR> [INIT][CLK_KER]Line 422,clk chip bus init......failed!"));
    EXPECT_TRUE(boot_has("<HW-INFO> [INIT][CLK_KER]clk bus probe failed!  ret = 0x1002"));
    EXPECT_TRUE(log_has("pcie probe failed N0.4!  ret = 0x1002"));
    EXPECT_TRUE(log_has("clk board dev intall failed!"));
    EXPECT_TRUE(kapi_device_live("CLK_KERNEL_CLKCHIP"));
    EXPECT_EQ(chip_inits(), 1u);
}

TEST_F(LoadTest, BusInitRetriesResetsAndProbes)
{
    // two failed probes, then the device answers
    ferrox_pci_fail_probes(pci_, 2);
    g_clkInputResetMode = 2;
    ASSERT_EQ(Clk_DriverInit(), 0);
    EXPECT_EQ(board_ops(FERROX_PCI_PROBE), 3u);
    EXPECT_TRUE(log_has("pcie probe failed N0.1!  ret = 0x1002"));
    EXPECT_TRUE(log_has("clk bus probe OK!!  probe cnt = 0x2, reg=0x64091c3a"));
    EXPECT_EQ(board_ops(FERROX_REG_WRITE), 8u) << "one try, one chip reset";
    Clk_DriverExit();

    // a bus that never probes: each of the three tries resets the chip
    ferrox_calls_clear();
    ferrox_pci_fail_probes(pci_, 1000);
    ASSERT_EQ(Clk_DriverInit(), 0);
    EXPECT_EQ(board_ops(FERROX_REG_WRITE), 3 * 8u);
}

TEST_F(LoadTest, ASerialChipIsNeverMapped)
{
    g_clkChipBusIntfInfo[0].accessType = CLK_ACCESS_SSPI;
    ASSERT_EQ(Clk_DriverInit(), 0);
    EXPECT_EQ(kapi_ioremap_calls(), 0u);
    EXPECT_EQ(board_ops(FERROX_PCI_PROBE), 0u);
    EXPECT_TRUE(kapi_device_live("CLK_KERNEL_CLKCHIP"));
    EXPECT_EQ(chip_inits(), 1u);
}

// Times the node was there while the chip window was being mapped: a
// process could have opened it then, and held it across a failed load.
size_t g_node_seen_while_mapping;

void node_seen(uint64_t, size_t)
{
    g_node_seen_while_mapping += kapi_device_devt("CLK_KERNEL_CLKCHIP") != 0;
}

TEST_F(LoadTest, AWindowThatNeverMapsFailsTheLoadAfterSixtySeconds)
{
    struct Case {
        const char *what;
        std::function<void()> arm;
        bool probe_maps;
    } cases[] = {
        {"60 failures", [] { kapi_ioremap_fail_times(60); }, true},
        {"the window's size never maps", [] { kapi_ioremap_fail_size(kLoadBarSize); }, true},
        {"nothing maps", [] { kapi_ioremap_fail_times(61); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kapi_reset();
        calvane_model_reset();
        kapi_log_clear();
        c.arm();
        g_node_seen_while_mapping = 0;
        kapi_ioremap_set_hook(node_seen);
        EXPECT_EQ(Clk_DriverInit(), -1);
        EXPECT_EQ(g_node_seen_while_mapping, 0u) << "the node was there before the window";
        EXPECT_EQ(kapi_clock_ns() / 1000000000ull, 60u);
        EXPECT_EQ(kapi_ioremap_calls(), 61u);
        EXPECT_TRUE(log_has("clk iof_ioremap clkchip failed! cnt:59"));
        EXPECT_EQ(log_has("clk iof_ioremap fail!"), !c.probe_maps);
        EXPECT_TRUE(log_has("clk iof_ioremap clkchip failed!\r\n"));
        EXPECT_TRUE(log_has("Clk LoadDriver ........ failed!"));
        EXPECT_TRUE(boot_has("<HW-ERROR> [INIT][CLK_KER]Line 453,Clk ChipAddMap..........failed!"));
        EXPECT_EQ(chip_inits(), 0u);
        expect_nothing_left();
        Clk_DriverExit();
        EXPECT_EQ(kapi_violations(), 0u) << kapi_last_violation();
    }
}

// A failure at each registration step: a negative errno, nothing left,
// and an exit after it (which the kernel never runs, but must be safe)
// harmless.
TEST_F(LoadTest, FailedRegistrationStepsLeaveNothing)
{
    struct Case {
        const char *op;
        const char *line;
    } cases[] = {
        {"class_create", "Clk module create class failed!"},
        {"alloc_chrdev_region", "Clk module get dev number failed!"},
        {"cdev_alloc", "Get cdev CLK_KERNEL_CLKCHIP faild!"},
        {"cdev_add", "Add cdev CLK_KERNEL_CLKCHIP faild!"},
        {"device_create", "Create device CLK_KERNEL_CLKCHIP faild!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        kapi_log_clear();
        kapi_fail_next(c.op);
        int rc = Clk_DriverInit();
        EXPECT_LT(rc, 0);
        EXPECT_TRUE(log_has(c.line));
        expect_nothing_left();
        Clk_DriverExit();
        Clk_DriverExit();
        EXPECT_EQ(kapi_violations(), 0u) << kapi_last_violation();
    }
}

}  // namespace
}  // namespace ticora_test
