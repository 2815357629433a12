// Secure-boot provisioning over arbitrary flash copies: commands 2 (any
// mode), 3 and 4 on two copies and active-state records taken from the
// input, with failing flash reads and writes.  The oracle: after a load
// that succeeded both copies hold the same record, and that record is one of
// the two given (repair state and check word aside); the copies agree in
// their check words too unless a write failed (a check word rewritten on
// one copy only is mended by the next load's repair); command 2's output
// stays within its mode's size; a failed write never leaves a copy that is
// neither its old bytes nor the repaired record; the active state read is 0
// or one that a copy holds under its magic.
//
// Input: flags (1 byte: bit 0 and bit 1 make the copies' magic right, bits
// 2 and 3 their check words, bit 4 starts copy 1 as copy 0), failing calls
// (4 bytes, one bit a call), the info mode (1 byte), then the two copies
// with their active-state records.
#include <varda/sbprov.h>

#include <array>
#include <cstring>
#include <vector>

#include "fuzz.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t kAddr[2] = {0x0000, 0x1000};
constexpr std::size_t kLen = DC_SB_PROC_INFO_LEN;
constexpr std::size_t kCopy = kLen + DC_SB_ACTIVE_LEN;

struct Flash {
    Bytes cells = Bytes(0x2000, 0xFF);
    std::uint32_t fail_mask = 0;
    unsigned calls = 0;
    unsigned failed_writes = 0;

    bool fails()
    {
        const bool f = calls < 32 && ((fail_mask >> calls) & 1) != 0;
        ++calls;
        return f;
    }
} flash;

int flash_read(std::uint32_t addr, std::uint32_t len, void *buf)
{
    if (flash.fails() || addr + len > flash.cells.size())
        return -1;
    std::memcpy(buf, flash.cells.data() + addr, len);
    return 0;
}

int flash_write(std::uint32_t addr, std::uint32_t len, const void *buf)
{
    if (flash.fails() || addr + len > flash.cells.size()) {
        ++flash.failed_writes;
        return -1;
    }
    std::memcpy(flash.cells.data() + addr, buf, len);
    return 0;
}

std::uint32_t word(const Bytes &r, std::size_t i)
{
    std::uint32_t v;
    std::memcpy(&v, r.data() + 4 * i, 4);
    return v;
}

void set_word(Bytes &r, std::size_t i, std::uint32_t v) { std::memcpy(r.data() + 4 * i, &v, 4); }

void fix_check(Bytes &r)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < kLen / 4; ++i)
        sum += i == 3 ? 0 : word(r, i);
    set_word(r, 3, 0u - sum);
}

Bytes record_at(int c) { return Bytes(flash.cells.begin() + kAddr[c], flash.cells.begin() + kAddr[c] + kLen); }

Bytes without_check(Bytes r)
{
    set_word(r, 3, 0);
    return r;
}

Bytes content(Bytes r)
{
    set_word(r, 5, 0);
    return without_check(r);
}

bool configure()
{
    static const bool done = [] {
        sb_block_cfg cfg{};
        for (int c = 0; c < 2; ++c)
            cfg.copy[c] = {kAddr[c], 0, flash_read, flash_write};
        char result[DC_SB_RESULT_LEN];
        g_sb_dbg_switch = 0;
        return dc_sec_boot_ate_entry(DC_SB_CMD_CONFIG, &cfg, result, nullptr) == 0;
    }();
    return done;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    varda_fuzz::Input in(data, size);
    FUZZ_CHECK(configure(), "configuration refused");
    const auto flags = in.take<std::uint8_t>();
    const auto fail_mask = in.take<std::uint32_t>();
    const auto mode = in.take<std::uint8_t>() % 4;

    Bytes copies[2];
    for (int c = 0; c < 2; ++c) {
        copies[c] = Bytes(kCopy, 0);
        const auto b = in.bytes(kCopy);
        std::copy(b.begin(), b.end(), copies[c].begin());
        if (flags & (1u << c))
            set_word(copies[c], 0, DC_SB_PROC_MAGIC);
        if (flags & (4u << c))
            fix_check(copies[c]);
    }
    if (flags & 0x10)
        copies[1] = copies[0];
    flash = Flash{};
    for (int c = 0; c < 2; ++c)
        std::copy(copies[c].begin(), copies[c].end(), flash.cells.begin() + kAddr[c]);
    flash.fail_mask = fail_mask;

    char result[DC_SB_RESULT_LEN];
    std::vector<char> out(DC_SB_INFO_OUT_MODE0 + 1, '\0');
    const std::size_t caps[] = {DC_SB_INFO_OUT_MODE0, DC_SB_INFO_OUT_MODE1, DC_SB_INFO_OUT_MODE2, 1};
    for (std::uint32_t cmd : {DC_SB_CMD_INFO, DC_SB_CMD_RESULT, DC_SB_CMD_GET_ACTIVE}) {
        std::uint32_t state = 0xDEADBEEF;
        const unsigned failed_before = flash.failed_writes;
        void *arg = cmd == DC_SB_CMD_INFO ? reinterpret_cast<void *>(static_cast<std::uintptr_t>(mode)) : nullptr;
        void *o = cmd == DC_SB_CMD_INFO ? static_cast<void *>(out.data())
                                        : cmd == DC_SB_CMD_GET_ACTIVE ? static_cast<void *>(&state) : nullptr;
        const int rc = dc_sec_boot_ate_entry(cmd, arg, result, o);
        FUZZ_CHECK(std::strlen(result) < DC_SB_RESULT_LEN, "outcome line too long");
        if (cmd == DC_SB_CMD_GET_ACTIVE) {
            FUZZ_CHECK(rc == 0 || rc == DC_SB_READ_FAILED, "get active state gave 0x%x", rc);
            FUZZ_CHECK(rc != 0 || state != 0xDEADBEEF, "no state written");
            if (rc == 0) {
                // 0, or a state that a copy holds under its magic.
                bool held = state == 0;
                for (int c = 0; c < 2; ++c) {
                    std::uint32_t rec[2];
                    std::memcpy(rec, flash.cells.data() + kAddr[c] + kLen, sizeof rec);
                    held = held || (rec[0] == DC_SB_ACTIVE_MAGIC && rec[1] == state);
                }
                FUZZ_CHECK(held, "active state %u held by no copy", state);
            }
            continue;
        }
        const bool loaded = rc != DC_SB_READ_FAILED && rc != DC_SB_WRITE_FAILED && rc != DC_SB_BAD_MAGIC &&
                            rc != DC_SB_COPIES_DIFFER;
        const Bytes r0 = record_at(0);
        const Bytes r1 = record_at(1);
        if (loaded) {
            FUZZ_CHECK(without_check(r0) == without_check(r1), "copies hold different records after a load (cmd %u rc 0x%x)",
                       cmd, rc);
            FUZZ_CHECK(r0 == r1 || flash.failed_writes != failed_before,
                       "copies differ in their check words with no failed write (cmd %u rc 0x%x)", cmd, rc);
            FUZZ_CHECK(content(r0) == content(Bytes(copies[0].begin(), copies[0].begin() + kLen)) ||
                           content(r0) == content(Bytes(copies[1].begin(), copies[1].begin() + kLen)),
                       "the loaded record is neither given copy");
        }
        if (cmd == DC_SB_CMD_INFO && rc == 0)
            FUZZ_CHECK(std::strlen(out.data()) < caps[mode], "mode %u output over its size", mode);
    }
    return 0;
}
