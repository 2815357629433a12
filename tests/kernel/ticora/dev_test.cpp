// The clock driver's character device: class, region and node, open,
// mmap of the chip's window, the temperature ioctl, removal after any
// outcome, and the module timer.
#include "driver_fixture.h"

#include <functional>

extern "C" {
#include <linux/cdev.h>
#include <linux/fs.h>
#include <linux/mm.h>
#include <linux/timer.h>

#include "clk_dev.h"
}

namespace ticora_test {
namespace {

// The BAR given to the PCI device; the module's parameters and records must report these same
// values.
constexpr uint64_t kBarBase = 0x70000000;
constexpr uint32_t kBarSize = 0x1000000;
constexpr const char *kNode = "CLK_KERNEL_CLKCHIP";

class DevTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        // Adds a PCI device with the chip's vendor and device IDs and gives it the BAR, so the
        // driver's bus lookup can find kBarBase and kBarSize.
        int pci = ferrox_pci_add(1, 2, 0, 0, CLK_CHIP_PCI_VENDOR_ID, CLK_CHIP_PCI_DEVICE_ID);
        ferrox_pci_set_bar(pci, kBarBase, kBarSize);
    }

    void TearDown() override
    {
        // Every test removes the module here, so a test that stops midway does not leave its
        // class, region or node to the next test.
        clk_dev_module_exit();
        DriverTest::TearDown();
    }

    // The chip of the last temperature read; -1: none.
    static int64_t temperature_chip()
    {
        // Scans all recorded model calls, so the last temperature read wins.
        int64_t chip = -1;
        for (uint32_t i = 0; i < calvane_model_api_count(); ++i)
            if (calvane_model_api_at(i).fn == CALVANE_API_TEMPERATURE)
                chip = calvane_model_api_at(i).a[0];
        return chip;
    }

    // Class, region and node as the load makes them.
    void make_node()
    {
        // Region and class come first, then the cdev and node; devt_ and fops_ are looked up by
        // the node's name.
        ASSERT_EQ(clk_dev_register(), 0);
        ASSERT_EQ(clk_dev_create(), 0);
        devt_ = kapi_device_devt(kNode);
        ASSERT_NE(devt_, 0u);
        fops_ = kapi_cdev_fops(devt_);
        ASSERT_NE(fops_, nullptr);
    }

    int open_node(uint64_t devt)
    {
        inode_.i_rdev = devt;
        return fops_->open(&inode_, &file_);
    }

    // Builds an area of len bytes from a fixed start, with pgoff counted in pages.
    static vm_area_struct area(unsigned long len, unsigned long pgoff = 0,
                               unsigned long flags = VM_READ | VM_WRITE | VM_SHARED)
    {
        vm_area_struct a{};
        a.vm_start = 0x7F0000000000ul & ~0ul;
        a.vm_end = a.vm_start + len;
        a.vm_pgoff = pgoff;
        a.vm_flags = flags;
        return a;
    }

    uint64_t devt_ = 0;
    const file_operations *fops_ = nullptr;
    inode inode_{};
    file file_{};
};

TEST_F(DevTest, NodeClassRegionAndRecordsThenRemovalOnceOnly)
{
    make_node();
    EXPECT_TRUE(kapi_class_live("3lk drv group"));
    uint64_t first = 0;
    ASSERT_TRUE(kapi_chrdev_region_live("clk_kernel_driver", &first));
    // The node's number must be the region's first number, which open compares against.
    EXPECT_EQ(devt_, first) << "the node is the region's first number";
    EXPECT_EQ(fops_->unlocked_ioctl, fops_->compat_ioctl);
    EXPECT_NE(fops_->mmap, nullptr);
    EXPECT_NE(fops_->release, nullptr);

    EXPECT_EQ(g_clkModuleParam.devCount, 1u);
    EXPECT_STREQ(g_clkModuleParam.moduleName, "CLK_KERNEL");
    EXPECT_STREQ(g_clkModuleParam.nodePrefix, "CLK_KERNEL");
    EXPECT_EQ(g_clkModuleParam.dev[0].barBase, kBarBase);
    EXPECT_EQ(g_clkModuleParam.dev[0].barSize, kBarSize);
    EXPECT_STREQ(g_clkModuleDevInfo.name, kNode);
    EXPECT_EQ(g_clkModuleDevInfo.devNo, devt_);
    EXPECT_EQ(g_clkModuleDevInfo.barBase, kBarBase);
    EXPECT_TRUE(log_has("Clk_ModuleParamInit:clk_pcie_get_device_bar,ullBarBase_H = 0x00000000, "
                       "barBase_L=0x70000000, barBase_=0x0000000070000000 "));

    clk_dev_module_exit();
    EXPECT_EQ(kapi_classes_live(), 0u);
    EXPECT_EQ(kapi_regions_live(), 0u);
    EXPECT_EQ(kapi_devices_live(), 0u);
    EXPECT_EQ(kapi_cdevs_live(), 0u);
    clk_dev_module_exit();  // a second removal releases nothing twice
    EXPECT_EQ(kapi_violations(), 0u) << kapi_last_violation();
}

