// The SPI controller nodes.
#include <varda_sim/fpga.h>
#include <varda_sim/spi.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace varda::sim {

namespace {

// dc_spi_cfg_req and dc_spi_xfer_req as the controller reads them.
struct CfgRecord {
    uint32_t reserved0;
    uint32_t bus;
    uint32_t speed;
    uint8_t cs, mode, bits, reserved1;
};
// The asserts pin the layouts at 16 and 32 bytes, the sizes record_size reports and ioctl copies;
// a change in padding fails here at compile time.
static_assert(sizeof(CfgRecord) == 16);

struct XferRecord {
    uint32_t cs;
    uint32_t reserved0;
    uint64_t tx, rx;
    uint32_t len;
    uint32_t reserved1;
};
static_assert(sizeof(XferRecord) == 32);

// Chip selects 0 to 3 and 255 are accepted, and 4 to 254 are refused.
bool valid_cs(uint32_t cs) { return cs <= 3 || cs == 255; }

}  // namespace

void SpiBusDevice::attach(uint8_t cs, std::shared_ptr<SpiChip> chip)
{
    std::lock_guard lock(mu_);
    // Passing a null chip detaches whatever is attached on that chip select.
    if (chip)
        chips_[cs] = std::move(chip);
    else
        chips_.erase(cs);
}

SpiConfig SpiBusDevice::config(uint8_t cs) const
{
    const auto it = configs_.find(cs);
    // A chip select that was never configured reads as a default SpiConfig.
    return it == configs_.end() ? SpiConfig{} : it->second;
}

void SpiBusDevice::set_config(uint8_t cs, const SpiConfig &cfg)
{
    std::lock_guard lock(mu_);
    configs_[cs] = cfg;
}

int SpiBusDevice::record_size(uint32_t cmd) const
{
    switch (cmd) {
    case kConfig:
    case kGetConfig:
        return sizeof(CfgRecord);
    case kTrans:
        return sizeof(XferRecord);
    case kReset:
    case kGpioCs:
        return 0;
    default:
        return -1;
    }
}

int SpiBusDevice::serve(uint32_t cmd, void *arg)
{
    switch (cmd) {
    case kConfig:
    case kGetConfig: {
        auto *rec = static_cast<CfgRecord *>(arg);
        // The record must name this device's bus; a record for another bus gives -EINVAL.
        if (rec->bus != bus_ || !valid_cs(rec->cs))
            return -EINVAL;
        if (cmd == kConfig) {
            configs_[rec->cs] = {rec->mode, rec->bits, rec->speed};
            return 0;
        }
        const SpiConfig cfg = config(rec->cs);
        rec->mode = cfg.mode;
        rec->bits = cfg.bits;
        rec->speed = cfg.speed;
        return 0;
    }
    case kTrans:
        return transfer(arg);
    case kReset:
        ++resets;
        return 0;
    case kGpioCs:
        // The record pointer is logged even when it is null, so tests see the call that gets
        // -EFAULT.
        gpio_cs_records.push_back(arg);
        return arg == nullptr ? -EFAULT : 0;
    default:
        return -ENOTTY;
    }
}

int SpiBusDevice::transfer(void *record)
{
    XferRecord rec;
    std::memcpy(&rec, record, sizeof rec);
    const auto cs = static_cast<uint8_t>(rec.cs);
    const SpiConfig cfg = config(cs);
    // Every transfer is logged and passed to on_transfer before any check, so rejected ones show
    // up too. cs is cut to 8 bits for the log, but valid_cs still checks the full word, so cs 256
    // is logged as 0 and rejected.
    transfers.push_back({cs, rec.len, rec.tx != 0, rec.rx != 0, cfg});
    if (on_transfer)
        on_transfer(transfers.back());
    if (!valid_cs(rec.cs))
        return -EINVAL;
    // At least one direction is needed; a nonzero slot that slot_pointer cannot map gives -EFAULT.
    if (rec.tx == 0 && rec.rx == 0)
        return -EINVAL;
    const auto *tx = static_cast<const uint8_t *>(slot_pointer(rec.tx));
    auto *rx = static_cast<uint8_t *>(slot_pointer(rec.rx));
    if ((rec.tx != 0 && tx == nullptr) || (rec.rx != 0 && rx == nullptr))
        return -EFAULT;
    if (rec.len == 0)
        return 0;
    const auto it = chips_.find(cs);
    if (it == chips_.end()) {
        // With no chip attached, the transfer still succeeds: tx is ignored and rx reads back all
        // 0xFF.
        if (rx != nullptr)
            std::memset(rx, 0xFF, rec.len);
        return 0;
    }
    return it->second->transfer(cfg, tx, rx, rec.len);
}

std::unique_ptr<Device> SpiBusDevice::from_params(const ModelParams &params)
{
    uint64_t bus = 0;
    // If fpga_cs is still UINT64_MAX after the params are read, no chip is attached to the bus.
    uint64_t fpga_cs = UINT64_MAX;
    if (!model_param(params, "bus", bus) || !model_param(params, "fpga_cs", fpga_cs))
        return nullptr;
    if (bus > 3) {
        std::fprintf(stderr, "varda-sim: vexo-spi: bus %llu is not 0-3\n", static_cast<unsigned long long>(bus));
        return nullptr;
    }
    auto dev = std::make_unique<SpiBusDevice>(static_cast<uint32_t>(bus));
    if (fpga_cs != UINT64_MAX) {
        // The fpga_cs > 255 test catches values whose 32-bit cut would pass valid_cs, such as
        // 0x100000001, which cuts to 1.
        if (!valid_cs(static_cast<uint32_t>(fpga_cs)) || fpga_cs > 255) {
            std::fprintf(stderr, "varda-sim: vexo-spi: fpga_cs is not 0-3 or 255\n");
            return nullptr;
        }
        dev->attach(static_cast<uint8_t>(fpga_cs), board_fpga());
    }
    return dev;
}

VARDA_SIM_MODEL("vexo-spi", SpiBusDevice);

}  // namespace varda::sim
