// Cases of /dev/morvat's command table, shared by the host tests (the
// module's sources over the kernel-API stand-in) and the guest tests (the
// module loaded into a real kernel), so both check the same bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace morvat_cases {

inline constexpr size_t kRecordSize = 88;
inline constexpr size_t kFlashListSize = 136;
inline constexpr uint32_t kFlashListCmd = 0x4504;

// Where a register command lands.
enum class Target { Cpld, Fpga, Phys };

struct RegisterCase {
    const char *what;
    uint32_t cmd, width;
    Target target;
    uint32_t addr;   // offset in the window, or the physical address
    bool write;
    unsigned bytes;  // access width
};

inline constexpr RegisterCase kRegisterCases[] = {
    {"cpld read", 0xF0000000, 2, Target::Cpld, 0x10, false, 2},
    {"cpld write", 0xF0000001, 2, Target::Cpld, 0x12, true, 2},
    {"fpga read 16", 0xF0000002, 2, Target::Fpga, 0x20, false, 2},
    {"fpga read 32", 0xF0000002, 4, Target::Fpga, 0x24, false, 4},
    {"fpga write 16", 0xF0000003, 2, Target::Fpga, 0x28, true, 2},
    {"fpga write 32", 0xF0000003, 4, Target::Fpga, 0x2C, true, 4},
    {"phys read", 0xF0000004, 4, Target::Phys, 0xF0001000, false, 4},
    {"phys write", 0xF0000005, 4, Target::Phys, 0xF0001004, true, 4},
};

// Widths a register command does not list: refused with -15, no message.
struct WidthCase {
    uint32_t cmd, width;
};

inline constexpr WidthCase kWidthsNotListed[] = {
    {0xF0000000, 4}, {0xF0000001, 1}, {0xF0000002, 8}, {0xF0000003, 0},
    {0xF0000004, 2}, {0xF0000005, 16},
};

// Commands that write 4 or 2 bytes at the argument: the register behind
// the answer, how the answer is made of it, and one sample.
struct SmallResultCase {
    uint32_t cmd;
    unsigned bytes;     // written at the argument
    Target target;      // Cpld: reg is an offset in CPLD window 0
    uint64_t reg;
    unsigned reg_width;
    uint32_t mask;
    unsigned shift;
    uint32_t sample;    // a register value ...
    uint32_t answer;    // ... and the answer it gives
};

inline constexpr SmallResultCase kSmallResults[] = {
    {0xF0000043, 4, Target::Phys, 0xF601E088, 4, 0x3, 0, 0xFFFFFFFE, 2},
    {0xF0000044, 4, Target::Phys, 0x220000000, 4, 0x38, 3, 0x38, 7},
    {0xF0000047, 2, Target::Phys, 0x21000013C, 2, 0x10, 0, 0x10, 0x10},
    {0xF0000048, 2, Target::Phys, 0x23000000A, 2, 0x2, 0, 0x2, 2},
    {0xF0000049, 2, Target::Cpld, 0x2E6, 2, 0xFFFF, 0, 0xBEEF, 0xBEEF},
    {0xF000004B, 4, Target::Phys, 0xFC4FFFF0, 4, 0xFFFFFFFF, 0, 0x12345678, 0x12345678},
    {0xF0000051, 4, Target::Phys, 0xF601E090, 4, 0x200000, 0, 0xFFFFFFFF, 0x200000},
};

constexpr bool samples_agree()
{
    for (const SmallResultCase &c : kSmallResults)
        if (((c.sample & c.mask) >> c.shift) != c.answer)
            return false;
    return true;
}
static_assert(samples_agree());

// Commands without a record that write fixed physical registers.
struct FixedWriteCase {
    uint32_t cmd;
    uint64_t reg;
    uint32_t value;
};

inline constexpr FixedWriteCase kFixedWrites[] = {
    {0xF000004A, 0xFC4FFFF0, 1}, {0xF0000052, 0xFE00241C, 0}, {0xF0000053, 0xFE00245C, 0},
};
// 0xF000004F writes 0 to the first register, then 3 to the second.
inline constexpr uint32_t kTwoWriteCmd = 0xF000004F;
inline constexpr uint64_t kTwoWriteRegs[2] = {0xFE000300, 0xFE000304};

