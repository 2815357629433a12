// The board's flash driver nodes beside the MTD partitions: /dev/nb_mtd
// (partition access by name) and the flash information nodes.
#include <varda_sim/mtd.h>

#include <sys/ioctl.h>
#include <mtd/mtd-user.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace varda::sim {
namespace {

// The driver's request records: pointers in the caller's width, the rest
// 32-bit.  The request numbers carry the record sizes.
struct EraseReq {
    const char *name;
    uint32_t name_len;
    uint32_t offset;
    uint32_t len;
};
struct WriteReq {
    const char *name;
    uint32_t name_len;
    uint32_t offset;
    const void *buf;
    uint32_t len;
    uint32_t flag;
};
struct ReadReq {
    const char *name;
    uint32_t name_len;
    uint32_t offset;
    void *buf;
    uint32_t len;
};
constexpr unsigned long kErase = _IOW('M', 2, EraseReq);
constexpr unsigned long kWrite = _IOW('M', 3, WriteReq);
constexpr unsigned long kRead = _IOW('M', 4, ReadReq);

constexpr unsigned long kStats = 0xFF010000;
constexpr unsigned long kId = 0xFF010001;
constexpr unsigned long kMonitor = 0xFF010006;
// Each monitor slot is 32 bytes; the static_assert ties this to MonitorRecord.
constexpr std::size_t kMonitorRecord = 32;
static_assert(sizeof(FlashInfoDevice::MonitorRecord) == kMonitorRecord);

// Rewrites [offset, offset + len) of `dev` with `data` (0xFF for an erase)
// block by block, keeping the rest of each block.
int update(MtdDevice &dev, uint32_t offset, uint32_t len, const uint8_t *data)
{
    // Read, modify, erase, write for each touched block: the whole block is read, the bytes in
    // range are replaced, the block is erased through MEMERASE and written back. With bs 65536,
    // offset 65000 and len 1000, block 0 takes bytes 65000..65535 and block 65536 takes bytes
    // 65536..65999. A short read or write gives -EIO, a negative result passes through, and blocks
    // done before a failure stay rewritten.
    const uint32_t bs = dev.config().erase_size;
    std::vector<uint8_t> block(bs);
    for (uint64_t pos = offset; pos < uint64_t{offset} + len;) {
        const uint64_t start = pos / bs * bs;
        const uint64_t end = std::min<uint64_t>(start + bs, uint64_t{offset} + len);
        ssize_t r = dev.read(block.data(), bs, static_cast<off_t>(start));
        if (r != static_cast<ssize_t>(bs))
            return r < 0 ? static_cast<int>(r) : -EIO;
        for (uint64_t i = pos; i < end; ++i)
            block[i - start] = data != nullptr ? data[i - offset] : 0xFF;
        erase_info_user e{static_cast<uint32_t>(start), bs};
        if (const int er = dev.ioctl(MEMERASE, &e); er < 0)
            return er;
        r = dev.write(block.data(), bs, static_cast<off_t>(start));
        if (r != static_cast<ssize_t>(bs))
            return r < 0 ? static_cast<int>(r) : -EIO;
        pos = end;
    }
    return 0;
}

}  // namespace

