// Secure-boot provisioning: two arbitrary flash copies (records and
// active-state words) through the info, result and active-state commands,
// over flash functions that fail on demand.  Oracle: no crash, out is
// written within the size the mode asks for, a successful load leaves both
// copies equal (unless a flash call failed on the way), and the active
// state read is one a copy holds under its magic, or 0.
//
// Input: failing flash calls (4 bytes, one bit a call), command choices
// (1 byte each, taken as needed), then the bytes of the two copies.
#include <varda/secboot.h>

#include <array>
#include <cstring>
#include <vector>

#include "fuzz.h"

namespace {

constexpr std::uint32_t kRec = DC_SB_PROC_INFO_LEN;
constexpr std::uint32_t kSpan = kRec + 8;
constexpr std::uint32_t kCopy[2] = {0, 0x1000};

std::array<std::uint8_t, 0x2000> g_flash;
std::uint32_t g_fail = 0;
unsigned g_calls = 0;
unsigned g_failures = 0;

bool fails()
{
    const bool f = g_calls < 32 && ((g_fail >> g_calls) & 1) != 0;
    ++g_calls;
    g_failures += f ? 1 : 0;
    return f;
}

int read_fn(std::uint32_t addr, std::uint32_t len, void *buf)
{
    FUZZ_CHECK(addr + len <= g_flash.size(), "read outside the copies: %u+%u", addr, len);
    if (fails())
        return -1;
    std::memcpy(buf, g_flash.data() + addr, len);
    return 0;
}

int write_fn(std::uint32_t addr, std::uint32_t len, const void *buf)
{
    FUZZ_CHECK(addr + len <= g_flash.size(), "write outside the copies: %u+%u", addr, len);
    if (fails())
        return -1;
    std::memcpy(g_flash.data() + addr, buf, len);
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static bool configured = false;
    char result[256];
    if (!configured) {
        sb_block_cfg cfg{0, 0, {{kCopy[0], 0, read_fn, write_fn}, {kCopy[1], 0, read_fn, write_fn}}};
        FUZZ_CHECK(dc_sec_boot_ate_entry(0, reinterpret_cast<uintptr_t>(&cfg), result, nullptr) == 0, "configure");
        configured = true;
    }
    varda_fuzz::Input in(data, size);
    g_fail = in.take<std::uint32_t>();
    g_calls = 0;
    const auto cmds = in.bytes(4);
    g_flash.fill(0xFF);
    for (std::uint32_t copy : kCopy) {
        const auto b = in.bytes(kSpan);
        std::memcpy(g_flash.data() + copy, b.data(), b.size());
    }
    for (std::uint8_t c : cmds) {
        const std::uint32_t cmd = 2 + c % 3;
        if (cmd == 2) {
            const std::uint32_t mode = (c >> 2) % 4;
            std::vector<char> out(DC_SB_INFO_OUT_MODE0 + 1, '\x7f');
            const unsigned failures = g_failures;
            const int rc = dc_sec_boot_ate_entry(2, mode, result, out.data());
            FUZZ_CHECK(out.back() == '\x7f', "info wrote past its size");
            // A failed store of the recovered record is logged and passed
            // over; without one, a good load leaves equal copies.
            if (rc == 0 && failures == g_failures)
                FUZZ_CHECK(std::memcmp(g_flash.data() + kCopy[0], g_flash.data() + kCopy[1], kRec) == 0,
                           "copies differ after a good load");
        } else if (cmd == 3) {
            (void)dc_sec_boot_ate_entry(3, 0, result, nullptr);
        } else {
            std::uint32_t state = 0xDEADBEEF;
            if (dc_sec_boot_ate_entry(4, 0, result, &state) != 0)
                continue;
            bool held = state == 0;
            for (std::uint32_t copy : kCopy) {
                std::uint32_t rec[2];
                std::memcpy(rec, g_flash.data() + copy + kRec, 8);
                held = held || (rec[0] == 0x11223344 && rec[1] == state);
            }
            FUZZ_CHECK(held, "active state %u held by no copy", state);
        }
        FUZZ_CHECK(std::memchr(result, '\0', sizeof result) != nullptr, "result not terminated");
    }
    return 0;
}
