// Clock class: one free-running counter for the whole library, and its
// drivers: the system counter, the SoC system clock and four variants of a
// 64-bit down-counting timer, each read through a register window mapped
// from UIO.  get_count is on the path of every log line, so it only loads
// registers: no system call.
#include <varda/clock.h>
#include <varda/log.h>
#include <varda/os.h>
#include <varda/uio.h>

#include "../platform/raii.h"
#include "devclass.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <span>

extern "C" {
// This is the only slot ClockClass exposes. It stays null until a clock is created in it, and
// dc_clock_delay_us reads it directly instead of going through the class.
VARDA_API dc_clock_interf *g_clock_interf = nullptr;
}

namespace {

using varda::devclass::driver_of;

// These are the traits DeviceClass works from. There is one slot, the class id, and the
// completeness test, which requires get_freq and get_count but not get_max_val, so
// dc_clock_delay_us checks that slot itself.
struct ClockClass {
    using Object = dc_clock_interf;
    static constexpr uint32_t kClass = DC_CLASS_CLOCK;
    static std::span<Object *, 1> slots() { return std::span<Object *, 1>(&g_clock_interf, 1); }
    static bool complete(const Object &obj) { return obj.get_freq != nullptr && obj.get_count != nullptr; }
    // The printf prints the failure code in hex.
    static void init_failed(dc_errcode rc) { std::printf("clock init fail 0x%x\n", static_cast<unsigned>(rc)); }
};
using Clock = varda::devclass::DeviceClass<ClockClass>;

// This is the log id dc_clock_delay_us uses for its parameter and slot errors.
constexpr dc_log_id kGeneralError = 1;
// This is the class number of the 64-bit timers, used both in their error codes and when
// installing them.
constexpr uint32_t kClassTimer64 = 0x2E;

// Codes and log ids of the system counter and system clock drivers (class
// 0x21, driver 1) and of the 64-bit timers (class 0x2E, driver 0).
constexpr dc_errcode kClockDrv = DC_ERRCODE(DC_CLASS_CLOCK, 1, 0);
constexpr dc_errcode kTimerDrv = DC_ERRCODE(kClassTimer64, 0, 0);
constexpr dc_errcode kClockDrvBad = kClockDrv | DC_REASON_BAD_PARAM;
constexpr dc_errcode kTimerBad = kTimerDrv | DC_REASON_BAD_PARAM;
constexpr dc_log_id kClockDrvLog = kClockDrv | DC_LOG_ERROR;
constexpr dc_log_id kTimerLog = kTimerDrv | DC_LOG_ERROR;
// This is the reason added to a driver code when the frequency ioctl fails.
constexpr uint32_t kReasonRequest = 0xB;
// This is the reason timer64_init and timer64_ext_init add when mapping fails; the other drivers
// use DC_REASON_OPEN.
constexpr uint32_t kReasonMap = 0x66;
// Every driver reports this as its counter maximum, which lets elapsed rely on plain unsigned
// wrap.
constexpr uint64_t kAllOnes = ~uint64_t{0};

// ---- conversions -----------------------------------------------------------

// From the exact frequency: truncating it to whole MHz first would make a
// 19.2 MHz count read up to a second's worth of nanoseconds too many.
constexpr uint32_t nanoseconds_of(uint64_t count, uint32_t hz)
{
    // count % hz is below hz, which is at most 2^32-1. Times 1e9 it stays under 2^64, and the
    // quotient is below 1e9, so it fits 32 bits.
    return static_cast<uint32_t>((count % hz) * 1000000000ull / hz);
}

// The product of two 32-bit values fits 64 bits, and the division truncates: 1 us at 19.2 MHz
// gives 19 ticks, not 19.2.
constexpr uint64_t ticks_for(uint32_t us, uint32_t hz) { return uint64_t{us} * hz / 1000000u; }

static_assert(nanoseconds_of(200000001, 200000000) == 5);
static_assert(nanoseconds_of(2 * 19200000ull - 1, 19200000) == 999999947);
static_assert(ticks_for(1000, 200000000) == 200000);

// Ticks from `start` to `now` on a counter that runs from 0 to `max` and
// wraps to 0.
constexpr uint64_t elapsed(uint64_t start, uint64_t now, uint64_t max)
{
    // With a full 64-bit counter the unsigned subtraction already wraps modulo 2^64. Otherwise,
    // for max 9, start 7 and now 1, the count is (9-7)+1+1 = 4 ticks: 8, 9, 0, 1.
    if (now >= start || max == kAllOnes)
        return now - start;
    return (max - start) + now + 1;
}

// ---- register windows --------------------------------------------------------

struct Window {
    void *map;                // what the UIO layer mapped, null when nothing is
    uint32_t map_len;         // bytes mapped: the window's offset in the map + its size
    volatile uint32_t *regs;  // the registers the driver uses

