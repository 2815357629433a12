// SoC driver nodes: the system-control node, the CPU diagnostic nodes, the
// network RTC and the CPU misc node; and a writer for the /sys/module tree
// that the version report reads.
//
// Each model keeps every request it served (number and the bytes of its
// record as they came in) beside Device::ioctl_log, which also holds the
// requests that a fault refused.  Request numbers are compared as u32.
#pragma once

#include <varda_sim/board.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace varda::sim {

// One served request: its number and its record as the caller filled it.
struct SocRequest {
    uint32_t cmd = 0;
    std::vector<uint8_t> in;

    uint32_t word(std::size_t index) const { return get<uint32_t>(index * 4); }
    uint64_t u64(std::size_t offset) const { return get<uint64_t>(offset); }

private:
    template <class T>
    T get(std::size_t offset) const
    {
        T v{};
        if (offset + sizeof v <= in.size())
            std::memcpy(&v, in.data() + offset, sizeof v);
        return v;
    }
};

// The part every SoC node shares: records opens, closes and requests, and
// hands each request to serve().
class SocDevice : public Device {
public:
    int open(int flags) override;
    void close() override;
    int ioctl(unsigned long request, void *arg) final;

    // Test side.  Not while other threads use the node.
    std::vector<int> open_flags;  // flags of every successful open
    unsigned close_count = 0;
    std::vector<SocRequest> requests;
    // The requests with number `cmd`.
    std::vector<SocRequest> requests_of(uint32_t cmd) const;

protected:
    // Bytes of the caller's record to keep for `cmd` (0: none); -1 when the
    // node does not know the request.
    virtual int record_size(uint32_t cmd) const = 0;
    // Serves a known request; `arg` is not null, except for a request that
    // takes no argument.  Called with the lock held.
    virtual int serve(uint32_t cmd, void *arg) = 0;
    // A request whose third ioctl word is not an argument: the caller may
    // leave it out, so it is neither tested nor read.
    virtual bool takes_no_argument(uint32_t) const { return false; }
    std::mutex mu_;
};

// A pointer that a record carries in a 64-bit slot; null when it does not
// fit this process's pointers.
void *slot_pointer(uint64_t slot);

// /dev/vexo_sysctl0.
class SysctlDevice : public SocDevice {
public:
    static constexpr uint32_t kSdsSet = 0xFF010002;
    static constexpr uint32_t kSdsGet = 0xFF010003;
    static constexpr uint32_t kJunctionTemp = 0xFF010005;
    static constexpr uint32_t kDieId = 0xFF010006;
    static constexpr uint32_t kSramOffset = 0xFF010007;
    static constexpr uint32_t kSecBoot = 0xFF010008;
    static constexpr uint32_t kRealSecBoot = 0xFF010009;
    static constexpr uint32_t kBootFlag = 0xFF01000F;
    static constexpr uint32_t kCertLen = 0xFF01000C;
    static constexpr uint32_t kCert = 0xFF01000D;
    static constexpr uint32_t kVersion = 0xFF01000E;
    static constexpr uint32_t kVersionExt = 0xFF010010;

    // Test side: what the node answers.
    uint32_t sec_boot = 0;
    uint32_t real_sec_boot = 0;
    uint32_t boot_flag = 0;
    uint32_t sram_offset = 0;
    uint32_t version = 0;
    std::array<uint32_t, 2> version_ext{};
    std::vector<uint8_t> junction_temp;  // written into the caller's buffer
    uint32_t die_id_count = 0;           // may exceed the 32 words
    std::array<uint32_t, 32> die_id_words{};
    std::string cert;                    // length and bytes of the certificate
    // SerDes low-power state by {macro, lane}; set requests update it.
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> low_power;

    // Board files: `vexo-sysctl [sec_boot=N] [real_sec_boot=N] [boot_flag=N]
    // [sram_offset=N] [version=N] [version_ext0=N] [version_ext1=N]`.
    static std::unique_ptr<Device> from_params(const ModelParams &params);

protected:
    int record_size(uint32_t cmd) const override;
    int serve(uint32_t cmd, void *arg) override;
};

