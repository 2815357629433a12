// DDR ECC: the class holds one driver for the process (no objects); the
// drivers read the controller's counters through UIO register windows.
#include <varda/ddr_ecc.h>
#include <varda/log.h>
#include <varda/uio.h>

#include "devclass.h"

#include <sys/mman.h>

#include <array>
#include <cstdint>
#include <cstring>

namespace {

using varda::devclass::given;

// kBadArg covers a null argument and a null ops table, kInstalled a second install, and kNoOp a
// slot the driver left null.
constexpr int kBadArg = static_cast<int>(DC_ERRCODE(DC_CLASS_DDR_ECC, 0, DC_REASON_BAD_PARAM));
constexpr int kInstalled = static_cast<int>(DC_ERRCODE(DC_CLASS_DDR_ECC, 0, DC_REASON_SLOT_USED));
constexpr int kNoOp = static_cast<int>(DC_ERRCODE(DC_CLASS_DDR_ECC, 0, DC_REASON_SLOT_EMPTY));

// This is the process's one driver. A non-null init marks it installed.
dc_ddr_ecc_ops g_ops{};

template <auto Slot, class... Args>
int dispatch(Args... args)
{
    // Every argument must pass `given` before the slot is even looked at.
    if (!(given(args) && ...))
        return kBadArg;
    // This reads the chosen member of the installed table through the member pointer.
    const auto op = g_ops.*Slot;
    return op == nullptr ? kNoOp : op(args...);
}

// ---- windows ----

// Codes and log ids of the drivers.
constexpr int k31Bad = 0x3100001;
constexpr int k31Unmapped = 0x3100003;
constexpr int k3CBad = 0x3C00001;
constexpr int k3CUnmapped = 0x3C00003;
constexpr int k3ABad = 0x3A00001;
constexpr dc_log_id kLog31 = 0x3100001;
constexpr dc_log_id kLog3C = 0x3C00001;
constexpr dc_log_id kLog3A = 0x3A00001;
constexpr dc_log_id kInitLog = 0x3300001;

// One UIO register window.  Not mapped: null.
struct Window {
    const char *dev;
    const char *map;
    uint32_t size;
    void *base = nullptr;

