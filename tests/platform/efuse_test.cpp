// The efuse key area against the simulated efuse controller: the byte
// transform of a write, the area bounds, the read-back size and the burn
// helpers' images.
#include <varda/secboot.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <varda_sim/soc.h>
#include <vector>

namespace {

using varda::sim::Board;
using varda::sim::EfuseDevice;
using varda::sim::SysctlDevice;

using Bytes = std::vector<uint8_t>;

// Each test's member initialisers place a fresh simulated efuse controller and sysctl device at
// the device paths on the shared board. Tests then read what the library sent through
// fuses.requests.
class Efuse : public testing::Test {
protected:
    EfuseDevice &fuses = Board::instance().emplace<EfuseDevice>("/dev/efuse_ctrl0");
    SysctlDevice &sysctl = Board::instance().emplace<SysctlDevice>("/dev/vexo_sysctl0");

    // The device images handed to the controller, in order.
    std::vector<Bytes> written() const
    {
        std::vector<Bytes> out;
        // The input buffer of each write request is the complete image that the library handed to
        // the controller.
        for (const auto &r : fuses.requests_of(EfuseDevice::kWrite))
            out.push_back(r.in);
        return out;
    }
};

// Builds an all-zero 300-byte image, the size of every image written, with each run copied in at
// its offset.
Bytes Expect(std::initializer_list<std::pair<uint32_t, Bytes>> runs)
{
    Bytes b(300);
    for (const auto &[at, bytes] : runs)
        std::memcpy(b.data() + at, bytes.data(), bytes.size());
    return b;
}

TEST_F(Efuse, WriteTransformsAndBounds)
{
    Bytes area(300);
    for (uint32_t i = 0; i < 300; ++i)
        area[i] = uint8_t(i);
    // Expected image for a write of the whole area: the 75 four-byte groups in reverse order, each
    // with its 2-byte halves swapped. For example, output bytes 0..3 come from input bytes 298,
    // 299, 296, 297.
    Bytes reversed(300);
    for (uint32_t g = 0; g < 75; ++g) {
        const uint32_t from = (74 - g) * 4;
        reversed[g * 4 + 0] = area[from + 2];
        reversed[g * 4 + 1] = area[from + 3];
        reversed[g * 4 + 2] = area[from + 0];
        reversed[g * 4 + 3] = area[from + 1];
    }
    struct Case {
        const char *name;
        uint32_t offset;
        Bytes data;
        int want;
        Bytes image;  // empty: nothing reaches the node
    };
    // Offsets that are not multiples of 4 give -2. Overrunning the 300 bytes gives -3, as does
    // 0xFFFFFFFC + 8, whose 32-bit sum wraps to 4. Offset 300 with no data succeeds and still
    // sends an all-zero image.
    const Case cases[] = {
        {"8 at 0", 0, {0, 1, 2, 3, 4, 5, 6, 7}, 0, Expect({{0, {6, 7, 4, 5, 2, 3, 0, 1}}})},
        {"5 at 8", 8, {1, 2, 3, 4, 5}, 0, Expect({{8, {3, 4, 1, 2}}, {12, {0, 0, 5, 0}}})},
        {"whole area", 0, area, 0, reversed},
        {"296 + 4", 296, {9, 8, 7, 6}, 0, Expect({{296, {7, 6, 9, 8}}})},
        {"offset 2", 2, {1}, -2, {}},
        {"offset 298", 298, {1}, -2, {}},
        {"296 + 5", 296, {1, 2, 3, 4, 5}, -3, {}},
        {"offset 300 + 0", 300, {}, 0, Bytes(300)},
        {"offset 304", 304, {}, -3, {}},
        {"sum wraps", 0xFFFFFFFC, Bytes(8, 1), -3, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case, so written() sees only this case's requests.
        fuses.requests.clear();
        // An empty case still passes a non-null pointer, because a null one gives -1 (last check).
        const uint8_t none = 0;
        EXPECT_EQ(dc_write_private_key_to_efuse(c.offset, c.data.empty() ? &none : c.data.data(),
                                                uint32_t(c.data.size())),
                  c.want);
        const auto images = written();
        if (c.image.empty()) {
            EXPECT_TRUE(images.empty());
        } else {
            ASSERT_EQ(images.size(), 1u);
            EXPECT_EQ(images[0], c.image);
        }
    }
    EXPECT_EQ(dc_write_private_key_to_efuse(0, nullptr, 4), -1);
}

TEST_F(Efuse, ReadBack)
{
    const Bytes key = {0x11, 0x22, 0x33, 0x44};
    ASSERT_EQ(dc_write_private_key_to_efuse(16, key.data(), 4), 0);
    // A read needs a buffer of at least 304 bytes. The checks below show that byte 300 is written
    // as 0 and that 300 bytes are refused with -2.
    Bytes buf(304, 0xEE);
    ASSERT_EQ(dc_read_private_key_from_efuse(buf.data(), 304), 0);
    // The read returns the half-swapped form sent to the controller (0x33 0x44 0x11 0x22), not the
    // bytes passed to the write.
    EXPECT_EQ(Bytes(buf.begin() + 16, buf.begin() + 20), (Bytes{0x33, 0x44, 0x11, 0x22}));
    EXPECT_EQ(buf[300], 0);

    const auto opens = fuses.open_flags.size();
    EXPECT_EQ(dc_read_private_key_from_efuse(buf.data(), 300), -2);
    EXPECT_EQ(dc_read_private_key_from_efuse(nullptr, 304), -1);
    // Both refusals happen before the device is opened.
    EXPECT_EQ(fuses.open_flags.size(), opens) << "a refused read opens nothing";

    testing::internal::CaptureStdout();
    EXPECT_EQ(dc_show_private_key_form_efuse(), 0);
    const std::string shown = testing::internal::GetCapturedStdout();
    // The show helper prints the area as hex groups, and the group at 0x10 appears as 33441122.
    EXPECT_NE(shown.find("\r\n0x10: 33441122 00000000"), std::string::npos) << shown;

    // With every open failing with ENOENT, read and write return 7. The show helper still returns
    // 0, logs the errno, and ends its output with the failure line.
    fuses.faults.open_errno = ENOENT;
    EXPECT_EQ(dc_read_private_key_from_efuse(buf.data(), 304), 7);
    EXPECT_EQ(dc_write_private_key_to_efuse(0, key.data(), 4), 7);
    testing::internal::CaptureStdout();
    EXPECT_EQ(dc_show_private_key_form_efuse(), 0);
    const std::string failed = testing::internal::GetCapturedStdout();
    EXPECT_NE(failed.find("open /dev/efuse_ctrl0 fail errno<2>\n"), std::string::npos) << failed;
    // That failure line is 34 characters long including the newline, so this takes exactly the
    // last line printed.
    EXPECT_EQ(failed.substr(failed.size() - 34), "get private key from efuse failed\n");
}

TEST_F(Efuse, BurnHelpers)
{
    ASSERT_EQ(dc_burn_chip_version(), 0);
    ASSERT_EQ(dc_burn_safe_board(), 0);
    ASSERT_EQ(dc_xtn_burn_safe_board(), 0);
    const auto images = written();
    ASSERT_EQ(images.size(), 3u);
    // The chip-version burn writes the single byte 0x10 at 272.
    EXPECT_EQ(images[0], Expect({{272, {0x10}}}));

    // The hash lies in the first groups of the device image, the flag bytes
    // (3 and 43) at 297 and 257.
    for (int i = 1; i < 3; ++i) {
        const uint8_t *hash = i == 1 ? g_ca_hash : g_ca_xtn_hash;
        Bytes want(300);
        for (uint32_t g = 0; g < 8; ++g) {
            want[g * 4 + 0] = hash[(7 - g) * 4 + 2];
            want[g * 4 + 1] = hash[(7 - g) * 4 + 3];
            want[g * 4 + 2] = hash[(7 - g) * 4 + 0];
            want[g * 4 + 3] = hash[(7 - g) * 4 + 1];
        }
        // Besides the hash, only these two flag bytes are set: 0xFF at 297 and 1 at 257.
        want[297] = 0xFF;
        want[257] = 1;
        EXPECT_EQ(images[i], want) << i;
    }

    // The boot flag: refused when not in secure boot, and refused by the
    // write's own bounds otherwise (burns are irreversible: nothing is
    // burnt at a guessed place).
    fuses.requests.clear();
    // Outside secure boot, the flag burn returns -5, reading the flag returns -1, and no write is
    // sent.
    sysctl.sec_boot = 0;
    EXPECT_EQ(dc_burn_bt_flag(), -5);
    EXPECT_EQ(dc_acquire_bt_flag(), -1);
    EXPECT_TRUE(written().empty());
}

TEST_F(Efuse, BootFlagInSecureBoot)
{
    sysctl.sec_boot = 1;
    sysctl.boot_flag = 0x5A;
    // In secure boot the burn goes as far as the write call, which refuses it (-2). The flag read
    // returns the sysctl value until its ioctl fails with EIO.
    EXPECT_EQ(dc_burn_bt_flag(), -2);
    EXPECT_TRUE(written().empty());
    EXPECT_EQ(dc_acquire_bt_flag(), 0x5A);
    sysctl.faults.ioctl_errno_for[SysctlDevice::kBootFlag] = EIO;
    EXPECT_EQ(dc_acquire_bt_flag(), -1);
}

}  // namespace
