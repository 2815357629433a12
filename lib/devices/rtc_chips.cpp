// RTC chip drivers: M41T83, kv4731, DS3231 and RX8900CE.  Each keeps the
// time in the chip's BCD registers, reached through the register functions
// of its init data.  One table a chip says where the fields are and how
// they are written; the operations are written once over it.
#include <varda/log.h>
#include <varda/os.h>
#include <varda/print.h>
#include <varda/rtc.h>
#include <varda/task.h>

#include <brakset.h>
#include <fcntl.h>

#include "../platform/raii.h"
#include "devclass.h"

#include <array>
#include <cstdint>
#include <ctime>

namespace {

using varda::devclass::driver_of;

// ThreeBits stores the weekday as a number in the low three bits. OneBit stores it as one set bit
// per day.
enum class Weekday { ThreeBits, OneBit };
// FlagBit tests bit 4 of battery_reg, and BelowLevel compares the whole register against 0x90.
// Probe still reads the register, which catches a chip that does not answer, but always reports
// not low.
enum class Battery { Probe, FlagBit, BelowLevel };  // Probe: the chip answers, no indication
// Block writes the time or date part in one burst. EachVerified writes one register at a time and
// reads the part back, up to five times.
enum class Masked { Block, EachVerified };

// Format strings for self_test and show. get_failed takes an error code, and does_not_work takes
// the two second values.
struct Texts {
    const char *banner;
    const char *get_failed;
    const char *works;
    const char *does_not_work;
    const char *battery_failed;  // null: show prints no battery line
};

// One constant per chip, passed to the operations as a template reference, so every choice made on
// it is resolved per chip at compile time.
struct Chip {
    uint32_t driver;
    uint8_t first;        // first register of the time block
    bool hundredths;      // the block begins with a hundredths byte, written as 0
    // The masks are applied to the encoded BCD byte. kNone keeps all eight bits.
    uint8_t hour_mask;    // write masks
    uint8_t day_mask;
    uint8_t month_mask;
    Weekday weekday;
    Battery battery;
    // Read by chip_battery even for Probe chips.
    uint8_t battery_reg;
    Masked masked;
    Texts texts;
};

constexpr uint8_t kNone = 0xFF;

// The only chip with a hundredths byte, so its time fields start at register 1. It is also the
// only chip whose set-up is retried.
constexpr Chip kM41t83{1, 0x00, true, 0x7F, 0x3F, 0x1F, Weekday::ThreeBits, Battery::FlagBit, 0x0F, Masked::Block,
                       {"----------this is M41T83----------\n", "m41t83_get_time err,rc=0x%x\n", "m41t83 work well!\n",
                        "m41t83 does not work well!,sec[0]=%d,sec[1]=%d\n",
                        "m41t83_get_battery_lowlevel err,rc=0x%x\n"}};
// Its block starts at 0x13. Day and month are written unmasked, and the battery level is read from
// 0x84.
constexpr Chip kKv4731{3, 0x13, false, 0x3F, kNone, kNone, Weekday::ThreeBits, Battery::BelowLevel, 0x84,
                       Masked::Block,
                       {"----------this is KV4731----------\n", "kv4731_get_time error,rc=0x%x\n", "kv4731 work well!\n",
                        "kv4731 does not work well!,sec[0]=%d,sec[1]=%d\n",
                        "kv4731_get_battery_lowlevel err,rc=0x%x\n"}};
// Its null battery text keeps the battery line out of show. Its battery probe reads register 0.
constexpr Chip kDs3231{4, 0x00, false, 0x7F, 0x3F, 0x1F, Weekday::ThreeBits, Battery::Probe, 0x00,
                       Masked::EachVerified,
                       {"----------this is DS3231----------\n", "ds3231_get_time err,rc=0x%x\n", "ds3231 work well!\n",
                        "ds3231 does not work well!,sec[0]=%d,sec[1]=%d\n", nullptr}};
// The only chip that stores the weekday as one set bit.
constexpr Chip kRx8900{5, 0x00, false, 0x7F, 0x3F, 0x1F, Weekday::OneBit, Battery::Probe, 0x00, Masked::EachVerified,
                       {"----------this is RX890CE----------\n", "rx890ce_get_time err, rc=0x%x\n",
                        "rx890ce work well!\n", "rx890ce does not work well!, sec[0]=%d, sec[1]=%d\n", nullptr}};

constexpr dc_errcode code(const Chip &c, uint32_t reason) { return DC_ERRCODE(DC_CLASS_RTC, c.driver, reason); }

// ---- BCD -----------------------------------------------------------------------

constexpr uint8_t to_bcd(uint32_t v, uint8_t mask) { return static_cast<uint8_t>(((v % 10) + (v / 10) * 16) & mask); }
// tens_mask drops any bits above the tens digit. Example: 0x59 with mask 7 gives 9 + 5*10 = 59,
// and a flag in bit 7 of 0xD9 is ignored the same way.
constexpr uint32_t from_bcd(uint8_t b, uint32_t tens_mask) { return (b & 0x0Fu) + ((b >> 4) & tens_mask) * 10; }
// Only bit 4 carries the tens digit. Example: 0x12 gives 2 + 10 = 12.
constexpr uint32_t month_of(uint8_t b) { return (b & 0x0Fu) + ((b & 0x10u) != 0 ? 10 : 0); }
constexpr uint32_t year_of(uint8_t b) { return (b & 0x0Fu) + (b >> 4) * 10u; }

// ThreeBits keeps w&7, so 7 stays 7. OneBit maps 7 to 0x40 and 8 to 0x80. Any w outside 1 to 8
// becomes 0.
constexpr uint8_t weekday_to(const Chip &c, uint32_t w)
{
    if (c.weekday == Weekday::ThreeBits)
        return static_cast<uint8_t>(w & 7);
    return w >= 1 && w <= 8 ? static_cast<uint8_t>(1u << (w - 1)) : 0;
}

// One bit a day; an empty register, and one with bit 7 set, read as day 1.
constexpr uint32_t weekday_of(const Chip &c, uint8_t b)
{
    // With a one-bit weekday, the day is the position of the highest set bit. For example, 0x40
    // gives 7, and 0x05 gives 3 because the lower bit is ignored.
    if (c.weekday == Weekday::ThreeBits)
        return b & 7u;
    if (b == 0 || (b & 0x80) != 0)
        return 1;
    // Counts shifts until the byte is empty. That count is the 1-based position of its highest
    // bit.
    uint32_t day = 0;
    for (uint8_t v = b; v != 0; v >>= 1)
        ++day;
    return day;
}

// These compile-time checks fix the worked examples above, so a change to the helpers that breaks
// them stops the build.
static_assert(to_bcd(59, 0x7F) == 0x59 && to_bcd(23, 0x3F) == 0x23 && to_bcd(99, kNone) == 0x99);
static_assert(from_bcd(0x59, 7) == 59 && month_of(0x12) == 12 && year_of(0x99) == 99);
static_assert(weekday_to(kRx8900, 7) == 0x40 && weekday_of(kRx8900, 0x40) == 7 && weekday_of(kRx8900, 0x80) == 1);

// The time block: [hundredths,] second, minute, hour, weekday, day, month, year.
enum Field { kSecond, kMinute, kHour, kWeekday, kDay, kMonth, kYear, kFields };
using Block = std::array<uint8_t, kFields + 1>;

// Chips with a hundredths byte have their time fields shifted by one position in the block.
constexpr uint32_t first_field(const Chip &c) { return c.hundredths ? 1 : 0; }
// That gives 8 bytes for the M41T83 and 7 for the other chips.
constexpr uint32_t block_len(const Chip &c) { return first_field(c) + kFields; }
// Example: the kv4731 hour is at 0x13 + 0 + 2 = 0x15, and the M41T83 hour is at 0 + 1 + 2 = 3.
constexpr uint32_t reg_of(const Chip &c, Field f) { return c.first + first_field(c) + f; }

// The Block has room for the hundredths byte. Without one, its last byte is never written to the
// chip. With one, it stays 0 from b{}.
Block encode(const Chip &c, const dc_rtc_time &t)
{
    Block b{};
    uint8_t *f = b.data() + first_field(c);
    f[kSecond] = to_bcd(t.second, 0x7F);
    f[kMinute] = to_bcd(t.minute, 0x7F);
    f[kHour] = to_bcd(t.hour, c.hour_mask);
    f[kWeekday] = weekday_to(c, t.weekday);
    f[kDay] = to_bcd(t.day, c.day_mask);
    f[kMonth] = to_bcd(t.month, c.month_mask);
    // There is no range check here. A year of 123 would encode as 3 + 12*16 = 0xC3.
    f[kYear] = to_bcd(t.year, kNone);
    return b;
}

// Uses the read-back masks: 3 for the hour tens and 7 for minutes and seconds. Example: 0x23,
// 0x59, 0x59 gives 86399.
uint32_t seconds_of_day(const uint8_t *f) { return from_bcd(f[kHour], 3) * 3600 + from_bcd(f[kMinute], 7) * 60 + from_bcd(f[kSecond], 7); }

// ---- the driver object ----------------------------------------------------------

struct ChipDriver {
    dc_rtc_interf ops;
    dc_rtc_reg_ops regs;
    // Only the M41T83 paths read or write this field.
    uint32_t setup_state;  // M41T83: the result of its last set-up, 0 when it succeeded
};

ChipDriver *self(dc_rtc_interf *obj) { return driver_of<ChipDriver>(obj); }

// All chip access goes through the two board functions copied at init, which take a register, a
// length and a buffer.
dc_errcode read_regs(const ChipDriver &d, uint32_t reg, uint32_t len, uint8_t *buf) { return d.regs.read_reg(reg, len, buf); }
dc_errcode write_regs(const ChipDriver &d, uint32_t reg, uint32_t len, uint8_t *buf) { return d.regs.write_reg(reg, len, buf); }

// ---- M41T83 set-up ---------------------------------------------------------------

constexpr uint32_t kM41Halt = 0x0C, kM41Stop = 0x01, kM41Osc = 0x13;

// Restarts a halted or stopped oscillator.  The first failure is the one
// reported: later steps are still tried.
dc_errcode m41t83_setup(const ChipDriver &d)
{
    uint8_t v = 0;
    // A failed read of the halt register returns at once, before the sleep.
    dc_errcode rc = read_regs(d, kM41Halt, 1, &v);
    if (rc != DC_OK)
        return rc;
    // Clears bit 6 of register 0x0C, writing only if it was set. A failed write also returns at
    // once.
    if ((v & 0x40) != 0) {
        v &= static_cast<uint8_t>(~0x40);
        if ((rc = write_regs(d, kM41Halt, 1, &v)) != DC_OK)
            return rc;
    }
    // From this point failures no longer stop the set-up. result keeps the first one.
    dc_errcode result = read_regs(d, kM41Stop, 1, &v);
    // Clears bit 7 of register 0x01 if it is set.
    if (result == DC_OK && (v & 0x80) != 0) {
        v &= 0x7F;
        result = write_regs(d, kM41Stop, 1, &v);
    }
    const auto keep_first = [&result](dc_errcode step) {
        if (result == DC_OK)
            result = step;
    };
    // Sets bit 0 of register 0x13 if it is clear. This happens even when an earlier step has
    // already failed.
    rc = read_regs(d, kM41Osc, 1, &v);
    keep_first(rc);
    if (rc == DC_OK && (v & 0x01) == 0) {
        v |= 0x01;
        keep_first(write_regs(d, kM41Osc, 1, &v));
    }
    // The 20 ms sleep runs whenever the first stage succeeded, even if a later step failed.
    dc_task_sleep_milisecond(20);
    return result;
}

// The M41T83 repeats a failed set-up before each operation; the operation
// then runs whatever the set-up gave.
template <const Chip &C>
void retry_setup(ChipDriver &d)
{
    // Only the M41T83 instantiation contains this code. A stored DC_OK skips it, so a successful
    // set-up is never repeated.
    if constexpr (&C == &kM41t83) {
        if (d.setup_state != DC_OK)
            d.setup_state = m41t83_setup(d);
    }
}

// ---- operations --------------------------------------------------------------------

template <const Chip &C>
dc_errcode chip_set_time(dc_rtc_interf *obj, const dc_rtc_time *t)
{
    // No range check is done here. dc_rtc_set_time validates before dispatching, but rx8900_setup
    // calls set_time directly.
    if (t == nullptr)
        return code(C, DC_REASON_BAD_PARAM);
    ChipDriver &d = *self(obj);
    retry_setup<C>(d);
    Block b = encode(C, *t);
    // One burst from the first register. On the M41T83 it includes the hundredths byte, written as
    // 0.
    return write_regs(d, C.first, block_len(C), b.data());
}

template <const Chip &C>
dc_errcode chip_get_time(dc_rtc_interf *obj, dc_rtc_time *t)
{
    if (t == nullptr)
        return code(C, DC_REASON_BAD_PARAM);
    ChipDriver &d = *self(obj);
    retry_setup<C>(d);
    Block b{};
    if (const dc_errcode rc = read_regs(d, C.first, block_len(C), b.data()); rc != DC_OK)
        return rc;
    // Any hundredths byte is skipped, and the seconds field is read from the next byte.
    const uint8_t *f = b.data() + first_field(C);
    t->second = from_bcd(f[kSecond], 7);
    t->minute = from_bcd(f[kMinute], 7);
    // The masks drop any bits above the tens digit: 7 for seconds and minutes, 3 for hour and day.
    // Example: an hour byte of 0x23 gives 23.
    t->hour = from_bcd(f[kHour], 3);
    t->weekday = weekday_of(C, f[kWeekday]);
    t->day = from_bcd(f[kDay], 3);
    t->month = month_of(f[kMonth]);
    t->year = year_of(f[kYear]);
    // Both reserved words are always zeroed, so callers see no stale data in them.
    t->reserved[0] = t->reserved[1] = 0;
    return DC_OK;
}

template <const Chip &C>
dc_errcode chip_battery(dc_rtc_interf *obj, uint32_t *low)
{
    if (low == nullptr)
        return code(C, DC_REASON_BAD_PARAM);
    ChipDriver &d = *self(obj);
    retry_setup<C>(d);
    uint8_t v = 0;
    if (const dc_errcode rc = read_regs(d, C.battery_reg, 1, &v); rc != DC_OK)
        return rc;
    switch (C.battery) {
    // Example: 0x10 or 0x30 reads as low, and 0x20 does not.
    case Battery::FlagBit: *low = (v & 0x10) != 0; break;
    // The whole byte is compared. For example, 0x8F is low and 0x90 is not.
    case Battery::BelowLevel: *low = v < 0x90; break;
    case Battery::Probe: *low = 0; break;
    }
    return DC_OK;
}

// Each register written alone, then the part read back; the chip's clock
// may tick between, so a time one second on counts as written.
template <const Chip &C>
dc_errcode write_verified(const ChipDriver &d, const dc_rtc_time &t, bool date)
{
    Block b = encode(C, t);
    // The time part covers three registers (second, minute, hour). The date part covers four
    // (weekday, day, month, year).
    const Field from = date ? kWeekday : kSecond;
    const uint32_t count = date ? 4 : 3;
    for (int attempt = 0; attempt < 5; ++attempt) {
        dc_errcode failed = DC_OK;
        // Every register is tried even after one fails. Any failure then ends the retries and
        // returns the failure codes ORed together.
        for (uint32_t i = 0; i < count; ++i)
            failed |= write_regs(d, reg_of(C, Field(from + i)), 1, &b[from + i]);
        if (failed != DC_OK)
            return failed;
        // Indexed by field, so the read lands at the same positions as in the block. back[kDay] is
        // the day for both parts.
        std::array<uint8_t, kFields> back{};
        if (const dc_errcode rc = read_regs(d, reg_of(C, from), count, back.data() + from); rc != DC_OK)
            return rc;
        bool same;
        if (date) {
            same = weekday_of(C, back[kWeekday]) == t.weekday && from_bcd(back[kDay], 3) == t.day &&
                   month_of(back[kMonth]) == t.month && year_of(back[kYear]) == t.year;
        } else {
            // Accepts a one-second tick between write and read-back. Example: writing 12:00:59
            // (43259) and reading 12:01:00 (43260) passes. A tick from 23:59:59 to 00:00:00 does
            // not, so another attempt is made.
            const uint32_t wanted = t.hour * 3600 + t.minute * 60 + t.second;
            const uint32_t got = seconds_of_day(back.data());
            same = got == wanted || got == wanted + 1;
        }
        if (same)
            return DC_OK;
        // Waits 10 ms before writing the whole part again.
        const timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    // Reached only after five attempts that each wrote successfully but read back a different
    // value.
    return code(C, DC_REASON_CHECK_FAILED);
}

template <const Chip &C>
dc_errcode chip_set_masked(dc_rtc_interf *obj, const dc_rtc_time *t, uint32_t mask)
{
    // mask must be exactly DC_RTC_MASK_TIME or DC_RTC_MASK_DATE. Combined bits are rejected.
    if (t == nullptr || (mask != DC_RTC_MASK_TIME && mask != DC_RTC_MASK_DATE))
        return code(C, DC_REASON_BAD_PARAM);
    ChipDriver &d = *self(obj);
    retry_setup<C>(d);
    const bool date = mask == DC_RTC_MASK_DATE;
    if constexpr (C.masked == Masked::EachVerified) {
        return write_verified<C>(d, *t, date);
    } else {
        // The time part carries the hundredths byte where the chip has one.
        Block b = encode(C, *t);
        // Example: on the M41T83 the split is 4, so the time part writes hundredths, second,
        // minute and hour from register 0, and the date part writes four bytes from register 4. On
        // the kv4731 the split is 3, with the date starting at 0x16.
        const uint32_t split = first_field(C) + kWeekday;
        return date ? write_regs(d, C.first + split, kFields - kWeekday, b.data() + split)
                    : write_regs(d, C.first, split, b.data());
    }
}

template <const Chip &C>
dc_errcode chip_self_test(dc_rtc_interf *obj)
{
    // Both reads go through obj->get_time, so the M41T83 set-up retry runs here too.
    dc_rtc_time first{}, second{};
    dc_errcode rc = obj->get_time(obj, &first);
    if (rc == DC_OK)
        rc = dc_task_sleep_second(2);
    // A failed first read and a failed sleep are both reported with the get_failed text. A failed
    // second read returns without printing.
    if (rc != DC_OK) {
        dc_mml_scmd_printf(C.texts.get_failed, static_cast<unsigned>(rc));
        return rc;
    }
    if ((rc = obj->get_time(obj, &second)) != DC_OK)
        return rc;
    // A running clock moves about two seconds between the reads, so equal second values mean it is
    // stopped.
    if (first.second == second.second) {
        dc_mml_scmd_printf(C.texts.does_not_work, static_cast<int>(first.second), static_cast<int>(second.second));
        return code(C, DC_REASON_CHECK_FAILED);
    }
    dc_mml_scmd_printf("%s", C.texts.works);
    return DC_OK;
}

// Prints nothing if the time read fails. The battery line is compiled in only for chips with a
// battery text, which are the M41T83 and the kv4731.
template <const Chip &C>
dc_errcode chip_show(dc_rtc_interf *obj)
{
    dc_rtc_time t{};
    dc_errcode rc = obj->get_time(obj, &t);
    if (rc != DC_OK) {
        dc_mml_scmd_printf(C.texts.get_failed, static_cast<unsigned>(rc));
        return rc;
    }
    dc_mml_scmd_printf("%s", C.texts.banner);
    dc_mml_scmd_printf("current time is     :%02d-%02d-%02d,%02d:%02d:%02d\n", static_cast<int>(t.year),
                       static_cast<int>(t.month), static_cast<int>(t.day), static_cast<int>(t.hour),
                       static_cast<int>(t.minute), static_cast<int>(t.second));
    dc_mml_scmd_printf("day in week         :%d\n", static_cast<int>(t.weekday));
    if constexpr (C.texts.battery_failed != nullptr) {
        uint32_t low = 0;
        if ((rc = obj->get_battery_lowlevel(obj, &low)) != DC_OK) {
            dc_mml_scmd_printf(C.texts.battery_failed, static_cast<unsigned>(rc));
            return rc;
        }
        dc_mml_scmd_printf("battery state       : %s\n", low != 0 ? "low" : "normal");
    }
    return DC_OK;
}

// Frees the object that obj points to. obj must not be used afterwards.
dc_errcode chip_destroy(dc_rtc_interf *obj)
{
    dc_free(obj);
    return DC_OK;
}

// ---- init, per chip ------------------------------------------------------------

errno_t copy_ops(ChipDriver &d, const void *param) { return memcpy_s(&d.regs, sizeof d.regs, param, sizeof d.regs); }

// Init fails with BAD_PARAM unless both register functions are set.
bool ops_complete(const ChipDriver &d) { return d.regs.read_reg != nullptr && d.regs.write_reg != nullptr; }

// A chip that does not answer yet is still created: the set-up is tried
// again before each later operation.
dc_errcode m41t83_init(dc_rtc_interf *obj, const void *param)
{
    ChipDriver &d = *self(obj);
    // memcpy_s copies exactly sizeof regs bytes. A failure is returned as its errno_t value.
    if (const errno_t rc = copy_ops(d, param); rc != EOK) {
        dc_mml_scmd_printf("memcpy_s error!\n");
        return static_cast<dc_errcode>(rc);
    }
    if (!ops_complete(d))
        return code(kM41t83, DC_REASON_BAD_PARAM);
    // The set-up result is stored rather than returned, so init succeeds even when the chip is
    // silent.
    d.setup_state = m41t83_setup(d);
    return DC_OK;
}

// A failed copy returns the plain code 1.
dc_errcode kv4731_init(dc_rtc_interf *obj, const void *param)
{
    ChipDriver &d = *self(obj);
    if (copy_ops(d, param) != EOK)
        return 1;
    return ops_complete(d) ? DC_OK : code(kKv4731, DC_REASON_BAD_PARAM);
}

dc_errcode ds3231_init(dc_rtc_interf *obj, const void *param)
{
    ChipDriver &d = *self(obj);
    if (const errno_t rc = copy_ops(d, param); rc != EOK)
        return static_cast<dc_errcode>(rc);
    return ops_complete(d) ? DC_OK : code(kDs3231, DC_REASON_BAD_PARAM);
}

constexpr uint32_t kRxSelect = 0x0D;
constexpr uint8_t kRxSetBits = 0x0C;
constexpr dc_log_id kRxLog = 1;

// The marker file says that a chip on this board was set up before: when
// such a chip comes up with its bits clear, it has lost its time as well.
dc_errcode rx8900_setup(dc_rtc_interf *obj, const ChipDriver &d)
{
    // Whether the marker opens, as marker.ok() reports, decides seen_before.
    const varda::Fd marker(open(DC_RTC_RX890CE_MARKER, O_RDONLY));
    const bool seen_before = marker.ok();
    uint8_t v = 0;
    dc_errcode rc = read_regs(d, kRxSelect, 1, &v);
    if (rc != DC_OK) {
        dc_log_msg(kRxLog, "init_chip get RTC_FSELREG faild:0x%x\n", static_cast<unsigned>(rc));
        return rc;
    }
    dc_log_msg(kRxLog, "init_chip RTC_FSELREG:0x%x, ver_flag:0x%x\n", static_cast<unsigned>(v), seen_before ? 1u : 0u);
    // If either select bit is already set, the chip keeps its time and no marker is created.
    if ((v & kRxSetBits) != 0)
        return DC_OK;
    // The chip was set up before but its bits are clear, so it gets a fixed time through the
    // driver's own set_time, written as one block.
    if (seen_before) {
        const dc_rtc_time lost{0, 0, 16, 31, 12, 1, 1, {0, 0}};
        if ((rc = obj->set_time(obj, &lost)) != DC_OK) {
            dc_log_msg(kRxLog, "init_chip rx890ce_set_time faild:0x%x\n", static_cast<unsigned>(rc));
            return rc;
        }
    }
    // The bits are set only after any time write has succeeded.
    v |= kRxSetBits;
    if ((rc = write_regs(d, kRxSelect, 1, &v)) != DC_OK) {
        dc_log_msg(kRxLog, "init_chip burst_write_reg faild:0x%x\n", static_cast<unsigned>(rc));
        return rc;
    }
    // The marker is created only on a first set-up.
    if (!seen_before)
        varda::Fd(open(DC_RTC_RX890CE_MARKER, O_WRONLY | O_CREAT | O_NOFOLLOW, 0644));  // a failure is ignored
    return DC_OK;
}

// Unlike the M41T83, a failed set-up here is returned from init.
dc_errcode rx8900_init(dc_rtc_interf *obj, const void *param)
{
    ChipDriver &d = *self(obj);
    if (copy_ops(d, param) != EOK)
        return code(kRx8900, DC_REASON_CHECK_FAILED);
    if (!ops_complete(d))
        return code(kRx8900, DC_REASON_BAD_PARAM);
    return rx8900_setup(obj, d);
}

// Positional initialization, so the order must match the members of dc_rtc_interf: init, destroy,
// self_test, show, set_time, get_time, get_battery_lowlevel, set_time_with_mask.
template <const Chip &C>
constexpr dc_rtc_interf ops_with(dc_errcode (*init)(dc_rtc_interf *, const void *))
{
    return {init,           chip_destroy,      chip_self_test<C>, chip_show<C>,
            chip_set_time<C>, chip_get_time<C>, chip_battery<C>,   chip_set_masked<C>};
}

// C.driver must be a constant expression because it is used as a template argument, which it is
// for the four Chip constants.
template <const Chip &C>
dc_errcode install(void **out, dc_errcode (*init)(dc_rtc_interf *, const void *))
{
    return varda::devclass::install<ChipDriver, DC_CLASS_RTC, C.driver>(out, ops_with<C>(init));
}

}  // namespace

extern "C" {

// Each install pairs a chip's table with its own init function.
dc_errcode dc_rtc_m41t83_install(void **obj) { return install<kM41t83>(obj, m41t83_init); }
dc_errcode dc_rtc_kv4731_install(void **obj) { return install<kKv4731>(obj, kv4731_init); }
dc_errcode dc_rtc_ds3231_install(void **obj) { return install<kDs3231>(obj, ds3231_init); }
dc_errcode dc_rtc_rx890ce_install(void **obj) { return install<kRx8900>(obj, rx8900_init); }

}  // extern "C"
