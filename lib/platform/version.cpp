// Version report: the library's version and those of the loaded board
// driver modules, each in a fixed-width field.
#include <varda/log.h>
#include <varda/version.h>

#include <brakset.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr uint32_t kVersionClass = 0x22;
constexpr dc_log_id kLogError = DC_ERRCODE(kVersionClass, 0, DC_LOG_ERROR);
constexpr int kBadParam = static_cast<int>(DC_ERRCODE(kVersionClass, 0, DC_REASON_BAD_PARAM));
// Returned when buf cannot hold the header or the next module's entry.
constexpr int kNoRoom = static_cast<int>(DC_ERRCODE(kVersionClass, 0, 0x10));

// Only its first kField characters go into the report.
constexpr const char *kLibVersion = "10.60T01;20191026 18:00:00;";
constexpr const char *kHeadLabel = "QivDrv:";
constexpr uint32_t kHeadLabelLen = 7;
// Every version field is this wide; unused bytes stay 0.
constexpr uint32_t kField = 7;
// Header: label, library version, ";"; and a terminating zero.
constexpr uint32_t kHeadLen = kHeadLabelLen + kField + 1;
// 16 bytes: "QivDrv:" at 0..6, the version field at 7..13, ";" at 14 and a zero at 15.
constexpr uint32_t kMinLen = kHeadLen + 1;
// A module's field and ";" plus the terminating zero.
constexpr uint32_t kModuleTail = kField + 2;

struct ModuleRow {
    const char *module;  // name under /sys/module
    const char *label;   // put in front of its version
};

// Report order.
constexpr std::array<ModuleRow, 46> g_module_name{{
    {"vexo_sysctl", "Sysctl:"},   {"vexo_gic", "Gic:"},           {"vexo_sysclk", "Sysclk:"},
    {"vexo_i2c", "I2c:"},         {"vexo_spi", "Spi:"},           {"vexo_mdio", "Mdio:"},
    {"vexo_gpio", "Gpio:"},       {"vexo_serdes", "Serdes:"},     {"vexo_pcie", "Pcie:"},
    {"vexo_wdt", "Wdt:"},         {"vexo_uart", "Uart:"},         {"vexo_dma", "Dma:"},
    {"vexo_ddr_ecc", "DdrEcc:"},  {"vexo_efuse", "Efuse:"},       {"vexo_trng", "Trng:"},
    {"vexo_timer", "Timer:"},     {"net_rtc", "NetRtc:"},         {"cpu_misc", "CpuMisc:"},
    {"cpu_dfx_info", "CpuDfx:"},  {"fmea_zq5105_info", "Fmea:"},  {"sec_boot", "SecBoot:"},
    {"uio_mmap", "UioMmap:"},     {"nb_uiolog", "UioLog:"},       {"nb_mtd", "NbMtd:"},
    {"cfi_info", "CfiInfo:"},     {"spi_flash_info", "SfInfo:"},  {"spi_flash_dev", "SfDev:"},
    {"tpm_char", "Tpm:"},         {"issu_qiv", "Issu:"},          {"sattoq", "Sattoq:"},
    {"pcie_lane", "PcieLane:"},   {"timing_ring", "TimeRing:"},   {"iofabric", "IoFab:"},
    {"ge_link", "GeLink:"},       {"hotplug_mon", "Hotplug:"},    {"led_ctrl", "Led:"},
    {"morvat", "Morvat:"},        {"ticora", "Ticora:"},          {"vexo_eth", "Eth:"},
    {"vexo_cap", "Cap:"},         {"nand_ctrl", "Nand:"},         {"cfi_flash", "Cfi:"},
    {"uio", "Uio:"},              {"i2c_dev", "I2cDev:"},         {"spidev", "Spidev:"},
    {"mtdblock", "Mtdblk:"},
}};

// The deleter closes each opened version file when the File goes out of scope; a null File is
// never passed to it.
struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// The module's version attribute, or null when it is not there.
File open_version(const char *module)
{
    char path[256];
    int n = std::snprintf(path, sizeof path, "/sys/module/%s/version", module);
    if (n < 0 || static_cast<std::size_t>(n) >= sizeof path)
        return nullptr;
    char resolved[PATH_MAX];
    if (realpath(path, resolved) == nullptr)
        return nullptr;
    return File(std::fopen(resolved, "r"));
}

}  // namespace

// Zeroes buf, writes the header, then appends label, a 7-byte field and ";" for each module whose
// version file opens, in table order. A module without one is skipped silently.
extern "C" int dc_version_get(char *buf, uint32_t len)
{
    if (buf == nullptr || len == 0) {
        dc_log_msg(kLogError, "para error(0x%X)\n", len);
        return kBadParam;
    }
    std::memset(buf, 0, len);
    if (len < kMinLen) {
        dc_log_msg(kLogError, "QivDrv version error\n");
        return kNoRoom;
    }
    // A failure here is only logged; the build goes on.
    if (strncpy_s(buf, len, kHeadLabel, kHeadLabelLen + 1) != EOK)
        dc_log_msg(kLogError, "strncpy_s(0x%X, %s, 0x%X) error\n", len, kHeadLabel, kHeadLabelLen + 1);
    if (memcpy_s(buf + kHeadLabelLen, len - kHeadLabelLen, kLibVersion, kField) != EOK) {
        dc_log_msg(kLogError, " memcpy_s error\n");
        return kBadParam;
    }
    buf[kHeadLen - 1] = ';';

    uint32_t pos = kHeadLen;
    for (const ModuleRow &row : g_module_name) {
        File f = open_version(row.module);
        if (!f)
            continue;
        const auto label_len = static_cast<uint32_t>(std::strlen(row.label));
        // Needs label, field, ";" and a final zero within len. For example, at pos 15 "Gic:" needs
        // 15 + 4 + 9 = 28 ≤ len.
        if (pos + label_len + kModuleTail > len) {
            dc_log_msg(kLogError, "%s version error\n", row.label);
            return kNoRoom;
        }
        if (strncpy_s(buf + pos, label_len + 1, row.label, label_len) != EOK)
            dc_log_msg(kLogError, "strncpy_s(%s, 0x%X, %s, 0x%X) error\n", "p_current", label_len + 1,
                       "g_module_name[i][1]", label_len);
        pos += label_len;
        // The word and its terminator: the terminator lands where ";" goes.
        if (fscanf_s(f.get(), "%7s", buf + pos, static_cast<std::size_t>(kField + 1)) != 1) {
            dc_log_msg(kLogError, "fscand_s error\n");
            return kNoRoom;
        }
        // A version shorter than 7 characters leaves zeros inside the field. For example, "1.2"
        // gives "1.2", four zero bytes, then ";".
        buf[pos + kField] = ';';
        // The zero after the last ";" comes from the memset and was reserved by the room check.
        pos += kField + 1;
    }
    // Also 0 when no module version was found, leaving only the header.
    return 0;
}