// Only the three request numbers are served. The record is copied out of `arg`, and every request
// with a non-null `arg` is logged in `requests_` before the rest is checked, so rejected requests
// show up too. Write data is copied into the log.
int NbMtdDevice::ioctl(unsigned long request, void *arg)
{
    if (request != kErase && request != kWrite && request != kRead)
        return -ENOTTY;
    if (arg == nullptr)
        return -EFAULT;
    NbMtdRequest rec;
    const char *name = nullptr;
    const void *buf = nullptr;
    if (request == kErase) {
        EraseReq r{};
        std::memcpy(&r, arg, sizeof r);
        rec = {NbMtdRequest::Kind::Erase, {}, r.name_len, r.offset, r.len, 0, true, {}};
        name = r.name;
    } else if (request == kWrite) {
        WriteReq r{};
        std::memcpy(&r, arg, sizeof r);
        rec = {NbMtdRequest::Kind::Write, {}, r.name_len, r.offset, r.len, r.flag, r.buf == nullptr, {}};
        name = r.name;
        buf = r.buf;
        if (buf != nullptr)
            rec.data.assign(static_cast<const uint8_t *>(buf), static_cast<const uint8_t *>(buf) + r.len);
    } else {
        ReadReq r{};
        std::memcpy(&r, arg, sizeof r);
        rec = {NbMtdRequest::Kind::Read, {}, r.name_len, r.offset, r.len, 0, r.buf == nullptr, {}};
        name = r.name;
        buf = r.buf;
    }
    // The name is read up to `name_len` bytes and stops at the first NUL.
    if (name != nullptr)
        rec.name.assign(name, strnlen(name, rec.name_len));
    {
        std::lock_guard lock(mu_);
        requests_.push_back(rec);
    }
    if (name == nullptr || (rec.kind != NbMtdRequest::Kind::Erase && buf == nullptr))
        return -EFAULT;
    // The name must end in a NUL within `name_len` bytes: "mtd1\0" with name_len 5 is looked up,
    // but "mtd12" without a NUL fills all 5 bytes and gets -ENODEV.
    MtdDevice *dev = rec.name.size() < rec.name_len ? find_mtd(rec.name) : nullptr;
    if (dev == nullptr)
        return -ENODEV;
    // Checked in 64 bits, so offset + len cannot wrap.
    if (uint64_t{rec.offset} + rec.len > dev->config().size)
        return -EINVAL;
    switch (rec.kind) {
    case NbMtdRequest::Kind::Erase:
        return update(*dev, rec.offset, rec.len, nullptr);
    case NbMtdRequest::Kind::Write:
        return update(*dev, rec.offset, rec.len, rec.data.data());
    case NbMtdRequest::Kind::Read: {
        // Reads straight into the caller's buffer; any non-negative count returns 0.
        const ssize_t r = dev->read(const_cast<void *>(buf), rec.len, rec.offset);
        return r < 0 ? static_cast<int>(r) : 0;
    }
    }
    return -EINVAL;
}

// A copy of the log, taken under the lock.
std::vector<NbMtdRequest> NbMtdDevice::requests()
{
    std::lock_guard lock(mu_);
    return requests_;
}

std::unique_ptr<Device> NbMtdDevice::from_params(const ModelParams &params)
{
    if (!params.empty()) {
        std::fprintf(stderr, "varda-sim: nb-mtd takes no keys\n");
        return nullptr;
    }
    return std::make_unique<NbMtdDevice>();
}

NbMtdDevice &add_nb_mtd() { return Board::instance().emplace<NbMtdDevice>("/dev/nb_mtd"); }

// The id is always served; stats and the monitor are served only when has_stats() holds. Anything
// else gives -ENOTTY.
int FlashInfoDevice::ioctl(unsigned long request, void *arg)
{
    std::lock_guard lock(mu_);
    if (request == kStats && has_stats()) {
        if (arg == nullptr)
            return -EFAULT;
        std::memcpy(arg, record_.data(), record_.size());
        return 0;
    }
    if (request == kId) {
        if (arg == nullptr)
            return -EFAULT;
        std::memcpy(arg, id_.data(), id_.size());
        return 0;
    }
    if (request == kMonitor && has_stats()) {
        if (arg == nullptr)
            return -EFAULT;
        auto *out = static_cast<uint8_t *>(arg);
        // The first 32-byte slot holds the count, zero-padded, and the records follow from byte
        // 32, so the caller needs 32 × (records + 1) bytes. The count may differ from the number
        // of records after set_monitor_count, but only stored records are copied.
        std::memset(out, 0, kMonitorRecord);
        std::memcpy(out, &monitor_count_, sizeof monitor_count_);
        if (!monitor_.empty())
            std::memcpy(out + kMonitorRecord, monitor_.data(), monitor_.size() * kMonitorRecord);
        return 0;
    }
    return -ENOTTY;
}