    // `base` is non-null only while a mapping is held.
    bool mapped() const { return base != nullptr; }
    // The mapping's result (0 or the UIO code); the earlier mapping, if
    // any, is dropped first.
    int map_again()
    {
        // unmap clears base first, and base is set only on success, so a failed remap leaves the
        // window unmapped.
        unmap();
        void *p = nullptr;
        const int rc = uio_get_map_vaddr(dev, this->map, size, 0, &p);
        if (rc == 0)
            base = p;
        return rc;
    }
    // This keeps an existing mapping; map_again always replaces it.
    int map_once() { return mapped() ? 0 : map_again(); }
    void unmap()
    {
        if (base != nullptr)
            (void)munmap(base, size);
        base = nullptr;
    }
    uint32_t word(uint32_t offset) const
    {
        // Reads 32 bits at a byte offset through a volatile pointer, so each call reaches the
        // register.
        return *reinterpret_cast<const volatile uint32_t *>(static_cast<const uint8_t *>(base) + offset);
    }
    void put(uint32_t offset, uint32_t v)
    {
        *reinterpret_cast<volatile uint32_t *>(static_cast<uint8_t *>(base) + offset) = v;
    }
};

// Logs an init failure: `fmt` takes the mapping result.
int init_failed(const char *fmt, int rc, int code)
{
    dc_log_msg(kInitLog, fmt, rc);
    return code;
}

// ---- zq5105, zq5103: counters at 0x37C and 0x378, 0x800 apart per controller ----

constexpr uint32_t kMerrCount = 0x37C;
constexpr uint32_t kSerrCount = 0x378;
// Controller 1's registers sit 0x800 above controller 0's; for example, its multi-bit count is at
// 0xB7C.
constexpr uint32_t kControllerStride = 0x800;
// The ten offsets fill reg[0] to reg[9] of dc_ddr_ecc_err_data, in this order.
constexpr std::array<uint32_t, 10> kMerrData{0x320, 0x324, 0x330, 0x334, 0x338, 0x33C, 0x354, 0x358, 0x35C, 0x360};
constexpr std::array<uint32_t, 10> kSerrData{0x2D0, 0x2D4, 0x2D8, 0x2DC, 0x2E0, 0x2E4, 0x2FC, 0x300, 0x304, 0x308};

struct ReadMsgs {
    const char *bad;
    const char *unmapped;
};

Window g_zq5105{"ddr_reg", "ddrc", 4096};

int zq5105_init()
{
    if (const int rc = g_zq5105.map_once(); rc != 0)
        return init_failed("uio_get_map_vaddr ddr_reg/ddrc err(%d)\n", rc, 0x3100066);
    return 0;
}

int zq5105_deinit()
{
    g_zq5105.unmap();
    return 0;
}

// The checks of a zq5105 or zq5103 read: 0 when the window may be read.
int ddrc_check(const Window &w, uint32_t chip, uint32_t controller, uint32_t controllers, const ReadMsgs &m)
{
    // chip must be 0 and controller below `controllers`. The message gets chip, then controller.
    if (chip != 0 || controller >= controllers) {
        dc_log_msg(kLog31, m.bad, chip, controller);
        return k31Bad;
    }
    if (!w.mapped()) {
        dc_log_msg(kLog31, "%s", m.unmapped);
        return k31Unmapped;
    }
    return 0;
}

constexpr ReadMsgs kZq5105Merr{"dc_drr_mecc_get_count:para err(%u,%u)\n", "dc_ddr_mecc_get_count:not unstall.\n"};
constexpr ReadMsgs kZq5105Serr{"dc_drr_secc_get_count:para err(%u,%u)\n", "dc_drr_secc_get_count:not unstall.\n"};
constexpr ReadMsgs kZq5105MerrData{"ddr_ecc_get_merr_data:para err(%u,%u)\n", "ddr_ecc_get_merr_data:not unstall.\n"};
constexpr ReadMsgs kZq5105SerrData{"ddr_ecc_get_serr_data:para err(%u,%u)\n", "ddr_ecc_get_serr_data:not unstall.\n"};

template <uint32_t Offset, const ReadMsgs &Msgs>
int zq5105_count(uint32_t chip, uint32_t controller, uint32_t *count)
{
    // zq5105 has two controllers, so controller 1 reads at Offset + 0x800.
    if (const int rc = ddrc_check(g_zq5105, chip, controller, 2, Msgs); rc != 0)
        return rc;
    *count = g_zq5105.word(Offset + kControllerStride * controller);
    return 0;
}

template <const std::array<uint32_t, 10> &Offsets, const ReadMsgs &Msgs>
int zq5105_data(uint32_t chip, uint32_t controller, void *data)
{
    if (const int rc = ddrc_check(g_zq5105, chip, controller, 2, Msgs); rc != 0)
        return rc;
    // The record is zeroed, filled, then copied whole into `data`, which must hold
    // sizeof(dc_ddr_ecc_err_data) bytes.
    dc_ddr_ecc_err_data out{};
    for (std::size_t i = 0; i < Offsets.size(); ++i)
        out.reg[i] = g_zq5105.word(Offsets[i] + kControllerStride * controller);
    std::memcpy(data, &out, sizeof out);
    return 0;
}

// This is a window of its own, with the same UIO names as g_zq5105.
Window g_zq5103{"ddr_reg", "ddrc", 4096};

int zq5103_init()
{
    if (const int rc = g_zq5103.map_once(); rc != 0)
        return init_failed("uio_get_map_vaddr ddr_reg/ddrc err(%d)\n", rc, 0x3100066);
    return 0;
}

int zq5103_deinit()
{
    g_zq5103.unmap();
    return 0;
}

constexpr ReadMsgs kZq5103Merr{"dc_drr_mecc_get_count:para err(%u,%u)\n", "g_ddrc_base_map not mmaped!\n"};
constexpr ReadMsgs kZq5103Serr{"dc_drr_secc_get_count:para err(%u,%u)\n", "g_ddrc_base_map not mmaped!\n"};

template <uint32_t Offset, const ReadMsgs &Msgs>
int zq5103_count(uint32_t chip, uint32_t controller, uint32_t *count)
{
    // There is only one controller, so the offset never moves.
    if (const int rc = ddrc_check(g_zq5103, chip, controller, 1, Msgs); rc != 0)
        return rc;
    *count = g_zq5103.word(Offset);
    return 0;
}

// Both data reads succeed without writing to `data`.
int zq5103_data(uint32_t, uint32_t, void *) { return 0; }

// ---- tm2395, zq5102: both counters in the halves of register 0x254 ----

// The counters are 16-bit and each half has its reference, so a read of
// one half never swallows a change of the other and a wrap counts right.
struct HalfCounter {
    Window w{"ddr_reg", "ddrc", 4096};
    uint16_t ref[2] = {0, 0};  // [0] single-bit (low half), [1] multi-bit (high half)
};

HalfCounter g_tm2395;
HalfCounter g_zq5102;

template <HalfCounter &C>
int half_init()
{
    // This remaps on every init, but the half references are not reset.
    if (const int rc = C.w.map_again(); rc != 0)
        return init_failed("uio_get_map_vaddr ddr_reg/ddrc err(%d)\n", rc, 0x3C00066);
    return 0;
}

template <HalfCounter &C>
int half_deinit()
{
    C.w.unmap();
    return 0;
}

template <HalfCounter &C, unsigned Half>
int half_count(uint32_t chip, uint32_t controller, uint32_t *count)
{
    if (chip != 0 || controller != 0) {
        dc_log_msg(kLog3C, "para err(%d,%d)\n", static_cast<int>(chip), static_cast<int>(controller));
        return k3CBad;
    }
    if (!C.w.mapped()) {
        dc_log_msg(kLog3C, "ddr_reg/ddrc not mapped\n");
        return k3CUnmapped;
    }
    // Half 0 takes bits 0 to 15 and half 1 takes bits 16 to 31.
    const auto now = static_cast<uint16_t>(C.w.word(0x254) >> (16 * Half));
    *count = static_cast<uint16_t>(now - C.ref[Half]);
    // Each read returns only the errors since the previous read of the same half.
    C.ref[Half] = now;
    return 0;
}

// ---- tm2381: two controllers summed, an error marker in SRAM ----

Window g_dmc0{"cpu_reg", "dmc0", 8192};
Window g_dmc1{"cpu_reg", "dmc1", 8192};
Window g_sram{"sram", "sram_inner", 8192};
constexpr uint32_t kMarker = 0x44454343;  // "CCED"
constexpr uint32_t kMarkerOffset = 0x890;

int tm2381_init()
{
    // The windows are mapped in this order. The first failure stops the loop and leaves the
    // earlier windows mapped.
    struct Step {
        Window &w;
        const char *fail;
    };
    const Step steps[] = {{g_dmc0, "uio_get_map_vaddr cpu_reg/dmc0 err(%x)\n"},
                          {g_dmc1, "uio_get_map_vaddr cpu_reg/dmc1 err(%x)\n"},
                          {g_sram, "uio_get_map_vaddr sram/sram_inner err(%x)\n"}};
    for (const Step &s : steps) {
        if (const int rc = s.w.map_again(); rc != 0)
            return init_failed(s.fail, rc, 0x3A00066);
    }
    return 0;
}

int tm2381_deinit()
{
    g_dmc0.unmap();
    g_dmc1.unmap();
    g_sram.unmap();
    return 0;
}

// The checks of tm2381 and tm2356 reads.
int pa_check(uint32_t chip, uint32_t controller, uint32_t chips, bool mapped, const char *unmapped)
{
    // Both chip and controller must be below `chips`. A range error logs under kLog3A, but the
    // unmapped case logs and returns the 0x31 codes.
    if (chip >= chips || controller >= chips) {
        dc_log_msg(kLog3A, "para err(%d,%d)\n", static_cast<int>(chip), static_cast<int>(controller));
        return k3ABad;
    }
    if (!mapped) {
        dc_log_msg(kLog31, "%s", unmapped);
        return k31Unmapped;
    }
    return 0;
}

constexpr const char *kMerrUnmapped = "dc_ddr_mecc_get_count:not unstall.\n";
constexpr const char *kSerrUnmapped = "dc_drr_secc_get_count:not unstall.\n";

int tm2381_merr(uint32_t chip, uint32_t controller, uint32_t *count)
{
    if (const int rc = pa_check(chip, controller, 2, g_dmc0.mapped() && g_dmc1.mapped(), kMerrUnmapped); rc != 0)
        return rc;
    // Both controllers' multi-bit counters at 0x1180 are summed. Only a nonzero sum writes the
    // marker, and the SRAM window is optional for the read.
    const uint32_t sum = g_dmc0.word(0x1180) + g_dmc1.word(0x1180);
    if (sum != 0 && g_sram.mapped())
        g_sram.put(kMarkerOffset, kMarker);
    *count = sum;
    return 0;
}

int tm2381_serr(uint32_t chip, uint32_t controller, uint32_t *count)
{
    if (const int rc = pa_check(chip, controller, 2, g_dmc0.mapped() && g_dmc1.mapped(), kSerrUnmapped); rc != 0)
        return rc;
    *count = g_dmc0.word(0x117C) + g_dmc1.word(0x117C);
    return 0;
}

// ---- tm2356 ----

Window g_pa_ecc{"ddr_reg", "pa_ecc", 4096};

int tm2356_init()
{
    if (const int rc = g_pa_ecc.map_again(); rc != 0)
        return init_failed("uio_get_map_vaddr ddr_reg/pa_ecc err(%d)\n", rc, 0x3300066);
    return 0;
}

int tm2356_deinit()
{
    g_pa_ecc.unmap();
    return 0;
}

template <uint32_t Offset>
int tm2356_count(uint32_t chip, uint32_t controller, uint32_t *count)
{
    // The install passes 0xC0C as the multi-bit read, which picks its message here.
    const char *unmapped = Offset == 0xC0C ? kMerrUnmapped : kSerrUnmapped;
    if (const int rc = pa_check(chip, controller, 1, g_pa_ecc.mapped(), unmapped); rc != 0)
        return rc;
    *count = g_pa_ecc.word(Offset);
    return 0;
}

// ---- reference voltages ----

struct VerfRegs {
    uint32_t first;
    uint32_t second;
};
// Units 6 to 10 read the registers of units 1 to 5; 0 reads none.
constexpr std::array<VerfRegs, 6> kVerf{{{0, 0}, {0x718, 0x818}, {0x918, 0xA18}, {0xB18, 0}, {0xC18, 0xD18},
                                         {0xE18, 0xF18}}};

}  // namespace

