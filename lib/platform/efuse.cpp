// The efuse key area: a 300-byte image burnt into one-time-programmable
// fuses through the efuse controller node, read back, dumped, and the fixed
// contents that production burns.
#include <varda/log.h>
#include <varda/os.h>
#include <varda/secboot.h>
#include <varda/soc.h>

#include <fcntl.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "soc_node.h"

extern "C" {
// Hashes of the two root certificates the boards' secure boot may trust.
// These are stand-in values for the simulated board, not any real key's
// hash: a product build must put its own certificates' hashes here before
// dc_burn_safe_board or dc_xtn_burn_safe_board runs on a board, since a
// burnt hash can never be changed.
const uint8_t g_ca_hash[32] = {
    0x5c, 0x1e, 0x93, 0x0a, 0x47, 0xd2, 0x6b, 0xf8, 0x21, 0x8e, 0x34, 0xc7, 0x9f, 0x50, 0x0d, 0xb6,
    0x72, 0xe9, 0x15, 0x48, 0xa3, 0x3c, 0xde, 0x81, 0x66, 0x0f, 0xb4, 0x27, 0xca, 0x59, 0x93, 0x1d,
};
const uint8_t g_ca_xtn_hash[32] = {
    0xa1, 0x44, 0x0b, 0xe7, 0x38, 0x9d, 0x62, 0x15, 0xf0, 0x2c, 0x87, 0x5a, 0x1b, 0xc6, 0x73, 0x0e,
    0x99, 0x4f, 0xd8, 0x26, 0x6a, 0xb1, 0x03, 0xec, 0x57, 0x88, 0x3e, 0xa5, 0x10, 0xfb, 0x6d, 0xc2,
};
}

namespace {

constexpr dc_log_id kLogError = 1;
constexpr const char *kEfusePath = "/dev/efuse_ctrl0";
constexpr uint32_t kWrite = 0xFFF00000;
constexpr uint32_t kRead = 0xFFF00001;
constexpr uint32_t kBootFlag = 0xFF01000F;

constexpr uint32_t kArea = DC_EFUSE_AREA_LEN;
constexpr uint32_t kFlagByte0 = 3;
constexpr uint32_t kFlagByte1 = 43;
constexpr uint32_t kChipVersionByte = 26;
constexpr uint32_t kHashOff = 268;
constexpr uint32_t kBootFlagOff = 298;

using Image = std::array<uint8_t, kArea>;

void dump(const uint8_t *p, uint32_t len)
{
    for (uint32_t n = 0; n < len; ++n) {
        if (n % 16 == 0)
            std::printf("\r\n0x%02x:", n);
        if (n % 4 == 0)
            std::printf(" ");
        std::printf("%02x", p[n]);
    }
    std::printf("\n");
}

// The controller takes the key bytes in 4-byte groups with their 16-bit
// halves swapped and the whole groups in reverse order; a short last group,
// padded with zeros, stays behind them.
void place(Image &dev, uint32_t offset, const uint8_t *data, uint32_t len)
{
    const uint32_t whole = len / 4;
    auto put_group = [&](uint32_t slot, const uint8_t g[4]) {
        uint8_t *d = dev.data() + offset + slot * 4;
        d[0] = g[2];
        d[1] = g[3];
        d[2] = g[0];
        d[3] = g[1];
    };
    for (uint32_t i = 0; i < whole; ++i)
        put_group(whole - 1 - i, data + i * 4);
    if (len % 4 != 0) {
        uint8_t last[4] = {};
        std::memcpy(last, data + whole * 4, len % 4);
        put_group(whole, last);
    }
}

int open_efuse()
{
    const int fd = dc_open2(kEfusePath, O_RDWR | O_NOFOLLOW);
    if (fd < 0)
        dc_log_msg(kLogError, "open /dev/efuse_ctrl0 fail errno<%d>\n", errno);
    return fd;
}

int request(uint32_t cmd, void *arg)
{
    varda::soc::ScopedFd fd(open_efuse());
    if (!fd.ok())
        return 7;
    return dc_ioctl3(fd.get(), cmd, arg);
}

int burn_hash(const uint8_t (&hash)[32])
{
    Image img{};
    std::memcpy(img.data() + kHashOff, hash, sizeof hash);
    img[kFlagByte0] = 0xFF;
    img[kFlagByte1] = 1;
    const int rc = dc_write_private_key_to_efuse(0, img.data(), kArea);
    if (rc != 0)
        std::printf("write private key and ns forbid fail, ret 0x%x\n", rc);
    return rc;
}

}  // namespace

extern "C" {

int dc_write_private_key_to_efuse(uint32_t offset, const void *data, uint32_t len)
{
    if (data == nullptr)
        return -1;
    if (offset % 4 != 0)
        return -2;
    // Checked so that no sum can wrap.
    if (!(len <= kArea && offset <= kArea - len))
        return -3;
    Image dev{};
    place(dev, offset, static_cast<const uint8_t *>(data), len);
    std::printf("efuse to write is\n");
    dump(dev.data(), kArea);
    return request(kWrite, dev.data());
}

int dc_read_private_key_from_efuse(void *buf, uint32_t len)
{
    if (buf == nullptr)
        return -1;
    if (len != DC_EFUSE_READ_LEN)
        return -2;
    return request(kRead, buf);
}

int dc_show_private_key_form_efuse(void)
{
    std::array<uint8_t, DC_EFUSE_READ_LEN> buf{};
    buf[0] = 0xFF;
    if (dc_read_private_key_from_efuse(buf.data(), DC_EFUSE_READ_LEN) != 0)
        std::printf("get private key from efuse failed\n");
    else
        dump(buf.data(), DC_EFUSE_READ_LEN);
    return 0;
}

int dc_burn_safe_board(void) { return burn_hash(g_ca_hash); }

int dc_xtn_burn_safe_board(void) { return burn_hash(g_ca_xtn_hash); }

int dc_burn_chip_version(void)
{
    Image img{};
    img[kChipVersionByte] = 0x10;
    const int rc = dc_write_private_key_to_efuse(0, img.data(), kArea);
    if (rc != 0)
        std::printf("burn chip version fail, ret 0x%x\n", rc);
    return rc;
}

int dc_burn_bt_flag(void)
{
    if (dc_cpu_is_sec_boot() == 0) {
        std::printf("not sec boot burn bt flag fail\n");
        return -5;
    }
    const uint8_t one = 1;
    const int rc = dc_write_private_key_to_efuse(kBootFlagOff, &one, 1);
    if (rc != 0)
        std::printf("write private key and ns forbid fail, ret 0x%x\n", rc);
    return rc;
}

int dc_acquire_bt_flag(void)
{
    if (dc_cpu_is_sec_boot() == 0) {
        dc_log_msg(kLogError, "cpu not sec boot, get bt flag fail\n");
        return -1;
    }
    varda::soc::ScopedFd fd(varda::soc::open_sysctl(O_RDWR));
    if (!fd.ok())
        return -1;
    uint32_t flag = 0;
    if (dc_ioctl3(fd.get(), kBootFlag, &flag) != 0)
        return -1;
    return static_cast<int>(flag);
}

}  // extern "C"