// /dev/cpu_dfx_info0 and /dev/fmea_zq5105_info0.
class CpuDfxDevice : public SocDevice {
public:
    static constexpr uint32_t kDfxRead = 0x80184300;
    static constexpr uint32_t kDfxCmdRead = 0x80204400;
    static constexpr uint32_t kFmeaParam = 0x80184500;
    static constexpr uint32_t kFmeaRead = 0x80184600;
    static constexpr uint32_t kFmeaExtRead = 0x80284700;

    // Test side: what the node answers.
    std::vector<uint8_t> data;    // DFX reads fill the buffer from it (up to its length)
    uint64_t fmea_value = 0;
    uint32_t fmea_value2 = 0;

    // Board files: `cpu-dfx [value=N] [value_hi=N] [value2=N]` (value_hi: the
    // high word of the u64 value).
    static std::unique_ptr<Device> from_params(const ModelParams &params);

protected:
    int record_size(uint32_t cmd) const override;
    int serve(uint32_t cmd, void *arg) override;
};

// /dev/net_rtc: keeps the init words and the clock value.
class NetRtcDevice : public SocDevice {
public:
    static constexpr uint32_t kInit = 0xFF010000;
    static constexpr uint32_t kClock = 0xFF010001;

    // Board files: `net-rtc`.
    static std::unique_ptr<Device> from_params(const ModelParams &params);

protected:
    int record_size(uint32_t cmd) const override;
    int serve(uint32_t cmd, void *arg) override;
};

// /dev/cpu_misc: link status of the GE ports.
class CpuMiscDevice : public SocDevice {
public:
    static constexpr uint32_t kGeLink = 0x4435;

    // Test side: status by port (absent: 0).
    std::map<uint32_t, uint32_t> link_status;

    // Board files: `cpu-misc [status=N]` (ports 0 to 20).
    static std::unique_ptr<Device> from_params(const ModelParams &params);

protected:
    int record_size(uint32_t cmd) const override;
    int serve(uint32_t cmd, void *arg) override;
};

// /dev/efuse_ctrl0: one-time-programmable fuses.  A write ORs its 300-byte
// image into the fuses (a burnt bit never clears); a read gives 304 bytes,
// the fuses followed by four zero bytes.
class EfuseDevice : public SocDevice {
public:
    static constexpr uint32_t kWrite = 0xFFF00000;
    static constexpr uint32_t kRead = 0xFFF00001;
    static constexpr std::size_t kImage = 300;
    static constexpr std::size_t kReadBack = 304;

    std::array<uint8_t, kImage> fuses{};

    // Board files: `efuse`.
    static std::unique_ptr<Device> from_params(const ModelParams &params);

protected:
    int record_size(uint32_t cmd) const override;
    int serve(uint32_t cmd, void *arg) override;
};

// /dev/vexo_rc0: the reset-cause word.  The get request fills a u32; the set
// request carries the value itself in the argument word.
class ResetCauseDevice : public SocDevice {
public:
    static constexpr uint32_t kGet = 0xFF010000;
    static constexpr uint32_t kSet = 0xFF010001;

    uint32_t cause = 0;

    // Board files: `vexo-rc [cause=N]`.
    static std::unique_ptr<Device> from_params(const ModelParams &params);

protected:
    int record_size(uint32_t cmd) const override;
    int serve(uint32_t cmd, void *arg) override;
    bool takes_no_argument(uint32_t cmd) const override { return cmd == kSet; }
};

// Writes /sys/module/<module>/version with `text` (inside the sandbox
// only); false when refused or not written.
bool write_module_version(const std::string &module, const std::string &text);
// A module directory without a version attribute.
bool write_module_without_version(const std::string &module);

}  // namespace varda::sim
