// Chips on the board's serial buses, as the bus nodes see them.
//
// The I2C controller node (/dev/vexo_i2cN) routes each request by device
// address to an I2cChip; the SPI node (/dev/vexo_spiN) hands each transfer
// to the SpiChip on its chip select.  Tests may also call a chip directly,
// to build the in-process register functions that chip drivers take in
// their init data.  Both paths reach the same model, so its state is shared.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace varda::sim {

// One I2C chip.  A transfer is an optional write phase followed by an
// optional read phase (a repeated start between them).  Results: 0, or
// -errno: -ENXIO when the chip does not acknowledge (absent, or busy in a
// write cycle), -EIO for a bus error.
class I2cChip {
public:
    virtual ~I2cChip() = default;

    // Bus side: applies the test's faults, then calls the model under its
    // lock.
    int transfer(const uint8_t *wbuf, std::size_t wlen, uint8_t *rbuf, std::size_t rlen);

    // Test side.
    bool present = true;         // false: every transfer is NAKed
    int fail_errno = 0;          // non-zero: every transfer fails with it
    unsigned fail_next = 0;      // the next n transfers fail with fail_errno (or EIO)
    unsigned transfers = 0;      // transfers that reached the model

protected:
    virtual int do_transfer(const uint8_t *wbuf, std::size_t wlen, uint8_t *rbuf, std::size_t rlen) = 0;
    std::mutex mu_;
};

// A chip whose registers are addressed by a first written byte, with an
// auto-incrementing register pointer (RTCs, sensors).  Subclasses hook
// reads and writes of single registers.
class I2cRegisterChip : public I2cChip {
public:
    explicit I2cRegisterChip(std::size_t nregs) : regs_(nregs) {}

    // Test side: raw register values.
    uint8_t reg(std::size_t r) const;
    void set_reg(std::size_t r, uint8_t v);

    // In-process register access for the drivers' init data: write reg
    // then read len bytes; write reg followed by len bytes.  0 or -errno.
    int read_regs(uint32_t reg, uint32_t len, uint8_t *buf);
    int write_regs(uint32_t reg, uint32_t len, const uint8_t *buf);

protected:
    int do_transfer(const uint8_t *wbuf, std::size_t wlen, uint8_t *rbuf, std::size_t rlen) override;
    // One register read or written by the bus; the defaults use the
    // register file.  Called under the chip's lock.
    virtual uint8_t on_read(std::size_t r) { return regs_.at(r % regs_.size()); }
    virtual void on_write(std::size_t r, uint8_t v) { regs_.at(r % regs_.size()) = v; }

    std::vector<uint8_t> regs_;
    std::size_t pointer_ = 0;
};

// How one chip select of an SPI controller is configured.
struct SpiConfig {
    uint8_t mode = 0;        // as the library sent it (SPI mode in bits 0-1)
    uint8_t bits = 8;        // bit width
    uint32_t speed = 0;      // Hz
};

// One chip on an SPI chip select.  A transfer is full duplex: len bytes go
// out (zeros when tx is null) while len bytes come in (dropped when rx is
// null).  Results: 0 or -errno.
class SpiChip {
public:
    virtual ~SpiChip() = default;
    virtual int transfer(const SpiConfig &cfg, const uint8_t *tx, uint8_t *rx, std::size_t len) = 0;
};

}  // namespace varda::sim