TEST_F(DevTest, OpenChecksTheDeviceNumberAndReleaseForgets)
{
    make_node();
    // -19 is -ENODEV; a wrong device number leaves private_data unset, and the matching one points
    // it at the module's device record.
    EXPECT_EQ(open_node(devt_ + 1), -19);
    EXPECT_EQ(file_.private_data, nullptr);
    EXPECT_EQ(open_node(devt_), 0);
    EXPECT_EQ(file_.private_data, &g_clkModuleDevInfo);
    EXPECT_EQ(fops_->release(&inode_, &file_), 0);
    EXPECT_EQ(file_.private_data, nullptr);
}

TEST_F(DevTest, TemperatureIoctl)
{
    make_node();
    ASSERT_EQ(open_node(devt_), 0);
    struct Case {
        uint32_t cmd;
        uint32_t read_result;
        long expect;
    } cases[] = {
        {0x00010004, 0, 0},
        {0xFFF10F04, 0, 0},       // other bits ignored, chip 0
        {0x00010003, 0, -6},      // length 3
        {0x00020004, 0, -6},      // no such command
        {0x00011004, 0, -6},      // chip 1: one bus record only
        {0x00010004, 0x1234, -6}, // the chip does not answer
    };
    calvane_model_temperature(-7);
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.cmd);
        // The failure stays armed from here on; calvane_model_api_clear only clears the record of
        // calls.
        if (c.read_result)  // the last case: fails from now on
            calvane_model_api_fail(CALVANE_API_TEMPERATURE, CALVANE_API_ANY, c.read_result);
        calvane_model_api_clear();
        uint32_t value = 0xA5A5A5A5;
        // The byte count copied to user space so far, used to show that a failure copies nothing.
        size_t copied = kapi_user_bytes_to();
        EXPECT_EQ(fops_->unlocked_ioctl(&file_, c.cmd, (unsigned long)&value), c.expect);
        if (c.expect == 0) {
            // The model's -7 reaches the caller as its 32-bit pattern.
            EXPECT_EQ(value, (uint32_t)-7);
            EXPECT_EQ(temperature_chip(), 0);
        } else {
            EXPECT_EQ(value, 0xA5A5A5A5u) << "nothing copied on failure";
            EXPECT_EQ(kapi_user_bytes_to(), copied);
        }
    }
    EXPECT_TRUE(log_has("<HW-ERROR>[CLK_KER]Clk_Io Conrtol Proc, check para failed!dateLen=0x3"));
    EXPECT_TRUE(log_has("<HW-ERROR> [CLK_KER]Clk Io Conrtol Proc Invalid Cmd! cmd=0x00000002"));
    EXPECT_TRUE(log_has("<HW-ERROR> [CLK_KER]chip(0) get temperature failed!ret=0x00001234"));
    EXPECT_TRUE(log_has("Clk Io Conrtol Proc fail."));

    // the value was read, the caller's pointer does not take it
    calvane_model_reset();
    uint32_t value = 0;
    // Faulting the user pointer makes the copy fail with -14 (-EFAULT), even though the
    // temperature was already read from chip 0.
    kapi_user_fault(&value, 0);
    EXPECT_EQ(fops_->unlocked_ioctl(&file_, 0x00010004, (unsigned long)&value), -14);
    EXPECT_EQ(temperature_chip(), 0);
    EXPECT_TRUE(log_has("copy_to_user fail."));
    kapi_user_fault(nullptr, 0);
}