void FlashInfoDevice::set_monitor(std::vector<MonitorRecord> records)
{
    std::lock_guard lock(mu_);
    // The count follows the records until set_monitor_count overrides it.
    monitor_count_ = static_cast<uint32_t>(records.size());
    monitor_ = std::move(records);
}

void FlashInfoDevice::set_monitor_count(uint32_t count)
{
    std::lock_guard lock(mu_);
    monitor_count_ = count;
}

void FlashInfoDevice::set_counter(unsigned word, uint32_t value)
{
    std::lock_guard lock(mu_);
    // `word` counts 32-bit words, so word 3 writes bytes 12..15; an index beyond the record is
    // ignored.
    if (word < kRecordSize / 4)
        std::memcpy(record_.data() + word * 4, &value, sizeof value);
}

void FlashInfoDevice::set_record(std::span<const uint8_t> bytes)
{
    std::lock_guard lock(mu_);
    // Copies at most the record's length; shorter input leaves the remaining bytes as they were.
    std::copy_n(bytes.begin(), std::min(bytes.size(), record_.size()), record_.begin());
}

void FlashInfoDevice::set_id(std::span<const uint8_t> bytes)
{
    std::lock_guard lock(mu_);
    std::copy_n(bytes.begin(), std::min(bytes.size(), id_.size()), id_.begin());
}

std::unique_ptr<Device> FlashInfoDevice::from_params(const ModelParams &params)
{
    uint64_t id = 0;
    // Any key other than "id" makes size() exceed count("id"). The id must parse and fit in 16
    // bits, and it is stored as the two bytes of a uint16_t in host order.
    if (params.size() > params.count("id") || !model_param(params, "id", id) || id > 0xFFFF) {
        std::fprintf(stderr, "varda-sim: flash-info takes id=0..0xffff\n");
        return nullptr;
    }
    auto dev = std::make_unique<FlashInfoDevice>(2);
    const auto v = static_cast<uint16_t>(id);
    dev->set_id(std::span(reinterpret_cast<const uint8_t *>(&v), sizeof v));
    return dev;
}

std::unique_ptr<Device> FlashInfoDevice::spi_dev_from_params(const ModelParams &params)
{
    std::vector<uint8_t> id;
    const auto it = params.find("id");
    // Accepts no keys, or "id" alone; without it the id is left unset.
    bool ok = params.size() == (it == params.end() ? 0u : 1u);
    if (ok && it != params.end()) {
        const std::string &hex = it->second;
        // An even number of digits, at most 24, gives at most 12 bytes. Each pair goes through
        // "%2x", and the second character is checked separately, since "%2x" also accepts a single
        // digit.
        ok = hex.size() % 2 == 0 && hex.size() <= 24;
        for (std::size_t i = 0; ok && i < hex.size(); i += 2) {
            unsigned byte = 0;
            ok = std::sscanf(hex.c_str() + i, "%2x", &byte) == 1 && std::isxdigit(static_cast<unsigned char>(hex[i + 1]));
            id.push_back(static_cast<uint8_t>(byte));
        }
    }
    if (!ok) {
        std::fprintf(stderr, "varda-sim: spi-flash-dev takes id=<up to 24 hex digits>\n");
        return nullptr;
    }
    auto dev = std::make_unique<FlashInfoDevice>(12);
    dev->set_id(id);
    return dev;
}

// Both add functions register a device on the board singleton at a fixed or given path.
FlashInfoDevice &add_flash_info(const std::string &path) { return Board::instance().emplace<FlashInfoDevice>(path, 2); }
FlashInfoDevice &add_spi_flash_dev() { return Board::instance().emplace<FlashInfoDevice>("/dev/spi_flash_dev0", 12); }

namespace {
// Runs at static initialisation; the && chain stops at the first registration that fails.
[[maybe_unused]] const bool registered = register_model("nb-mtd", &NbMtdDevice::from_params) &&
                                         register_model("flash-info", &FlashInfoDevice::from_params) &&
                                         register_model("spi-flash-dev", &FlashInfoDevice::spi_dev_from_params);
}  // namespace

}  // namespace varda::sim