extern "C" {

int dc_new_ddr_ecc(const dc_ddr_ecc_ops *ops)
{
    // init is required; other slots may be null and are then reported by dispatch as kNoOp.
    if (ops == nullptr || ops->init == nullptr)
        return kBadArg;
    if (g_ops.init != nullptr)
        return kInstalled;
    // The ops stay installed even when init fails, so a further install returns kInstalled until
    // dc_delete_ddr_ecc.
    g_ops = *ops;
    return g_ops.init();
}

int dc_delete_ddr_ecc(void)
{
    if (g_ops.deinit == nullptr)
        return 0;
    const int rc = g_ops.deinit();
    // g_ops is cleared after deinit so that another driver can be installed.
    g_ops = {};
    return rc;
}

int dc_ddr_ecc_get_merr_count(uint32_t chip, uint32_t controller, uint32_t *count)
{
    return dispatch<&dc_ddr_ecc_ops::get_merr_count>(chip, controller, count);
}

int dc_ddr_ecc_get_serr_count(uint32_t chip, uint32_t controller, uint32_t *count)
{
    return dispatch<&dc_ddr_ecc_ops::get_serr_count>(chip, controller, count);
}

int dc_ddr_ecc_get_merr_data(uint32_t chip, uint32_t controller, void *data)
{
    return dispatch<&dc_ddr_ecc_ops::get_merr_data>(chip, controller, data);
}

int dc_ddr_ecc_get_serr_data(uint32_t chip, uint32_t controller, void *data)
{
    return dispatch<&dc_ddr_ecc_ops::get_serr_data>(chip, controller, data);
}

int dc_ddr_ecc_zq5105_install(void)
{
    // The slots are, in order: init, deinit, multi-bit count, single-bit count, multi-bit data,
    // single-bit data.
    const dc_ddr_ecc_ops ops{zq5105_init,
                             zq5105_deinit,
                             zq5105_count<kMerrCount, kZq5105Merr>,
                             zq5105_count<kSerrCount, kZq5105Serr>,
                             zq5105_data<kMerrData, kZq5105MerrData>,
                             zq5105_data<kSerrData, kZq5105SerrData>};
    return dc_new_ddr_ecc(&ops);
}

int dc_ddr_ecc_tm2395_install(void)
{
    // The high half (1) is the multi-bit count and the low half (0) the single-bit count. There
    // are no data reads, so those calls return kNoOp.
    const dc_ddr_ecc_ops ops{half_init<g_tm2395>, half_deinit<g_tm2395>, half_count<g_tm2395, 1>,
                             half_count<g_tm2395, 0>, nullptr, nullptr};
    return dc_new_ddr_ecc(&ops);
}

int dc_ddr_ecc_zq5103_install(void)
{
    const dc_ddr_ecc_ops ops{zq5103_init,
                             zq5103_deinit,
                             zq5103_count<kMerrCount, kZq5103Merr>,
                             zq5103_count<kSerrCount, kZq5103Serr>,
                             zq5103_data,
                             zq5103_data};
    return dc_new_ddr_ecc(&ops);
}

int dc_ddr_ecc_zq5102_install(void)
{
    const dc_ddr_ecc_ops ops{half_init<g_zq5102>, half_deinit<g_zq5102>, half_count<g_zq5102, 1>,
                             half_count<g_zq5102, 0>, nullptr, nullptr};
    return dc_new_ddr_ecc(&ops);
}

int dc_ddr_ecc_tm2381_install(void)
{
    const dc_ddr_ecc_ops ops{tm2381_init, tm2381_deinit, tm2381_merr, tm2381_serr, nullptr, nullptr};
    return dc_new_ddr_ecc(&ops);
}

int dc_ddr_ecc_tm2356_install(void)
{
    // 0xC0C is the multi-bit count and 0xC04 the single-bit count.
    const dc_ddr_ecc_ops ops{tm2356_init, tm2356_deinit, tm2356_count<0xC0C>, tm2356_count<0xC04>, nullptr,
                             nullptr};
    return dc_new_ddr_ecc(&ops);
}

int dc_get_ddr_verf_value(uint32_t unit, dc_ddr_verf_value *out)
{
    // Units 0 to 10 are accepted.
    if (unit > 10 || out == nullptr) {
        dc_log_msg(kLog31, "Invalid parameter.ddrUnit:%u\n", unit);
        return k31Bad;
    }
    // A window local to this call is mapped fresh and unmapped before return, so nothing persists
    // between calls.
    Window pub{"cpu_mem_maps", "DDRC_PUB_BASE", 4096};
    if (const int rc = pub.map_again(); rc != 0) {
        dc_log_msg(kLog31, "dc mmap ddr pub base addr err.\n");
        // The UIO code is returned as is, not a class code.
        return rc;
    }
    const VerfRegs &r = kVerf[unit > 5 ? unit - 5 : unit];
    // Only the low 6 bits of each register are kept.
    const uint32_t first = r.first != 0 ? pub.word(r.first) & 0x3F : 0;
    const uint32_t second = r.second != 0 ? pub.word(r.second) & 0x3F : 0;
    pub.unmap();
    out->first = first;
    out->second = second;
    return 0;
}

}  // extern "C"