TEST_F(DevTest, MapsTheWindowUncachedWithinTheAreaAndTheBar)
{
    make_node();
    ASSERT_EQ(open_node(devt_), 0);
    struct Case {
        const char *what;
        unsigned long len, pgoff;
        int expect;
        uint64_t pfn, size;
    } cases[] = {
        {"whole window", kBarSize, 0, 0, kBarBase >> 12, kBarSize},
        {"larger area: the window only", 2 * kBarSize, 0, 0, kBarBase >> 12, kBarSize},
        {"short area", 0x2000, 0, 0, kBarBase >> 12, 0x2000},
        {"offset", kBarSize, 0x10, 0, (kBarBase >> 12) + 0x10, kBarSize - 0x10000},
        {"offset, short area", 0x1000, 0xFFF, 0, (kBarBase >> 12) + 0xFFF, 0x1000},
        {"offset at the end", 0x1000, kBarSize >> 12, -1, 0, 0},
        {"offset far past", 0x1000, 0x100000, -1, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        size_t before = kapi_remap_count();
        // VM_EXEC is requested here, yet the mapping's protection must drop it.
        vm_area_struct a = area(c.len, c.pgoff, VM_READ | VM_WRITE | VM_EXEC | VM_SHARED);
        EXPECT_EQ(fops_->mmap(&file_, &a), c.expect);
        if (c.expect) {
            EXPECT_EQ(kapi_remap_count(), before);
            continue;
        }
        ASSERT_EQ(kapi_remap_count(), before + 1);
        kapi_remap r = kapi_remap_at(before);
        EXPECT_EQ(r.addr, a.vm_start);
        EXPECT_EQ(r.pfn, c.pfn);
        EXPECT_EQ(r.size, c.size);
        EXPECT_TRUE(r.prot & KAPI_PROT_NONCACHED_BIT);
        EXPECT_FALSE(r.prot & KAPI_PROT_EXEC_BIT) << "the window is not executable";
        EXPECT_EQ(r.flags & (VM_IO | VM_DONTEXPAND | VM_DONTDUMP),
                  VM_IO | VM_DONTEXPAND | VM_DONTDUMP);
    }
    EXPECT_TRUE(log_has("Map device CLK_KERNEL_CLKCHIP, addr is null: 1, 1000000."));
    EXPECT_TRUE(log_has("Map device ok."));

    // A failing remap_pfn_range makes mmap return -6.
    kapi_fail_next("remap_pfn_range");
    vm_area_struct a = area(kBarSize);
    EXPECT_EQ(fops_->mmap(&file_, &a), -6);
    EXPECT_TRUE(log_has("Map device fail."));

    file unopened{};
    // A file never opened has no private data and is refused with -1.
    EXPECT_EQ(fops_->mmap(&unopened, &a), -1);
    EXPECT_TRUE(log_has("Map device private data is null."));
}

TEST_F(DevTest, NoWindowOrAnOversizedOrUnalignedOneIsNotMapped)
{
    struct Case {
        const char *what;
        uint32_t access;
        uint64_t preset;
        uint32_t preset_size;
        const char *line;
    } cases[] = {
        // no BAR: a base of 0 and size 0 would map page 0 (the kernel's BUG)
        {"serial chip", CLK_ACCESS_SSPI, 0, 0, "Map device CLK_KERNEL_CLKCHIP has no window."},
        {"over 100 MiB", CLK_ACCESS_PCIE, CLK_PRESET_BAR | 0x80000000ull, 0x6400001,
         "Map device len(0x6400001) over size!"},
        // whole pages only: page 0 would start 2 KiB before the BAR ...
        {"base not page-aligned", CLK_ACCESS_PCIE, CLK_PRESET_BAR | 0x70800800ull, 0x800000,
         "Map device bar(0x70800800, 0x800000) is not page aligned."},
        // ... or the last page run past its end
        {"size not whole pages", CLK_ACCESS_PCIE, CLK_PRESET_BAR | 0x70800000ull, 0x1800,
         "Map device bar(0x70800000, 0x1800) is not page aligned."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case presets the bus record before make_node, so the module's parameters pick up
        // this window, and removes the module at the end of its iteration.
        g_clkChipBusIntfInfo[0].accessType = c.access;
        g_clkChipBusIntfInfo[0].presetBar = c.preset;
        g_clkChipBusIntfInfo[0].windowSize = c.preset_size;
        make_node();
        ASSERT_EQ(open_node(devt_), 0);
        vm_area_struct a = area(0x10000);
        EXPECT_EQ(fops_->mmap(&file_, &a), -1);
        EXPECT_EQ(kapi_remap_count(), 0u);
        EXPECT_TRUE(log_has(c.line));
        clk_dev_module_exit();
    }
}

// Each step of the node's creation failing: a failure code, the cdev
// gone, and the removal still takes class and region once.
TEST_F(DevTest, FailedNodeCreationLeavesRemovalSafe)
{
    struct Case {
        const char *what;
        std::function<void()> arm;
        const char *line;
    } cases[] = {
        {"cdev allocation", [] { kapi_kzalloc_fail_nth(1); }, "Get cdev CLK_KERNEL_CLKCHIP faild!"},
        {"cdev add", [] { kapi_fail_next("cdev_add"); }, "Add cdev CLK_KERNEL_CLKCHIP faild!"},
        {"node", [] { kapi_fail_next("device_create"); }, "Create device CLK_KERNEL_CLKCHIP faild!"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kapi_log_clear();
        ASSERT_EQ(clk_dev_register(), 0);
        c.arm();
        EXPECT_NE(clk_dev_create(), 0);
        EXPECT_TRUE(log_has(c.line)) << kapi_log_all();
        EXPECT_EQ(kapi_cdevs_live(), 0u);
        EXPECT_EQ(kapi_devices_live(), 0u);
        clk_dev_module_exit();
        // The second removal must release nothing again.
        clk_dev_module_exit();
        EXPECT_EQ(kapi_classes_live(), 0u);
        EXPECT_EQ(kapi_regions_live(), 0u);
        EXPECT_EQ(kapi_violations(), 0u) << kapi_last_violation();
    }
}

TEST_F(DevTest, ClassOrRegionFailingLeavesNothing)
{
    // A failing class creation returns -1 and leaves no class.
    kapi_fail_next("class_create");
    EXPECT_EQ(clk_dev_register(), -1);
    EXPECT_TRUE(log_has("Clk module create class failed!"));
    EXPECT_EQ(kapi_classes_live(), 0u);

    // When the region allocation fails, the class created just before it is destroyed, so nothing
    // is left to remove.
    kapi_fail_next("alloc_chrdev_region");
    EXPECT_EQ(clk_dev_register(), -1);
    EXPECT_TRUE(log_has("Clk module get dev number failed!"));
    EXPECT_EQ(kapi_classes_live(), 0u) << "the class is taken back";
    EXPECT_EQ(kapi_regions_live(), 0u);
    clk_dev_module_exit();
    EXPECT_EQ(kapi_violations(), 0u) << kapi_last_violation();
}

TEST_F(DevTest, ModuleTimer)
{
    // Before any timer record exists, arm and add both return -1.
    EXPECT_EQ(clk_module_timer_arm(), -1);
    EXPECT_EQ(clk_module_timer_add(), -1);

    // The first allocation fails, so get returns null and logs it; the next get allocates, and
    // later calls return the same record.
    kapi_kzalloc_fail_nth(1);
    EXPECT_EQ(clk_module_timer_get(), nullptr);
    EXPECT_TRUE(log_has("Clk kmalloc timer failed!"));

    timer_list *t = clk_module_timer_get();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(clk_module_timer_get(), t) << "one record";
    jiffies = 1000;
    // Arming at jiffies 1000 sets expires to 1100 and makes the timer pending.
    EXPECT_EQ(clk_module_timer_arm(), 0);
    EXPECT_EQ(t->expires, 1100u);
    EXPECT_TRUE(timer_pending(t));
    EXPECT_EQ(clk_module_timer_add(), 0) << "adding a pending timer is not done twice";
    clk_module_timer_del();  // was pending: stopped, the record kept
    EXPECT_EQ(clk_module_timer_get(), t);
    EXPECT_FALSE(timer_pending(t));
    // After the first del has stopped it, a second del frees the record, so arm returns -1 until
    // get allocates again.
    clk_module_timer_del();  // not pending: freed
    EXPECT_EQ(clk_module_timer_arm(), -1);
    ASSERT_NE(clk_module_timer_get(), nullptr);
    EXPECT_EQ(clk_module_timer_add(), 0);
    // After clk_module_timer_free, add returns -1 just as with no record.
    clk_module_timer_free();
    EXPECT_EQ(clk_module_timer_add(), -1);

    // fired, its callback still running elsewhere: waited for, then freed
    t = clk_module_timer_get();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(clk_module_timer_arm(), 0);
    // Marking the timer as fired makes del wait once for the callback before freeing the record,
    // so arm then returns -1.
    kapi_timer_fired(t);
    clk_module_timer_del();
    EXPECT_EQ(kapi_timer_waits(), 1u);
    EXPECT_EQ(clk_module_timer_arm(), -1) << "freed";
}

}  // namespace
}  // namespace ticora_test
