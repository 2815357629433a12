// EEPROM class and the 24LC128 driver.  The chip takes writes of at most
// one 64-byte page and then goes deaf for its internal write cycle, so a
// write is staged into bus records first (single bytes up to the first page
// boundary, whole pages, single bytes after the last one) and the records
// are sent one by one, each followed by polling until the chip answers.
#include <varda/eeprom.h>
#include <varda/log.h>
#include <varda/os.h>
#include <varda/sem.h>
#include <varda/task.h>

#include "devclass.h"

#include <brakset.h>

#include <algorithm>
#include <cstdint>
#include <span>

extern "C" {
// The eight slots of the EEPROM class. Eeprom below indexes them, so a device index runs from 0 to
// 7. A filled slot holds the Driver that install allocated, seen through its leading ops member.
VARDA_API dc_eeprom_interf *g_eeprom_interf[8] = {};
}

namespace {

using varda::devclass::driver_of;

using Eeprom =
    varda::devclass::DeviceClass<varda::devclass::PlainClass<dc_eeprom_interf, DC_CLASS_EEPROM, g_eeprom_interf>>;

// The driver number in every code this driver makes, which keeps them apart from the class-layer
// codes that Eeprom::error builds with driver 0.
constexpr uint32_t kDriver = 1;
constexpr dc_errcode kBadParam = DC_ERRCODE(DC_CLASS_EEPROM, kDriver, DC_REASON_BAD_PARAM);
constexpr dc_errcode kNoMem = DC_ERRCODE(DC_CLASS_EEPROM, kDriver, DC_REASON_NO_MEM);
constexpr dc_errcode kBusFailed = DC_ERRCODE(DC_CLASS_EEPROM, kDriver, DC_REASON_CHECK_FAILED);
constexpr dc_errcode kInitFailed = DC_ERRCODE(DC_CLASS_EEPROM, kDriver, 0x28);
constexpr dc_errcode kSemDown = DC_ERRCODE(DC_CLASS_EEPROM, kDriver, DC_REASON_SEM_DOWN);
constexpr dc_log_id kLog = DC_ERRCODE(DC_CLASS_EEPROM, kDriver, DC_LOG_ERROR);

// The static_asserts on in_chip pin this to 0x4000 bytes, and sizeof(Record) == 68 pins kPage to
// 64, so every address fits 14 bits.
constexpr uint32_t kSize = DC_EEPROM_24LC128_SIZE;
constexpr uint32_t kPage = DC_EEPROM_24LC128_PAGE;
constexpr uint32_t kPollReads = 50;
constexpr uint32_t kPollDelayMs = 10;   // before the first poll: the cycle takes about 5 ms
constexpr uint32_t kSettleMs = 20;      // after the chip has answered

// One bus write: the device address byte (kept for the record, not sent),
// the memory address and up to one page of data.
struct Record {
    uint8_t device;
    // Every member is a byte, so there is no padding: addr_high, addr_low and data lie back to
    // back, and send can pass &addr_high with a length of 2 plus the data bytes.
    uint8_t addr_high;
    uint8_t addr_low;
    // Head and tail records use only data[0]; page records fill all 64 bytes.
    uint8_t data[kPage];
    // Brings the record to 68 bytes. It is never filled or sent.
    uint8_t pad;
};
static_assert(sizeof(Record) == 68);

// Worst case: an unaligned write just short of the whole chip has 63 head
// bytes, 254 pages and 63 tail bytes; room for 64 + 256 + 64 records
// covers every write.
constexpr uint32_t kMaxRecords = kPage + kSize / kPage + kPage;
// 384 records of 68 bytes, 26112 bytes in all. init_24lc128 allocates them once, and every write
// reuses them while it holds the driver's lock.
constexpr uint32_t kStagingBytes = kMaxRecords * sizeof(Record);

struct Driver {
    dc_eeprom_interf ops;
    dc_eeprom_24lc128_cfg cfg;
    // Holds kMaxRecords records. It is null before init succeeds and after release.
    Record *staging;
    // The lock that read and write take. It is null before init and after release.
    dc_sem_id sem;
};

// Valid because install allocated a whole Driver, and check_driver keeps ops at offset 0.
Driver *self(dc_eeprom_interf *obj) { return driver_of<Driver>(obj); }

// [offset, offset + len) inside the chip, without 32-bit wrap-around.
constexpr bool in_chip(uint32_t offset, uint32_t len) { return offset < kSize && len <= kSize - offset; }
static_assert(in_chip(0x3FFF, 1) && !in_chip(0x3FFF, 2) && !in_chip(0xFFFFFFF0u, 0x20) && !in_chip(16384, 0));

// The end is logged as a 64-bit sum, so an offset near 0xFFFFFFFF shows its real end instead of a
// wrapped one.
void log_range(uint32_t offset, uint32_t len)
{
    dc_log_msg(kLog, "Input error!totallen=%llx,len=%x\n", static_cast<unsigned long long>(uint64_t{offset} + len),
               static_cast<unsigned>(len));
}

// Holds the driver's lock for one scope.
class Locked {
public:
    // The result of the down is kept so the destructor releases only a lock this object took.
    // Callers must test held() before they touch the device.
    explicit Locked(dc_sem_id sem) : sem_(sem), rc_(dc_sem_down(sem))
    {
        if (rc_ != DC_OK)
            dc_log_msg(kLog, "dc_sem_down err!rt=%x\n", static_cast<unsigned>(rc_));
    }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;
    ~Locked()
    {
        if (rc_ == DC_OK)
            dc_sem_up(sem_);
    }
    bool held() const { return rc_ == DC_OK; }

private:
    dc_sem_id sem_;
    dc_errcode rc_;
};

// ---- write ------------------------------------------------------------------

struct Staged {
    uint32_t head, pages, tail;
    constexpr uint32_t count() const { return head + pages + tail; }
};

// Example with offset 60 and len 100: the offset is 60 bytes into the page, so there are 4
// one-byte head records up to address 64. The remaining 96 bytes give one page and 32 tail bytes.
// An aligned offset has no head, and a write that ends inside its first page has head == len with
// no pages or tail.
constexpr Staged split(uint32_t offset, uint32_t len)
{
    const uint32_t into_page = offset % kPage;
    const uint32_t head = into_page == 0 ? 0 : std::min(kPage - into_page, len);
    return {head, (len - head) / kPage, (len - head) % kPage};
}
static_assert(split(60, 100).head == 4 && split(60, 100).pages == 1 && split(60, 100).tail == 32);
static_assert(split(1, kSize - 2).count() == 380 && split(1, kSize - 2).count() <= kMaxRecords);

// Fills records 0 to nrecords-1 in order. Records from head to head+pages take a whole page and
// the others one byte, and `at` advances by the same amount, so each record's address is offset
// plus the bytes staged before it. nrecords must be split(...).count() for the same arguments.
bool stage(Driver &drv, uint32_t offset, std::span<const uint8_t> data, uint32_t nrecords)
{
    const Staged parts = split(offset, static_cast<uint32_t>(data.size()));
    uint32_t at = 0;
    for (uint32_t i = 0; i < nrecords; ++i) {
        const uint32_t n = (i >= parts.head && i < parts.head + parts.pages) ? kPage : 1;
        const uint32_t addr = offset + at;
        Record &r = drv.staging[i];
        r.device = static_cast<uint8_t>(drv.cfg.addr);
        // Only 14 address bits are kept, which matches the 0x4000-byte chip.
        r.addr_high = static_cast<uint8_t>((addr >> 8) & 0x3F);
        r.addr_low = static_cast<uint8_t>(addr & 0xFF);
        if (memcpy_s(r.data, sizeof r.data, data.data() + at, n) != EOK) {
            dc_log_msg(kLog, "memcpy_s is null!\n");
            return false;
        }
        at += n;
    }
    return true;
}

// Waits out the write cycle that the last record started.
bool wait_write_cycle(const Driver &drv)
{
    // The polls below follow each other with no sleep, so kPollReads limits the number of attempts
    // rather than a time.
    dc_task_sleep_milisecond(kPollDelayMs);
    uint8_t byte = 0;
    uint32_t polls = 0;
    // A one-byte read succeeds only once the chip answers its address again.
    while (drv.cfg.read(drv.cfg.bus, drv.cfg.addr, 1, &byte) != DC_OK) {
        if (++polls == kPollReads) {
            dc_log_msg(kLog, "Over time!\n");
            return false;
        }
    }
    dc_task_sleep_milisecond(kSettleMs);
    return true;
}

dc_errcode send(const Driver &drv, const Staged &parts)
{
    for (uint32_t i = 0; i < parts.count(); ++i) {
        const bool page = i >= parts.head && i < parts.head + parts.pages;
        const Record &r = drv.staging[i];
        const uint32_t len = 2 + (page ? kPage : 1);
        // Sends the two address bytes, then 1 or 64 data bytes, straight out of the record. The
        // device address goes through cfg.addr instead.
        const dc_errcode rc = drv.cfg.write(drv.cfg.bus, drv.cfg.addr, len, &r.addr_high);
        if (rc != DC_OK) {
            if (i < parts.head)
                dc_log_msg(kLog, "i2c_write error!rt=%x\n", static_cast<unsigned>(rc));
            else
                dc_log_msg(kLog, "i2c_write error [%d]!\n", static_cast<int>(rc));
            return kBusFailed;
        }
        // Each record, even a single byte, waits out its own write cycle before the next one is
        // sent, so N records cost at least N times the 30 ms of sleeps.
        if (!wait_write_cycle(drv))
            return kBusFailed;
    }
    return DC_OK;
}

dc_errcode write_24lc128(dc_eeprom_interf *obj, uint32_t offset, uint32_t len, const void *buf)
{
    if (obj == nullptr || buf == nullptr) {
        dc_log_msg(kLog, "buf is null!\n");
        return kBadParam;
    }
    if (len == 0 || !in_chip(offset, len)) {
        log_range(offset, len);
        return kBadParam;
    }
    Driver &drv = *self(obj);
    // Held until return, across both staging and sending, so two writers never share the one
    // staging buffer.
    const Locked lock(drv.sem);
    if (!lock.held())
        return kSemDown;
    const Staged parts = split(offset, len);
    // A failed copy also reports kBadParam, and no record has been sent at that point.
    if (!stage(drv, offset, {static_cast<const uint8_t *>(buf), len}, parts.count()))
        return kBadParam;
    return send(drv, parts);
}

// ---- read -------------------------------------------------------------------

// The chip's read address runs on across pages, so a chunk need not be
// aligned.
dc_errcode read_chunk(const Driver &drv, uint32_t offset, uint32_t n, uint8_t *buf)
{
    if (buf == nullptr) {
        dc_log_msg(kLog, "buf = NULL!\n");
        return kBadParam;
    }
    if (n == 0 || !in_chip(offset, n)) {
        log_range(offset, n);
        return kBadParam;
    }
    // The same 14-bit address layout as the staged write records.
    const uint8_t addr[2] = {static_cast<uint8_t>((offset >> 8) & 0x3F), static_cast<uint8_t>(offset & 0xFF)};
    const dc_errcode rc = drv.cfg.write_read(drv.cfg.bus, drv.cfg.addr, 2, addr, n, buf);
    if (rc != DC_OK) {
        dc_log_msg(kLog, "i2c_write_read error [%d]!\n", static_cast<int>(rc));
        return kBusFailed;
    }
    return DC_OK;
}

dc_errcode read_24lc128(dc_eeprom_interf *obj, uint32_t offset, uint32_t len, void *buf)
{
    if (obj == nullptr || buf == nullptr)
        return kBadParam;
    const Driver &drv = *self(obj);
    const Locked lock(drv.sem);
    if (!lock.held())
        return kSemDown;
    auto *out = static_cast<uint8_t *>(buf);
    uint32_t done = 0;
    // Reads whole 64-byte chunks while at least 64 bytes are left, then one shorter chunk. Example
    // with len 150: chunks at done 0 and 64, then 22 bytes at done 128. A len of 0 reads nothing
    // and succeeds. If a chunk fails, the read stops, and the earlier chunks are already in buf.
    for (; len - done >= kPage; done += kPage) {
        if (const dc_errcode rc = read_chunk(drv, offset + done, kPage, out + done); rc != DC_OK) {
            dc_log_msg(kLog, "neeprom_24lc128_real_read(offset=%x) err!ret=%x\n",
                       static_cast<unsigned>(offset + done), static_cast<unsigned>(rc));
            return rc;
        }
    }
    if (done == len)
        return DC_OK;
    const dc_errcode rc = read_chunk(drv, offset + done, len - done, out + done);
    if (rc != DC_OK)
        dc_log_msg(kLog, "neeprom_24lc128_real_read(offset=%x len=%x) err!ret=%x\n",
                   static_cast<unsigned>(offset + done), static_cast<unsigned>(len - done),
                   static_cast<unsigned>(rc));
    return rc;
}

// ---- life cycle --------------------------------------------------------------

void release(Driver &drv)
{
    // Both fields are nulled after they are freed, so a second release does not delete the
    // semaphore twice. This happens when create's destroy runs after a failed init.
    if (drv.sem != nullptr)
        dc_sem_delete(drv.sem);
    dc_free(drv.staging);
    drv.sem = nullptr;
    drv.staging = nullptr;
}

dc_errcode init_24lc128(dc_eeprom_interf *obj, const void *param)
{
    if (obj == nullptr || param == nullptr)
        return kBadParam;
    Driver &drv = *self(obj);
    // Allocated first so that every later failure can give it back through release.
    drv.staging = static_cast<Record *>(dc_malloc_zero(kStagingBytes, kLog));
    if (drv.staging == nullptr) {
        dc_log_msg(kLog, "eeprom malloc error!\n");
        return kNoMem;
    }
    drv.sem = dc_sem_create(DC_SEM_CROSS_PROCESS, 1, DC_EEPROM_24LC128_SHARE_ID);
    if (drv.sem == nullptr) {
        dc_log_msg(kLog, "dc_sem_create error!\n");
        release(drv);
        return kInitFailed;
    }
    const auto &cfg = *static_cast<const dc_eeprom_24lc128_cfg *>(param);
    if (memcpy_s(&drv.cfg, sizeof drv.cfg, &cfg, sizeof cfg) != EOK) {
        dc_log_msg(kLog, "memcpy_s error!\n");
        release(drv);
        return kInitFailed;
    }
    // Checked after the copy. On failure, release undoes the staging buffer and the semaphore, and
    // create then destroys the object.
    if (cfg.read == nullptr || cfg.write == nullptr || cfg.write_read == nullptr) {
        dc_log_msg(kLog, "bus function missing!\n");
        release(drv);
        return kBadParam;
    }
    return DC_OK;
}

dc_errcode destroy_24lc128(dc_eeprom_interf *obj)
{
    if (obj == nullptr)
        return kBadParam;
    // obj is the Driver that install allocated, so this frees ops, cfg and the pointers together.
    release(*self(obj));
    dc_free(obj);
    return DC_OK;
}

// Fills the two slots between destroy and read. It reports success without touching the chip.
dc_errcode nothing(dc_eeprom_interf *) { return DC_OK; }

constexpr dc_eeprom_interf k24lc128Ops{init_24lc128, destroy_24lc128, nothing, nothing, read_24lc128, write_24lc128};

}  // namespace