    // Offsets are in bytes and are turned into word indexes, so they must be multiples of 4. The
    // volatile pointer makes each access reach the register, in program order.
    uint32_t rd(uint32_t off) const { return regs[off / 4]; }
    void wr(uint32_t off, uint32_t v) const { regs[off / 4] = v; }
};

// This is one register store of a start sequence.
struct RegWrite {
    uint32_t off;
    uint32_t value;
};

// One register layout: where the count is and how the counter is started.
struct Layout {
    // These are the byte offsets of the count's low and high words in the window.
    uint32_t low, high;
    bool counts_down;                 // the count is the complement of the value
    dc_errcode bad;                   // the driver's code for a null pointer
    uint32_t control, enable;         // started when control & enable is clear
    std::span<const RegWrite> start;  // written in this order
};

// The count halves are zeroed before bit 0 of the control register, the enable bit kSysclk tests,
// is set last.
constexpr RegWrite kSysclkStart[] = {{0x200, 0}, {0x204, 0}, {0x208, 1}};
// The last write, 0xC2, is 0x42 with bit 7 added, the enable bit kTimerV2 tests. All ones go to
// the count registers 0x20 and 0x24 among others.
constexpr RegWrite kV2Start[] = {{0x10, 0x42}, {0x04, ~0u}, {0x00, ~0u}, {0x24, ~0u},
                                 {0x20, ~0u}, {0x0C, ~0u}, {0x08, ~0u}, {0x10, 0xC2}};
// 0x1E leaves bit 0 clear and the final 0x0F sets it, and bit 0 is kTimerV3's enable.
constexpr RegWrite kV3Start[] = {{0x10, 0x1E}, {0x04, ~0u}, {0x00, ~0u}, {0x0C, ~0u}, {0x08, ~0u}, {0x10, 0x0F}};
// These are the same values as kV2Start, but the count registers 0x08 and 0x0C come before 0x20
// and 0x24. 0xC2 sets enable bit 7 last.
constexpr RegWrite kT64Start[] = {{0x10, 0x42}, {0x04, ~0u}, {0x00, ~0u}, {0x0C, ~0u},
                                  {0x08, ~0u}, {0x24, ~0u}, {0x20, ~0u}, {0x10, 0xC2}};

// Of these layouts only the system clock counts up; the three timers are read complemented.
constexpr Layout kSysclk{0x200, 0x204, false, kClockDrvBad, 0x208, 1u << 0, kSysclkStart};
constexpr Layout kTimerV2{0x20, 0x24, true, kTimerBad, 0x10, 1u << 7, kV2Start};
constexpr Layout kTimerV3{0x08, 0x0C, true, kTimerBad, 0x10, 1u << 0, kV3Start};
constexpr Layout kTimer64{0x08, 0x0C, true, kTimerBad, 0x10, 1u << 7, kT64Start};

// The span of registers a timer uses past its register offset.
constexpr uint32_t kTimerV3Span = 0x14;
// The highest register each layout touches, plus its 4 bytes: 0x10+4 for v3 and 0x24+4 for the
// 64-bit timers.
constexpr uint32_t kTimer64Span = 0x28;
// This is the size mapped by every driver except the system counter, and the bound offset_fits
// checks against.
constexpr uint32_t kPageWindow = 0x1000;

// Callers hold a pointer to `ops`; self turns it back into the whole driver. freq is filled at
// init, either from config or from a SoC node.
struct ClockDriver {
    dc_clock_interf ops;
    uint32_t phys_base;
    uint32_t reg_offset;
    uint32_t freq;
    Window win;
};

ClockDriver *self(dc_clock_interf *obj) { return driver_of<ClockDriver>(obj); }

// Maps `size` bytes at the driver's physical base; the registers start
// `reg_offset` bytes in.  Returns the UIO layer's result.
int map_phys(ClockDriver &drv, uint32_t size, uint32_t flags)
{
    void *base = nullptr;
    uint64_t offset = 0;
    // The UIO layer returns a mapping base and phys_base's offset inside it. The mapping must
    // cover both that offset and `size`.
    const int rc = uio_get_vaddr_with_phy_addr(drv.phys_base, size, flags, &base, &offset);
    if (rc != 0)
        return rc;
    drv.win.map = base;
    // map_len covers the leading offset too, so destroy unmaps all of it. For example, an offset
    // of 0x10 with a size of 0x1000 gives 0x1010.
    drv.win.map_len = static_cast<uint32_t>(offset + size);
    // The registers sit at the mapping base plus the UIO offset plus the driver's own reg_offset.
    drv.win.regs = reinterpret_cast<volatile uint32_t *>(static_cast<uint8_t *>(base) + offset + drv.reg_offset);
    return 0;
}

void start_if_stopped(const Window &win, const Layout &layout)
{
    // Only the layout's enable bit is tested; if it is set, none of the start writes happen.
    if ((win.rd(layout.control) & layout.enable) != 0)
        return;  // already running, perhaps started by another process
    for (const RegWrite &w : layout.start)
        win.wr(w.off, w.value);
}

// A register offset that keeps every register used inside the 4 KiB window
// and word-aligned.
bool offset_fits(uint32_t offset, uint32_t span) { return offset % 4 == 0 && offset <= kPageWindow - span; }

// The frequency that a SoC node answers to `request` (no argument); `drv`
// gives the failure codes, `log_id` the log.
dc_errcode node_freq(const char *path, uint32_t request, dc_errcode drv, dc_log_id log_id, uint32_t &freq)
{
    // O_NOFOLLOW makes the open fail if the path is a symbolic link.
    varda::LoggedFd fd(dc_open2(path, O_RDONLY | O_NOFOLLOW));
    if (!fd.ok()) {
        dc_log_msg(log_id, "open %s fail errno<%d>\n", path, errno);
        return drv | DC_REASON_OPEN;
    }
    // The ioctl's return value is the frequency itself, with no argument passed.
    const int hz = dc_ioctl2(fd.get(), request);
    if (hz < 0) {
        // Taken as a frequency, -1 would make every time wrong.
        dc_log_msg(log_id, "ioctl(0x%x) on %s fail errno<%d>\n", static_cast<unsigned>(request), path, errno);
        return drv | kReasonRequest;
    }
    // Negative results have been refused, so the cast keeps the value.
    freq = static_cast<uint32_t>(hz);
    return DC_OK;
}

// ---- slots shared by the drivers ---------------------------------------------

template <dc_log_id LogId>
dc_errcode destroy(dc_clock_interf *obj)
{
    // The window is unmapped and cleared before the driver is freed. munmap's 0 or -1 is returned
    // as the code. LogId lets clocks and timers log under their own ids.
    ClockDriver *drv = self(obj);
    int rc = 0;
    if (drv->win.map != nullptr) {
        rc = munmap(drv->win.map, drv->win.map_len);
        if (rc != 0)
            dc_log_msg(LogId, "fail errno<%d>\n", errno);
        drv->win = {};
    }
    dc_free(drv);
    return static_cast<dc_errcode>(rc);
}

// Fills the two slots between destroy and get_freq, which no driver here needs.
dc_errcode nothing(dc_clock_interf *) { return DC_OK; }

template <dc_errcode BadParam>
dc_errcode stored_freq(dc_clock_interf *obj, uint32_t *hz)
{
    // This returns the frequency captured at init and never reads a register.
    if (hz == nullptr)
        return BadParam;
    *hz = self(obj)->freq;
    return DC_OK;
}

template <dc_errcode BadParam>
dc_errcode max_all_ones(dc_clock_interf *, uint64_t *max)
{
    if (max == nullptr)
        return BadParam;
    *max = kAllOnes;
    return DC_OK;
}

// High, low, high: a second read of low when the high word moved on.
template <const Layout &L>
dc_errcode count_hlh(dc_clock_interf *obj, uint64_t *count)
{
    // If a carry hits between the reads, for example high 5 with low 0xFFFFFFFF becoming high 6,
    // the first low may belong to the old high. Rereading it pairs it with the second high.
    if (count == nullptr)
        return L.bad;
    const Window &win = self(obj)->win;
    const uint32_t high1 = win.rd(L.high);
    uint32_t low = win.rd(L.low);
    const uint32_t high = win.rd(L.high);
    if (high != high1)
        low = win.rd(L.low);
    const uint64_t value = (uint64_t{high} << 32) | low;
    *count = L.counts_down ? ~value : value;
    return DC_OK;
}

// ---- system counter ------------------------------------------------------------

constexpr uint32_t kScCtrl = 0x000, kScStatus = 0x004, kScFreq = 0x020, kScLow = 0x1008, kScHigh = 0x100C;

dc_errcode syscounter_init(dc_clock_interf *obj, const void *param)
{
    if (obj == nullptr || param == nullptr)
        return kClockDrvBad;
    ClockDriver &drv = *self(obj);
    drv.phys_base = *static_cast<const uint32_t *>(param);
    // 0x2000 bytes are mapped so that the count registers at 0x1008 and 0x100C are inside the
    // window.
    if (const int rc = map_phys(drv, 0x2000, 0); rc != 0) {
        dc_log_msg(kClockDrvLog, "get uio vaddr by phy addr(0x%lx) err, ret<%d>\n",
                   static_cast<unsigned long>(drv.phys_base), rc);
        // This failure returns -1, not a class code.
        return static_cast<dc_errcode>(-1);
    }
    return DC_OK;
}

dc_errcode syscounter_freq(dc_clock_interf *obj, uint32_t *hz)
{
    if (hz == nullptr)
        return kClockDrvBad;
    *hz = self(obj)->win.rd(kScFreq);
    return DC_OK;
}

dc_errcode syscounter_count(dc_clock_interf *obj, uint64_t *count)
{
    if (count == nullptr)
        return kClockDrvBad;
    const Window &win = self(obj)->win;
    // A stopped counter (control bit 0 clear) or status bit 1 set gives a count of 0 and a
    // DC_REASON_STEP code.
    if ((win.rd(kScCtrl) & 1u) == 0 || (win.rd(kScStatus) & 2u) != 0) {
        *count = 0;
        return kClockDrv | DC_REASON_STEP;
    }
    uint32_t high, low;
    // Unlike count_hlh, this repeats until the high word stays the same across the low read,
    // however many times that takes.
    do {
        high = win.rd(kScHigh);
        low = win.rd(kScLow);
    } while (win.rd(kScHigh) != high);
    *count = (uint64_t{high} << 32) | low;
    return DC_OK;
}

// ---- system clock ----------------------------------------------------------------

dc_errcode sysclk_init(dc_clock_interf *obj, const void *param)
{
    if (obj == nullptr || param == nullptr)
        return kClockDrvBad;
    ClockDriver &drv = *self(obj);
    drv.phys_base = *static_cast<const uint32_t *>(param);
    // The frequency is read before mapping, so a failure here returns node_freq's code with
    // nothing mapped.
    if (const dc_errcode rc = node_freq("/dev/vexo_sysclk0", 0xFF010000, kClockDrv, kClockDrvLog, drv.freq))
        return rc;
    dc_log_msg(kClockDrv | DC_LOG_INFO, "clock freq %d\n", static_cast<int>(drv.freq));
    if (const int rc = map_phys(drv, kPageWindow, 1); rc != 0) {
        dc_log_msg(kClockDrvLog, "get uio vaddr by phy addr(0x%llx) err, ret<%d>\n",
                   static_cast<unsigned long long>(drv.phys_base), rc);
        return kClockDrv | DC_REASON_OPEN;
    }
    // The counter is started only if enable bit 0 is clear.
    start_if_stopped(drv.win, kSysclk);
    return DC_OK;
}

// ---- 64-bit timers -----------------------------------------------------------------


bool offset_refused(uint32_t offset, uint32_t span)
{
    // Logs and refuses offsets that offset_fits rejects.
    if (offset_fits(offset, span))
        return false;
    dc_log_msg(kTimerLog, "register offset 0x%x outside the window\n", static_cast<unsigned>(offset));
    return true;
}

dc_errcode timer_v2_init(dc_clock_interf *obj, const void *param)
{
    if (obj == nullptr || param == nullptr)
        return kTimerBad;
    ClockDriver &drv = *self(obj);
    // The v2 config gives the frequency directly and no register offset, so reg_offset is not set
    // here.
    const auto &cfg = *static_cast<const dc_clock_timer64_v2_cfg *>(param);
    drv.phys_base = cfg.phys_base;
    drv.freq = cfg.freq_hz;
    if (const int rc = map_phys(drv, kPageWindow, 1); rc != 0) {
        dc_log_msg(kClockDrvLog, "get uio vaddr by phy addr(0x%x) err, ret<%d>\n",
                   static_cast<unsigned>(drv.phys_base), rc);
        return kTimerDrv | DC_REASON_OPEN;
    }
    start_if_stopped(drv.win, kTimerV2);
    return DC_OK;
}

dc_errcode timer_v3_init(dc_clock_interf *obj, const void *param)
{
    if (obj == nullptr || param == nullptr)
        return kTimerBad;
    ClockDriver &drv = *self(obj);
    const auto &cfg = *static_cast<const dc_clock_timer64_v3_cfg *>(param);
    drv.phys_base = cfg.phys_base;
    drv.reg_offset = cfg.reg_offset;
    drv.freq = cfg.freq_hz;
    // The offset is checked before mapping, so a refusal leaves nothing to unmap.
    if (offset_refused(drv.reg_offset, kTimerV3Span))
        return kTimerBad;
    const int rc = map_phys(drv, kPageWindow, 1);
    // This line is logged whatever the mapping returned.
    dc_log_msg(kClockDrvLog, "[clock_timer64_v3_init] uio_get_vaddr_with_phy_addr addr：0x%x, size:0x1000\n",
               static_cast<unsigned>(drv.phys_base));
    if (rc != 0) {
        dc_log_msg(kTimerLog, "get uio vaddr by phy addr(0x%x) err, ret<%d>\n", static_cast<unsigned>(drv.phys_base),
                   rc);
        return kTimerDrv | DC_REASON_OPEN;
    }
    start_if_stopped(drv.win, kTimerV3);
    return DC_OK;
}

// The two 64-bit timers timed by the system controller start alike: the
// register window, then the frequency the controller reports.
template <class Cfg>
dc_errcode timer64_common_init(dc_clock_interf *obj, const void *param, ClockDriver *&out)
{
    // `out` is set only after the offset check, and the frequency is read last; callers use `out`
    // only when DC_OK comes back.
    if (obj == nullptr || param == nullptr)
        return kTimerBad;
    ClockDriver &drv = *self(obj);
    const auto &cfg = *static_cast<const Cfg *>(param);
    drv.phys_base = cfg.phys_base;
    drv.reg_offset = cfg.reg_offset;
    if (offset_refused(drv.reg_offset, kTimer64Span))
        return kTimerBad;
    out = &drv;
    return node_freq("/dev/vexo_sysctl0", 0xFF010004, kTimerDrv, kTimerLog, drv.freq);
}

dc_errcode timer64_init(dc_clock_interf *obj, const void *param)
{
    ClockDriver *d = nullptr;
    // A nonzero code from the common part is returned as is; on DC_OK, d points at the driver.
    if (const dc_errcode rc = timer64_common_init<dc_clock_timer64_cfg>(obj, param, d))
        return rc;
    ClockDriver &drv = *d;
    if (const int rc = map_phys(drv, kPageWindow, 1); rc != 0) {
        dc_log_msg(kClockDrvLog, "get uio vaddr by phy addr(0x%x) err, ret<%d>\n",
                   static_cast<unsigned>(drv.phys_base), rc);
        return kTimerDrv | kReasonMap;
    }
    start_if_stopped(drv.win, kTimer64);
    return DC_OK;
}

dc_errcode timer64_ext_init(dc_clock_interf *obj, const void *param)
{
    ClockDriver *d = nullptr;
    if (const dc_errcode rc = timer64_common_init<dc_clock_timer64_ext_cfg>(obj, param, d))
        return rc;
    ClockDriver &drv = *d;
    // The config is cast again for its UIO names, which are checked only after the frequency has
    // been read.
    const auto &cfg = *static_cast<const dc_clock_timer64_ext_cfg *>(param);
    if (cfg.uio_name == nullptr || cfg.map_name == nullptr)
        return kTimerBad;
    void *map = nullptr;
    // This maps by UIO device and map name, not by physical address. The registers start at the
    // map plus reg_offset, with no UIO offset, and map_len is the fixed page.
    if (uio_get_map_vaddr(cfg.uio_name, cfg.map_name, kPageWindow, 1, &map) != 0)
        return kTimerDrv | kReasonMap;
    drv.win.map = map;
    drv.win.map_len = kPageWindow;
    drv.win.regs = reinterpret_cast<volatile uint32_t *>(static_cast<uint8_t *>(map) + drv.reg_offset);
    start_if_stopped(drv.win, kTimer64);
    return DC_OK;
}

// ---- operation tables ----------------------------------------------------------------

constexpr auto kClockDestroy = destroy<kClockDrvLog>;
constexpr auto kTimerDestroy = destroy<kTimerLog>;

// The slots are, in order: init, destroy, two unused slots, get_freq, get_count, get_max_val. Only
// the system counter reads its frequency from hardware.
constexpr dc_clock_interf kSyscounterOps{syscounter_init, kClockDestroy, nothing, nothing, syscounter_freq,
                                         syscounter_count, max_all_ones<kClockDrvBad>};
constexpr dc_clock_interf kSysclkOps{sysclk_init, kClockDestroy, nothing, nothing, stored_freq<kClockDrvBad>,
                                     count_hlh<kSysclk>, max_all_ones<kClockDrvBad>};
constexpr dc_clock_interf kTimerV2Ops{timer_v2_init, kTimerDestroy, nothing, nothing, stored_freq<kTimerBad>,
                                      count_hlh<kTimerV2>, max_all_ones<kTimerBad>};
constexpr dc_clock_interf kTimerV3Ops{timer_v3_init, kTimerDestroy, nothing, nothing, stored_freq<kTimerBad>,
                                      count_hlh<kTimerV3>, max_all_ones<kTimerBad>};
constexpr dc_clock_interf kTimer64Ops{timer64_init, kTimerDestroy, nothing, nothing, stored_freq<kTimerBad>,
                                      count_hlh<kTimer64>, max_all_ones<kTimerBad>};
constexpr dc_clock_interf kTimer64ExtOps{timer64_ext_init, kTimerDestroy, nothing, nothing, stored_freq<kTimerBad>,
                                         count_hlh<kTimer64>, max_all_ones<kTimerBad>};

// Binds the class and driver numbers into the devclass install of a ClockDriver built on `ops`.
template <uint32_t Class, uint32_t DriverNo>
dc_errcode install(void **obj, const dc_clock_interf &ops)
{
    return varda::devclass::install<ClockDriver, Class, DriverNo>(obj, ops);
}

}  // namespace

