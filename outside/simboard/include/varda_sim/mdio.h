// The MDIO node /dev/vexo_mdio0 and the PHY chips behind it.
//
// Every request names its bus; each bus has PHYs by address (0-31).  An
// empty address reads `empty_value` of its bus (0xFFFF by default, as a bus
// with pull-ups; 0 as one without).  The 88E1512 model is also reachable
// directly, as the board's paged register functions reach it.
#pragma once

#include <varda_sim/soc.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace varda::sim {

// A PHY on an MDIO bus: unpaged register access as the bus sees it.
class MdioPhy {
public:
    virtual ~MdioPhy() = default;
    virtual uint16_t read(uint8_t reg) = 0;
    virtual void write(uint8_t reg, uint16_t value) = 0;
};

// The 88E1512: pages 0, 2 and 18 of 32 registers, register 22 selecting
// the page on every page.  Registers 2 and 3 of page 0 hold the identity
// 0x0141:0x0DD0 with the revision in the low 4 bits; bit 15 of register 0
// (soft reset) and of register 20 of page 18 (mode-change reset) clear
// themselves once written; register 17 (status) is the test's.
class Phy88e1512 : public MdioPhy {
public:
    static constexpr uint8_t kPageReg = 22;

    explicit Phy88e1512(uint8_t revision = 0);

    uint16_t read(uint8_t reg) override;
    void write(uint8_t reg, uint16_t value) override;

    // The board's paged access: selects the page, then reads or writes.
    uint16_t read(uint32_t page, uint32_t reg);
    void write(uint32_t page, uint32_t reg, uint16_t value);

    // Test side: register images without side effects, and every write the
    // chip took as {page, register, value} (self-clearing bits as written).
    uint16_t peek(uint32_t page, uint32_t reg) const;
    void poke(uint32_t page, uint32_t reg, uint16_t value);
    std::vector<std::tuple<uint32_t, uint32_t, uint16_t>> writes() const;
    void clear_writes();

private:
    uint16_t &at(uint32_t page, uint32_t reg);
    mutable std::mutex mu_;
    std::map<uint32_t, std::array<uint16_t, 32>> pages_;
    uint32_t page_ = 0;
    std::vector<std::tuple<uint32_t, uint32_t, uint16_t>> writes_;
};

// /dev/vexo_mdio0: read 0xFF010000 and write 0xFF010001 with the 8-byte
// record {u32 bus, u8 phy, u8 reg, u16 value}, set-up 0xFF010002 with the
// bus setting by value.  A read answers the value, a write 0; a request on
// a bus that was never set up fails with -ENODEV.
class MdioDevice : public SocDevice {
public:
    static constexpr uint32_t kRead = 0xFF010000;
    static constexpr uint32_t kWrite = 0xFF010001;
    static constexpr uint32_t kSetup = 0xFF010002;

    // Test side, before the node is used.
    void attach(uint32_t bus, uint8_t addr, std::shared_ptr<MdioPhy> phy);
    std::map<uint32_t, uint16_t> empty_value;  // by bus; absent: 0xFFFF
    // Setting of each set-up request, in order.
    std::vector<uint64_t> setups() const;

    // Board files: `vexo-mdio` (an 88E1512 at address 1 of bus 0).
    static std::unique_ptr<Device> from_params(const ModelParams &params);

protected:
    int record_size(uint32_t cmd) const override;
    int serve(uint32_t cmd, void *arg) override;
    bool takes_no_argument(uint32_t cmd) const override { return cmd == kSetup; }

private:
    std::map<std::pair<uint32_t, uint8_t>, std::shared_ptr<MdioPhy>> phys_;
    std::vector<uint64_t> setups_;
};

}  // namespace varda::sim
