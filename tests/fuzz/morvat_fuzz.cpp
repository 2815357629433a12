// morvat's ioctl core over the kernel-API stand-in: sequences of (command,
// record, user-copy fault) on /dev/morvat and /dev/board_reg, each argument
// as large as the command table says and no larger.  The oracle: a command
// returns -15 when it is not in the table, -EFAULT when its copy faults;
// only the command's own output bytes change, and only on the paths that
// copy out; register accesses stay inside the window or at the address the
// record names, reads write nothing, and write commands make at most their
// one write (two for 0xF000004F).
//
// Input: CPLD and FPGA window counts and sizes, flash list count (1 byte
// each), outside-call results (4 bytes), then steps of: command (1 byte),
// board_reg instead (1 byte), fault (1 byte), record (88 bytes).
#include <kapi_test.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "fuzz.h"

extern "C" {
#include <linux/io.h>

#include "hal_ioctl_arg.h"
#include "morvat.h"
}

namespace {

using Bytes = std::vector<std::uint8_t>;
using Range = std::pair<std::uint64_t, std::uint64_t>;  // offset, length

// CPLD windows are laid out from here, 0x100000 apart, by add_windows.
constexpr std::uint64_t kCpldBase = 0x80000000;
// FPGA windows start here, also 0x100000 apart, so the two lists never overlap for the window
// sizes used.
constexpr std::uint64_t kFpgaBase = 0x90000000;
// The result expected for a command missing from the table, for a board_reg command other than
// 0x4504, and for a register command with an unaccepted width.
constexpr long kArgError = -15;

// How large the user argument is: Record is 88 bytes, U32 is 4, U16 is 2, and None is a zero-size
// buffer.
enum class Arg { Record, U32, U16, None };
// What the caller may see changed: None never changes the argument, RecordOk copies the record out
// only when the command returns 0, RecordAlways may copy it out on failure too, and Small is a
// scalar whose content is only checked on failure.
enum class Out { None, RecordOk, RecordAlways, Small };

// One row of the oracle's table. The ioctl number is 0xF0000000 plus n.
struct Cmd {
    std::uint32_t n;
    Arg arg;
    Out out;
    // Offset and length pairs inside the 88-byte record. Bytes outside them must be unchanged
    // after a copy out.
    std::vector<Range> fields;  // what a successful copy out may change
    int max_writes;             // -1: not a register command
};

// Built once as a function-local static and shared by every input. A pick indexes it modulo its
// size.
const std::vector<Cmd> &commands()
{
    static const std::vector<Cmd> table = {
        {0x00, Arg::Record, Out::RecordOk, {{20, 2}}, 0},
        {0x01, Arg::Record, Out::None, {}, 1},
        {0x02, Arg::Record, Out::RecordOk, {{20, 4}}, 0},
        {0x03, Arg::Record, Out::None, {}, 1},
        {0x04, Arg::Record, Out::RecordOk, {{20, 4}}, 0},
        {0x05, Arg::Record, Out::None, {}, 1},
        {0x0B, Arg::Record, Out::None, {}, -1},
        {0x0C, Arg::Record, Out::RecordAlways, {{52, 4}}, -1},
        {0x0D, Arg::Record, Out::None, {}, -1},
        {0x11, Arg::Record, Out::RecordOk, {{20, 4}}, -1},
        {0x12, Arg::Record, Out::None, {}, -1},
        {0x13, Arg::Record, Out::None, {}, -1},
        {0x2A, Arg::Record, Out::RecordAlways, {{24, 16}}, -1},
        {0x32, Arg::Record, Out::RecordOk, {{16, 4}}, -1},
        {0x33, Arg::Record, Out::None, {}, -1},
        {0x36, Arg::Record, Out::RecordOk, {{20, 4}}, -1},
        {0x38, Arg::Record, Out::RecordOk, {{0, 4}}, -1},
        {0x43, Arg::U32, Out::Small, {}, 0},
        {0x44, Arg::U32, Out::Small, {}, 0},
        {0x47, Arg::U16, Out::Small, {}, -1},
        {0x48, Arg::U16, Out::Small, {}, -1},
        {0x49, Arg::U16, Out::Small, {}, 0},
        {0x4A, Arg::None, Out::None, {}, 1},
        {0x4B, Arg::U32, Out::Small, {}, 0},
        {0x4F, Arg::None, Out::None, {}, 2},
        {0x51, Arg::U32, Out::Small, {}, 0},
        {0x52, Arg::None, Out::None, {}, 1},
        {0x53, Arg::None, Out::None, {}, 1},
    };
    return table;
}

// Gives the exact buffer size that is allocated, so any access by the command beyond it reaches
// the sanitizer.
std::size_t size_of(Arg a)
{
    return a == Arg::Record ? 88 : a == Arg::U32 ? 4 : a == Arg::U16 ? 2 : 0;
}

// Little-endian read. The top byte is widened before the shift by 24 so a byte of 0x80 or more
// does not overflow int. For example, bytes 01 02 03 04 give 0x04030201.
std::uint32_t get32(const Bytes &b, std::size_t off)
{
    return b[off] | b[off + 1] << 8 | b[off + 2] << 16 | static_cast<std::uint32_t>(b[off + 3]) << 24;
}

// Low word at off and high word at off+4, both little-endian.
std::uint64_t get64(const Bytes &b, std::size_t off)
{
    return get32(b, off) | static_cast<std::uint64_t>(get32(b, off + 4)) << 32;
}

// Before and after have the same length. A byte counts as inside when it falls in any of the
// ranges, and a change anywhere else fails.
bool changed_only(const Bytes &before, const Bytes &after, const std::vector<Range> &fields)
{
    for (std::size_t i = 0; i < before.size(); ++i) {
        bool inside = false;
        for (const auto &[from, len] : fields)
            inside |= i >= from && i < from + len;
        if (!inside && before[i] != after[i])
            return false;
    }
    return true;
}

// Called at the start of every input, so windows, flash entries, fake results and access records
// from the previous input do not leak into this one.
void reset_module()
{
    i2c_exit();
    bsp_register_mapping_irq(nullptr);
    std::memset(&g_cpld_info_list, 0, sizeof(g_cpld_info_list));
    std::memset(&g_fpga_info_list, 0, sizeof(g_fpga_info_list));
    std::memset(&g_flash_info_list, 0, sizeof(g_flash_info_list));
    g_board_type_hw_id = 0;
    kapi_reset();
}

void add_windows(board_logic_list &list, std::uint64_t base, unsigned count, std::uint64_t size)
{
    for (unsigned i = 0; i < count; ++i) {
        auto &e = list.entry[list.count++];
        e.base = base + i * 0x100000;
        e.size = size;
        e.mapped = ioremap(e.base, size);
    }
}

// Where the command may touch the physical space: the window entry or
// address its record names, or its fixed registers; empty: not checked.
std::vector<Range> allowed_places(const Cmd &c, const Bytes &rec)
{
    // The record names the window by index at offset 0, the length at 4 and the offset inside the
    // window at 8. An index past the list gives {0,0}, which no access of nonzero width can fit,
    // so any access fails the check.
    auto window = [&](const board_logic_list &l) -> std::vector<Range> {
        const std::uint32_t id = get32(rec, 0);
        if (id >= static_cast<std::uint32_t>(l.count))
            return {{0, 0}};
        return {{l.entry[id].base + get32(rec, 8), get32(rec, 4)}};
    };
    switch (c.n) {
    case 0x00: case 0x01: return window(g_cpld_info_list);
    case 0x02: case 0x03: return window(g_fpga_info_list);
    case 0x04: case 0x05:
        // A width of 8 takes a 64-bit address from offset 12, and any other width takes a 32-bit
        // address from offset 8. The range is as long as the width.
        return {{get32(rec, 4) == 8 ? get64(rec, 12) : get32(rec, 8), get32(rec, 4)}};
    case 0x43: return {{0xF601E088, 4}};
    case 0x44: return {{0x220000000, 4}};
    // Two bytes at 0x2E6 in the first CPLD window. With no CPLD window, no access is allowed at
    // all.
    case 0x49: return g_cpld_info_list.count > 0 ? std::vector<Range>{{g_cpld_info_list.entry[0].base + 0x2E6, 2}}
                                                 : std::vector<Range>{{0, 0}};
    case 0x4A: case 0x4B: return {{0xFC4FFFF0, 4}};
    case 0x4F: return {{0xFE000300, 8}};
    case 0x51: return {{0xF601E090, 4}};
    case 0x52: return {{0xFE00241C, 4}};
    case 0x53: return {{0xFE00245C, 4}};
    default: return {};
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    varda_fuzz::Input in(data, size);
    // Every input starts from an empty module, so a crash reproduces from that input alone.
    reset_module();
    const auto windows = in.take<std::uint8_t>();
    // Window size from 4 up to 8192 bytes. For example, byte 13 gives 13 % 12 = 1, so 8 bytes.
    const std::uint64_t win_size = std::uint64_t{4} << (in.take<std::uint8_t>() % 12);
    // Bits 0-1 and 2-3 of the same byte give at most two windows each. For example, 11 gives 11 %
    // 3 = 2 CPLD windows and (11 >> 2) % 3 = 2 FPGA windows.
    add_windows(g_cpld_info_list, kCpldBase, windows % 3, win_size);
    add_windows(g_fpga_info_list, kFpgaBase, (windows >> 2) % 3, win_size);
    const unsigned flashes = in.take<std::uint8_t>() % (BSP_FLASH_MAX + 1);
    g_flash_info_list.count = static_cast<s32>(flashes);
    for (unsigned i = 0; i < flashes; ++i)
        g_flash_info_list.entry[i] = {static_cast<s32>(i + 3), 0, 0x100000u * (i + 1), 0x20000, 2};
    // Bit i decides the result of fakes[i]. When it is set, the call returns -(i+2), so bit 2
    // makes dtap_read return -4. Otherwise it succeeds with 0.
    const auto results = in.take<std::uint32_t>();
    // The outside modules answer success or a failure of their own.
    const char *fakes[] = {"nb_iof_gpio_level_get", "nb_iof_gpio_level_set", "dtap_read", "dtap_write",
                           "nb_pci_config_read32", "nb_pci_config_write32", "nb_pci_get_device_bar"};
    for (std::size_t i = 0; i < std::size(fakes); ++i)
        kapi_fake_result(fakes[i], ((results >> i) & 1) != 0 ? -static_cast<long>(i + 2) : 0);

    // At most 8 steps, and fewer when the input runs out.
    for (int step = 0; step < 8 && !in.empty(); ++step) {
        const auto pick = in.take<std::uint8_t>();
        const auto where = in.take<std::uint8_t>();
        const auto fault = in.take<std::uint8_t>();
        const auto rec_bytes = in.bytes(88);
        Bytes rec(rec_bytes.begin(), rec_bytes.end());
        // A short tail is padded with 0xC3 so every record has all 88 bytes.
        rec.resize(88, 0xC3);
        // Access and log records are cleared so each check sees only this step's call.
        kapi_access_clear();
        kapi_log_clear();

        // One where-value in eight goes to board_reg. Bit 3 of it then takes the command from the
        // record's first word instead of the flash-list command 0x4504.
        if (where % 8 == 7) {  // /dev/board_reg
            const std::uint32_t cmd = (where & 8) != 0 ? get32(rec, 0) : 0x4504;
            Bytes list(136);
            // The 136-byte argument is the record repeated and XORed with the byte index, so it
            // differs from the flash layout.
            for (std::size_t i = 0; i < list.size(); ++i)
                list[i] = rec[i % rec.size()] ^ static_cast<std::uint8_t>(i);
            auto arg = std::make_unique<std::uint8_t[]>(list.size());
            std::copy(list.begin(), list.end(), arg.get());
            // An odd fault limits the readable bytes to fault % 137, and an even fault leaves all
            // 136 bytes readable.
            const std::size_t reach = fault % 2 == 1 ? fault % 137 : 136;
            kapi_user_fault(arg.get(), reach);
            const long r = morvat_board_reg_ioctl(cmd, arg.get());
            const Bytes after(arg.get(), arg.get() + list.size());
            // Any other command is rejected without touching the buffer.
            if (cmd != 0x4504) {
                FUZZ_CHECK(r == kArgError && after == list, "board_reg 0x%x: %ld", cmd, r);
            } else if (reach < 136) {
                FUZZ_CHECK(r == -EFAULT && after == list, "board_reg with %zu bytes reachable: %ld", reach, r);
            } else {
                // Expected layout: the flash count in the first 4 bytes, then the entries from
                // offset 8 at 32 bytes each. Bytes past the last entry keep their values.
                Bytes want = list;
                std::memcpy(want.data(), &g_flash_info_list.count, 4);
                std::memcpy(want.data() + 8, g_flash_info_list.entry, flashes * 32);
                FUZZ_CHECK(r == 0 && after == want, "board_reg flash list: %ld", r);
            }
            // board_reg only copies lists, whichever path it takes.
            FUZZ_CHECK(kapi_access_count() == 0, "board_reg touched registers");
            continue;
        }

        // A command of the table most of the time, else any number.
        const bool listed = pick < 224;
        // 224 of the 256 pick values choose a table row.
        const Cmd *c = listed ? &commands()[pick % commands().size()] : nullptr;
        // Otherwise the number comes from the record's last word XORed with pick. The loop below
        // still checks it as a listed command if it lands on one.
        const std::uint32_t cmd = listed ? 0xF0000000u + c->n : get32(rec, 84) ^ pick;
        for (const Cmd &k : commands())
            if (!listed && cmd == 0xF0000000u + k.n)
                c = &k;
        const std::size_t arg_size = c ? size_of(c->arg) : 0;
        // Exactly the argument's size: the sanitizer sees any access past it.
        auto arg = std::make_unique<std::uint8_t[]>(arg_size);
        std::copy_n(rec.begin(), arg_size, arg.get());
        const Bytes before(arg.get(), arg.get() + arg_size);
        // A faulting copy is only made when there are bytes to fault, and the reach is then always
        // below the size. For example, size 88 and fault 91 leave 3 bytes reachable.
        const std::size_t reach = fault % 2 == 1 && arg_size > 0 ? fault % arg_size : arg_size;
        kapi_user_fault(arg.get(), reach);
        // A baseline, so only misuse during this call is counted.
        const std::size_t violations = kapi_violations();

        const long r = morvat_hal_ioctl(cmd, arg.get());
        const Bytes after(arg.get(), arg.get() + arg_size);
        FUZZ_CHECK(kapi_violations() == violations, "command 0x%x misused the kernel: %s", cmd,
                   kapi_last_violation());
        // Commands not in the table get a zero-size argument, and they must be rejected and logged
        // without any register access.
        if (!c) {
            FUZZ_CHECK(r == kArgError, "unknown command 0x%x: %ld", cmd, r);
            FUZZ_CHECK(kapi_access_count() == 0 && kapi_log_all() != nullptr &&
                           std::strstr(kapi_log_all(), "is not support!") != nullptr,
                       "unknown command 0x%x ran or was not logged", cmd);
            continue;
        }
        // A record that cannot be copied in whole must fail before any register is touched. U32
        // and U16 arguments with a fault are still run and checked below.
        if (c->arg == Arg::Record && reach < arg_size) {
            FUZZ_CHECK(r == -EFAULT && after == before && kapi_access_count() == 0,
                       "command 0x%x with a faulting record: %ld", cmd, r);
            continue;
        }

        // Register accesses.
        int writes = 0;
        // An access passes only when it fits entirely inside one range. With the range
        // {0x80000010, 4}, a 4-byte access at 0x80000010 passes and one at 0x80000012 fails.
        const auto places = allowed_places(*c, rec);
        for (std::size_t i = 0; i < kapi_access_count(); ++i) {
            const kapi_access a = kapi_access_at(i);
            writes += a.write ? 1 : 0;
            // Without ranges the place is not checked, but writes are still counted.
            if (places.empty())
                continue;
            bool inside = false;
            for (const auto &[from, len] : places)
                inside |= a.phys >= from && a.phys + a.width <= from + len;
            FUZZ_CHECK(inside, "command 0x%x touched 0x%llx outside its place", cmd,
                       static_cast<unsigned long long>(a.phys));
        }
        // A negative max_writes skips the write count.
        if (c->max_writes >= 0)
            FUZZ_CHECK(writes <= c->max_writes, "command 0x%x made %d writes", cmd, writes);

        // What reached the caller.
        switch (c->out) {
        case Out::None:
            FUZZ_CHECK(after == before, "command 0x%x changed its argument", cmd);
            break;
        case Out::RecordOk:
        case Out::RecordAlways:
            // RecordAlways falls through to the copy-out checks even when the command fails.
            if (r != 0 && c->out == Out::RecordOk) {
                FUZZ_CHECK(after == before, "command 0x%x failed (%ld) and copied out", cmd, r);
            } else if (reach < arg_size) {
                FUZZ_CHECK(r == -EFAULT, "command 0x%x with a faulting copy out: %ld", cmd, r);
            } else {
                FUZZ_CHECK(changed_only(before, after, c->fields), "command 0x%x changed bytes not its own", cmd);
            }
            break;
        // On success the whole scalar must have been reachable. On a failure other than -EFAULT
        // the argument must be unchanged.
        case Out::Small:
            if (r == 0)
                FUZZ_CHECK(reach == arg_size, "command 0x%x: a faulting copy out reported success", cmd);
            else if (r != -EFAULT)
                FUZZ_CHECK(after == before, "command 0x%x failed (%ld) and copied out", cmd, r);
            break;
        }
        // Width rules for the raw register commands: 0x00 and 0x01 accept only 2, 0x02 and 0x03
        // accept 2 or 4, and 0x04 and 0x05 accept 4 or 8. For example, 0x01 with width 4 must
        // return -15 and make no access.
        if (c->n <= 0x05 && !(c->n >= 0x04 ? get32(rec, 4) == 4 || get32(rec, 4) == 8
                                            : get32(rec, 4) == 2 || (get32(rec, 4) == 4 && c->n >= 0x02)))
            FUZZ_CHECK(r == kArgError && kapi_access_count() == 0, "command 0x%x with width %u: %ld", cmd,
                       get32(rec, 4), r);
    }
    return 0;
}