// Numbers that are not commands: -15 and the record untouched.
inline constexpr uint32_t kUnsupported[] = {0xF0000006, 0xF000000A, 0xF0000037, 0xF0000050,
                                            0xF0000054, 0xE0000000, 0xFFFFFFFF, 0};

// An argument of which only the first `accessible` bytes can be reached:
// the copy fails with EFAULT and logs the bytes not copied.
struct FailedCopyCase {
    uint32_t cmd;
    size_t accessible;
    const char *message;
};

inline constexpr FailedCopyCase kFailedCopies[] = {
    {0xF0000004, 0, "bsp_err: drv_varda=> copy_from_user ret is 88\r\n"},
    {0xF0000004, 40, "bsp_err: drv_varda=> copy_from_user ret is 48\r\n"},
    {0xF0000043, 1, "bsp_err: VESK=> copy_to_user ret is 3\r\n"},
    {0xF0000047, 0, "bsp_err: VESK=> copy_to_user ret is 2\r\n"},
    {0xF0000036, 0, "bsp_err: VESK=> copy_from_user ret is 88\r\n"},
};

// Commands that forward the record's fields to an outside module, and the
// bytes of the record they copy back (none: out_len 0).
struct ForwardCase {
    uint32_t cmd;
    const char *callee;
    unsigned argc;
    uint64_t args[7];  // ~0: a pointer, not compared
    size_t out_off, out_len;
};

inline constexpr uint64_t kPtr = ~0ull;

// The fields of the record the forwarding cases are sent with.
struct FieldValue {
    size_t off;
    uint32_t value;
};

inline constexpr FieldValue kForwardFields[] = {
    {0, 0x0A}, {4, 0x0B}, {8, 0x0C}, {12, 0x0D}, {16, 0x0E}, {20, 0x0F}, {24, 0x10},
    {28, 0}, {36, 0x1AB0}, {40, 0x0123}, {48, 0x0001A30B}, {52, 0x5555},
};

inline constexpr ForwardCase kForwards[] = {
    {0xF000000B, "nb_pcie_probe", 3, {0x1AB0, 0x0123, 0x0A}, 0, 0},
    {0xF000000C, "nb_pci_config_read32", 6, {0, 0x0A, 0x0B, 0x0C, 0x0E, kPtr}, 52, 4},
    {0xF000000D, "nb_pci_config_write32", 6, {0, 0x0A, 0x0B, 0x0C, 0x0E, 0x5555}, 0, 0},
    {0xF0000011, "nb_iof_gpio_level_get", 2, {0x0A, kPtr}, 20, 4},
    {0xF0000012, "nb_iof_gpio_level_set", 2, {0x0A, 0x0F}, 0, 0},
    {0xF0000013, "nb_iof_gpio_config", 3, {0x0A, 0x10, 0}, 0, 0},
    {0xF000002A, "nb_pci_get_device_bar", 7, {1, 0xA3, 1, 3, 0x0F, kPtr, kPtr}, 24, 16},
    {0xF0000032, "dtap_read", 5, {0x0A, 0x0B, 0x0C, 0x0D, kPtr}, 16, 4},
    {0xF0000033, "dtap_write", 5, {0x0A, 0x0B, 0x0C, 0x0D, 0x0E}, 0, 0},
};

// Little-endian fields of a record, at any offset.
inline void put32(uint8_t *r, size_t off, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        r[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

inline void put64(uint8_t *r, size_t off, uint64_t v)
{
    put32(r, off, static_cast<uint32_t>(v));
    put32(r, off + 4, static_cast<uint32_t>(v >> 32));
}

inline uint32_t get32(const uint8_t *r, size_t off)
{
    return r[off] | r[off + 1] << 8 | r[off + 2] << 16 | static_cast<uint32_t>(r[off + 3]) << 24;
}

inline uint64_t get64(const uint8_t *r, size_t off)
{
    return get32(r, off) | static_cast<uint64_t>(get32(r, off + 4)) << 32;
}

// A record filled with a pattern, so that bytes a command must not touch
// are recognisable.
inline void fill_pattern(uint8_t *r, size_t len)
{
    for (size_t i = 0; i < len; ++i)
        r[i] = static_cast<uint8_t>(0xC0 + i);
}

}  // namespace morvat_cases
