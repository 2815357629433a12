// Recovery of a PCI device: finding it by id and location, reassigning its
// resources and judging it by its configuration space afterwards.
#include "morvat_fixture.h"

// The PCI core stand-in's lookups (its header is C only: a member is named
// `class`).
extern "C" pci_dev *pci_get_device(unsigned int vendor, unsigned int device, pci_dev *from);
extern "C" void pci_dev_put(pci_dev *dev);

namespace morvat_test {
namespace {

// Ids shared by the devices of the first three tests; restore_pci_device finds its device by this
// vendor and device pair.
constexpr uint16_t kVendor = 0x1AB0;
constexpr uint16_t kDevice = 0x0042;

class MorvatPciRestore : public MorvatTest {
protected:
    static bool logged(const std::string &text) { return log_all().find(text) != std::string::npos; }
};

TEST_F(MorvatPciRestore, FindsTheDeviceByIdAndLocation)
{
    // With no device added the lookup fails: -14 and exactly the one log line below.
    EXPECT_EQ(restore_pci_device(kVendor, kDevice, 0x0001A30B), -14);
    EXPECT_EQ(log_all(), "[restore_pci_device]pci_get_device fail, tring add bus..\n");

    // Two devices with the same ids, at the same bus 0xA3 and devfn 0x0B, differing only in domain
    // (0 and 1), so only the location can pick one.
    pci_dev *other = kapi_pci_add(kVendor, kDevice, 0, 0xA3, 0x0B, 0);
    pci_dev *wanted = kapi_pci_add(kVendor, kDevice, 1, 0xA3, 0x0B, 0);
    kapi_log_clear();
    // Location 0x0002A30B asks for domain 2, which neither device has: -14, nothing logged, and no
    // resources assigned to either.
    EXPECT_EQ(restore_pci_device(kVendor, kDevice, 0x0002A30B), -14) << "domain 2: none";
    EXPECT_EQ(log_all(), "");
    EXPECT_EQ(kapi_pci_assigned(other) | kapi_pci_assigned(wanted), 0u);

    // the domain is bits 31-16, or bits 23-16 when bit 31 is set
    for (uint32_t location : {0x0001A30Bu, 0x8001A30Bu}) {
        // Command 0x6 and BAR 0 0xE0000000 are written before each call so that the judgement
        // after reassignment passes; both location forms must pick the domain-1 device and leave
        // the other alone.
        kapi_pci_config(wanted, 4, 0, 0x6);
        kapi_pci_config(wanted, 0x10, 0, 0xE0000000);
        EXPECT_EQ(restore_pci_device(kVendor, kDevice, location), 0) << std::hex << location;
        EXPECT_EQ(kapi_pci_assigned(other), 0u);
        // The mask has one bit per resource reassigned: 0x7F is resources 0 to 6.
        EXPECT_EQ(kapi_pci_assigned(wanted), 0x7Fu) << "resources 0 to 6";
    }
    // After the restores the device is enabled with bus mastering and MSI on, and no reference
    // taken by the lookups is left on either device.
    EXPECT_EQ(kapi_pci_state(wanted, "enabled"), 1);
    EXPECT_EQ(kapi_pci_state(wanted, "master"), 1);
    EXPECT_EQ(kapi_pci_state(wanted, "msi"), 1);
    EXPECT_EQ(kapi_pci_state(wanted, "refs"), 0) << "every reference is dropped";
    EXPECT_EQ(kapi_pci_state(other, "refs"), 0);
    // Devfn 0x0B is printed as slot 01, function 3 in the device name.
    EXPECT_TRUE(logged("[restore_pci_device]find name<0001:a3:01.3> ,vendor_id[0x1ab0], device_id[0x0042], "
                       "bus_no[0xa3], devfn[0xb]\r\n"));
    EXPECT_TRUE(logged("\n\n[before]PCI_COMMAND=0x0\n[before]PCI_BASE_ADDRESS_0=0x0"));
    EXPECT_TRUE(logged("\npci_fix_device_bar..."));
    EXPECT_TRUE(logged("\n\n[after]PCI_COMMAND=0x6\n[after]PCI_BASE_ADDRESS_0=0xe0000000"));
}

TEST_F(MorvatPciRestore, JudgedByCommandAndBars)
{
    struct Row {
        uint32_t command, bar0, bar1;
        int result;
    } rows[] = {
        {0x2, 0xE0000000, 0, 0},        {0x1, 0, 0x1000, 0},
        {0x0, 0xE0000000, 0, -1},       {0xFFFFFFFF, 0x1000, 0, -1},
        {0x2, 0, 0, -1},                {0x2, 0xFFFFFFFF, 0x1000, -1},
    };
    for (const Row &row : rows) {
        SetUp();
        pci_dev *dev = kapi_pci_add(kVendor, kDevice, 0, 1, 0, 0);
        kapi_pci_config(dev, 4, 0, row.command);
        kapi_pci_config(dev, 0x10, 0, row.bar0);
        kapi_pci_config(dev, 0x14, 0, row.bar1);
        // Location 0x0100 is domain 0, bus 1, devfn 0, matching the device just added. Per the
        // rows, a pass needs a command that is neither 0 nor all ones and a BAR that is set; an
        // all-ones BAR 0 fails even with BAR 1 set.
        EXPECT_EQ(restore_pci_device(kVendor, kDevice, 0x0100), row.result)
            << std::hex << row.command << " " << row.bar0 << " " << row.bar1;
        // The fix-bar failure line is logged exactly when the result is nonzero.
        EXPECT_EQ(logged("[pci_fix_device_bar] fix bar fail."), row.result != 0);
        EXPECT_EQ(kapi_pci_state(dev, "refs"), 0);
    }
}

TEST_F(MorvatPciRestore, FailuresOnTheWay)
{
    // Class 0x060400 is logged in decimal as 394240, as vendor 0x1AB0 is logged as 6832 and device
    // 0x42 as 66.
    pci_dev *dev = kapi_pci_add(kVendor, kDevice, 0, 1, 0, 0x060400);
    // Assignment of resource 2 fails with -16, config reads fail and enabling fails with -5; the
    // restore as a whole returns -1 and bus mastering is never set.
    kapi_pci_fail(dev, "assign2", -16);
    kapi_pci_fail(dev, "read", 0);
    kapi_pci_fail(dev, "enable", -5);
    EXPECT_EQ(restore_pci_device(kVendor, kDevice, 0x0100), -1);
    EXPECT_TRUE(logged("pci_restore_bars, vendor 6832, device 66, devfn 0, class 394240, ret -16, i 2\n"));
    // The failed assignment of resource 2 is logged with its index, but the error line appears
    // only for resource 6, the last one, checked below.
    EXPECT_FALSE(logged("pci_restore_bars error:")) << "only a failed last assignment";
    EXPECT_TRUE(logged("[pci_fix_device_bar] pci_read_config_dword error before fix\n"));
    EXPECT_EQ(kapi_pci_state(dev, "master"), 0);
    EXPECT_EQ(kapi_pci_state(dev, "refs"), 0);

    // a caller of pci_restore_device holds its own reference
    kapi_log_clear();
    kapi_pci_fail(dev, "assign6", -22);
    // pci_restore_device is called without the lookup, so the test takes the reference itself and
    // drops it with pci_dev_put after the call.
    ASSERT_EQ(pci_get_device(kVendor, kDevice, nullptr), dev);
    EXPECT_EQ(pci_restore_device(dev), -22);
    pci_dev_put(dev);
    EXPECT_TRUE(logged("pci_restore_bars error:-22 "));
}

TEST_F(MorvatPciRestore, FirmwareOwnedDevicesGetBarZeroOnly)
{
    // A device of vendor 0x1DF0 at bus 4, devfn 8 (location 0x0408) gets only resource 0
    // reassigned: mask 1, against 0x7F for the devices above.
    pci_dev *dev = kapi_pci_add(0x1DF0, 0x0002, 0, 4, 8, 0);
    kapi_pci_config(dev, 4, 0, 2);
    kapi_pci_config(dev, 0x10, 0, 0xC0000000);
    EXPECT_EQ(restore_pci_device(0x1DF0, 0x0002, 0x0408), 0);
    EXPECT_EQ(kapi_pci_assigned(dev), 1u);
}

}  // namespace
}  // namespace morvat_test