extern "C" {

dc_errcode dc_eeprom_24lc128_install(void **obj)
{
    // The Driver comes back zero-filled with only ops set. cfg, staging and sem stay empty until
    // init_24lc128 runs from Eeprom::create.
    return varda::devclass::install<Driver, DC_CLASS_EEPROM, kDriver>(obj, k24lc128Ops);
}

dc_errcode dc_new_eeprom(uint32_t index, const dc_dev_cfg *cfg) { return Eeprom::create(index, cfg); }
dc_errcode dc_delete_eeprom(uint32_t index) { return Eeprom::remove(index); }
dc_errcode dc_eeprom_self_test(uint32_t index) { return Eeprom::dispatch<&dc_eeprom_interf::self_test>(index); }
dc_errcode dc_eeprom_show(uint32_t index) { return Eeprom::dispatch<&dc_eeprom_interf::show>(index); }

dc_errcode dc_eeprom_read(uint32_t index, uint32_t offset, uint32_t len, void *buf)
{
    // dispatch checks the index and that buf is given. offset and len reach read_24lc128
    // unchecked.
    return Eeprom::dispatch<&dc_eeprom_interf::read>(index, offset, len, buf);
}

dc_errcode dc_eeprom_write(uint32_t index, uint32_t offset, uint32_t len, const void *buf)
{
    return Eeprom::dispatch<&dc_eeprom_interf::write>(index, offset, len, buf);
}

}  // extern "C"
