// The MDIO node and the 88E1512 PHY model; see varda_sim/mdio.h.
#include <varda_sim/mdio.h>

#include <cerrno>
#include <cstring>

namespace varda::sim {

// ---- Phy88e1512 ----

Phy88e1512::Phy88e1512(uint8_t revision)
{
    // The low four bits of revision go into the second ID register. Pages 2 and 18 are created
    // empty, so peek finds them.
    pages_[0][2] = 0x0141;
    pages_[0][3] = static_cast<uint16_t>(0x0DD0 | (revision & 0xF));
    pages_[0][0] = 0x1140;  // auto-negotiation on, full duplex, 1000 Mbit/s
    pages_[2];
    pages_[18];
}

// Creates the page on first touch; the register number is masked to 0-31.
uint16_t &Phy88e1512::at(uint32_t page, uint32_t reg) { return pages_[page][reg & 31]; }

// kPageReg reads the current page select, not a stored register.
uint16_t Phy88e1512::read(uint8_t reg)
{
    std::lock_guard lock(mu_);
    if (reg == kPageReg)
        return static_cast<uint16_t>(page_);
    return at(page_, reg);
}

// Page selects are only stored in page_, not logged. Every other write is logged as page, register
// and value, even if the stored value differs.
void Phy88e1512::write(uint8_t reg, uint16_t value)
{
    std::lock_guard lock(mu_);
    if (reg == kPageReg) {
        page_ = value & 0xFF;
        return;
    }
    writes_.emplace_back(page_, reg & 31, value);
    // Bit 15 is cleared on store for page 0 register 0 and page 18 register 20, so writing 0x9140
    // to page 0 register 0 stores 0x1140.
    uint16_t stored = value;
    // Resets finish at once on the model.
    if ((page_ == 0 && reg == 0) || (page_ == 18 && reg == 20))
        stored &= 0x7FFF;
    at(page_, reg) = stored;
}

// Leaves page_ set to page afterwards, as a driver's own page select would. The select and the
// read each take the lock separately.
uint16_t Phy88e1512::read(uint32_t page, uint32_t reg)
{
    write(kPageReg, static_cast<uint16_t>(page));
    return read(static_cast<uint8_t>(reg));
}

void Phy88e1512::write(uint32_t page, uint32_t reg, uint16_t value)
{
    write(kPageReg, static_cast<uint16_t>(page));
    write(static_cast<uint8_t>(reg), value);
}

// Reads without changing page_ or creating pages; an unknown page gives 0.
uint16_t Phy88e1512::peek(uint32_t page, uint32_t reg) const
{
    std::lock_guard lock(mu_);
    const auto it = pages_.find(page);
    return it == pages_.end() ? 0 : it->second[reg & 31];
}

// Stores directly, with no log entry and no bit-15 clearing.
void Phy88e1512::poke(uint32_t page, uint32_t reg, uint16_t value)
{
    std::lock_guard lock(mu_);
    at(page, reg) = value;
}

std::vector<std::tuple<uint32_t, uint32_t, uint16_t>> Phy88e1512::writes() const
{
    std::lock_guard lock(mu_);
    return writes_;
}

void Phy88e1512::clear_writes()
{
    std::lock_guard lock(mu_);
    writes_.clear();
}

// ---- MdioDevice ----

void MdioDevice::attach(uint32_t bus, uint8_t addr, std::shared_ptr<MdioPhy> phy)
{
    std::lock_guard lock(mu_);
    phys_[{bus, addr}] = std::move(phy);
}

std::vector<uint64_t> MdioDevice::setups() const
{
    auto &self = const_cast<MdioDevice &>(*this);
    std::lock_guard lock(self.mu_);
    return setups_;
}

// Read and write take an 8-byte record: bus (4 bytes), phy (1), register (1), value (2). Setup
// carries its value in the pointer.
int MdioDevice::record_size(uint32_t cmd) const
{
    switch (cmd) {
    case kRead:
    case kWrite: return 8;
    case kSetup: return 0;
    default: return -1;
    }
}

int MdioDevice::serve(uint32_t cmd, void *arg)
{
    if (cmd == kSetup) {
        // Which bus the setting is for is the kernel driver's business; the
        // model takes it as setting up every bus.
        setups_.push_back(reinterpret_cast<uintptr_t>(arg));
        return 0;
    }
    uint32_t bus = 0;
    uint8_t phy = 0;
    uint8_t reg = 0;
    uint16_t value = 0;
    std::memcpy(&bus, arg, 4);
    std::memcpy(&phy, static_cast<uint8_t *>(arg) + 4, 1);
    std::memcpy(&reg, static_cast<uint8_t *>(arg) + 5, 1);
    std::memcpy(&value, static_cast<uint8_t *>(arg) + 6, 2);
    // Until any setup has arrived, every read or write gives -ENODEV.
    if (setups_.empty())
        return -ENODEV;
    const auto it = phys_.find({bus, phy});
    // A write to an absent phy is dropped and still returns 0.
    if (cmd == kWrite) {
        if (it != phys_.end())
            it->second->write(reg, value);
        return 0;
    }
    // An absent phy reads as 0xFFFF unless empty_value has an entry for the bus. Register values
    // come back as the ioctl result, not in the record.
    if (it == phys_.end()) {
        const auto e = empty_value.find(bus);
        return e == empty_value.end() ? 0xFFFF : e->second;
    }
    return it->second->read(reg);
}

// One 88E1512 model at bus 0, address 1.
std::unique_ptr<Device> MdioDevice::from_params(const ModelParams &)
{
    auto dev = std::make_unique<MdioDevice>();
    dev->attach(0, 1, std::make_shared<Phy88e1512>());
    return dev;
}

VARDA_SIM_MODEL("vexo-mdio", MdioDevice);

}  // namespace varda::sim