// ---- the class ---------------------------------------------------------------------------

extern "C" {

// The system counter and the system clock share class DC_CLASS_CLOCK, driver 1. The four timers
// share class 0x2E, driver 0.
dc_errcode dc_syscounter_install(void **obj) { return install<DC_CLASS_CLOCK, 1>(obj, kSyscounterOps); }
dc_errcode dc_clock_vexo_install(void **obj) { return install<DC_CLASS_CLOCK, 1>(obj, kSysclkOps); }
dc_errcode dc_clock_timer64_install(void **obj) { return install<kClassTimer64, 0>(obj, kTimer64Ops); }
dc_errcode dc_clock_timer64_v2_install(void **obj) { return install<kClassTimer64, 0>(obj, kTimerV2Ops); }
dc_errcode dc_clock_timer64_v3_install(void **obj) { return install<kClassTimer64, 0>(obj, kTimerV3Ops); }
dc_errcode dc_clock_timer64_ext_install(void **obj) { return install<kClassTimer64, 0>(obj, kTimer64ExtOps); }

dc_errcode dc_new_clock(uint32_t index, const dc_dev_cfg *cfg) { return Clock::create(index, cfg); }
dc_errcode dc_delete_clock(uint32_t index) { return Clock::remove(index); }

dc_errcode dc_clock_get_freq(uint32_t index, uint32_t *hz)
{
    return Clock::dispatch<&dc_clock_interf::get_freq>(index, hz);
}

dc_errcode dc_clock_get_64(uint32_t index, uint64_t *count)
{
    return Clock::dispatch<&dc_clock_interf::get_count>(index, count);
}

dc_errcode dc_clock_get_max_val(uint32_t index, uint64_t *max)
{
    return Clock::dispatch<&dc_clock_interf::get_max_val>(index, max);
}

dc_errcode dc_clock_get_32(uint32_t index, uint32_t *count)
{
    dc_errcode rc = DC_OK;
    // find returns null with rc set when the index is bad, the slot is empty or the pointer test
    // fails.
    dc_clock_interf *clk = Clock::find(index, count != nullptr, rc);
    if (clk == nullptr)
        return rc;
    if (clk->get_count == nullptr)
        return Clock::error(DC_REASON_NO_OP);
    uint64_t full = 0;
    rc = clk->get_count(clk, &full);
    *count = static_cast<uint32_t>(full);
    return rc;
}

dc_errcode dc_clock_get_time(uint32_t index, uint64_t *seconds, uint32_t *nanoseconds)
{
    dc_errcode rc = DC_OK;
    dc_clock_interf *clk = Clock::find(index, seconds != nullptr && nanoseconds != nullptr, rc);
    if (clk == nullptr)
        return rc;
    if (clk->get_count == nullptr || clk->get_freq == nullptr)
        return Clock::error(DC_REASON_NO_OP);
    uint32_t hz = 0;
    uint64_t count = 0;
    // The frequency is read first. If either call fails, its code is returned and the outputs stay
    // untouched.
    if ((rc = clk->get_freq(clk, &hz)) != DC_OK || (rc = clk->get_count(clk, &count)) != DC_OK)
        return rc;
    // With a zero frequency both outputs are left as they were and DC_OK is returned.
    if (hz == 0)
        return DC_OK;
    *seconds = count / hz;
    if (hz < 1000000)
        return DC_OK;  // too coarse for nanoseconds: they stay as they were
    *nanoseconds = nanoseconds_of(count, hz);
    return DC_OK;
}

dc_errcode dc_clock_delay_us(uint32_t index, uint32_t us)
{
    // Only index 0, the class's single slot, is accepted.
    if (index != 0 || us > DC_CLOCK_DELAY_MAX_US) {
        dc_log_msg(kGeneralError, "para(%u, %u) error\n", static_cast<unsigned>(index), static_cast<unsigned>(us));
        return Clock::error(DC_REASON_BAD_PARAM);
    }
    dc_clock_interf *clk = g_clock_interf;
    if (clk == nullptr) {
        dc_log_msg(kGeneralError, "g_clock_interf[%d] null\n", 0);
        return Clock::error(DC_REASON_SLOT_EMPTY);
    }
    // A zero delay returns before the slot's operations are checked.
    if (us == 0)
        return DC_OK;
    if (clk->get_max_val == nullptr || clk->get_count == nullptr || clk->get_freq == nullptr) {
        dc_log_msg(kGeneralError, "g_clock_interf[%u] init error\n", 0u);
        return Clock::error(DC_REASON_SLOT_EMPTY);
    }
    // max starts at all ones, so elapsed still has a value if get_max_val leaves it unchanged.
    uint64_t max = kAllOnes;
    uint32_t hz = 0;
    uint64_t start = 0;
    clk->get_max_val(clk, &max);
    clk->get_freq(clk, &hz);
    clk->get_count(clk, &start);
    // Ticks are summed read by read, so that a wait across the counter's
    // wrap (or several, on a narrow counter) lasts as long as any other.
    const uint64_t ticks = ticks_for(us, hz);
    uint64_t waited = 0;
    // `last` moves to `now` after every read, so each step adds only the ticks since the previous
    // read.
    for (uint64_t last = start, now = start; waited < ticks; last = now) {
        if (const dc_errcode rc = clk->get_count(clk, &now); rc != DC_OK)
            return rc;
        waited += elapsed(last, now, max);
    }
    return DC_OK;
}

}  // extern "C"
