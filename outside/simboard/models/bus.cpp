// Common behaviour of the chips on the simulated I2C buses.
#include <varda_sim/bus.h>

#include <cerrno>

namespace varda::sim {

// Checks run in this order. An absent chip gives -ENXIO. Next, a pending fail_next is used up with
// fail_errno, or EIO when that is 0. Then a standing nonzero fail_errno fails every transfer. Only
// transfers that reach do_transfer are counted. With fail_next=1 and fail_errno=0, the first
// transfer gets -EIO and the second succeeds.
int I2cChip::transfer(const uint8_t *wbuf, std::size_t wlen, uint8_t *rbuf, std::size_t rlen)
{
    std::lock_guard lock(mu_);
    if (!present)
        return -ENXIO;
    if (fail_next > 0) {
        --fail_next;
        return -(fail_errno != 0 ? fail_errno : EIO);
    }
    if (fail_errno != 0)
        return -fail_errno;
    ++transfers;
    return do_transfer(wbuf, wlen, rbuf, rlen);
}

// Reads without mu_. at() throws std::out_of_range for a register past the end.
uint8_t I2cRegisterChip::reg(std::size_t r) const
{
    return regs_.at(r);
}

void I2cRegisterChip::set_reg(std::size_t r, uint8_t v)
{
    std::lock_guard lock(mu_);
    regs_.at(r) = v;
}

// The register number is cut to 8 bits: 0x105 becomes 0x05.
int I2cRegisterChip::read_regs(uint32_t reg, uint32_t len, uint8_t *buf)
{
    const auto first = static_cast<uint8_t>(reg);
    return transfer(&first, 1, buf, len);
}

// Sends the register pointer and the data as one write, with no read phase.
int I2cRegisterChip::write_regs(uint32_t reg, uint32_t len, const uint8_t *buf)
{
    std::vector<uint8_t> out(1 + len);
    out[0] = static_cast<uint8_t>(reg);
    for (uint32_t i = 0; i < len; ++i)
        out[1 + i] = buf[i];
    return transfer(out.data(), out.size(), nullptr, 0);
}

// Runs under mu_, taken in transfer(), so on_write and on_read are called locked. The pointer
// wraps by register count: with 8 registers, two bytes written from 7 land in 7 and then 0.
int I2cRegisterChip::do_transfer(const uint8_t *wbuf, std::size_t wlen, uint8_t *rbuf, std::size_t rlen)
{
    if (wlen > 0) {
        pointer_ = wbuf[0] % regs_.size();
        for (std::size_t i = 1; i < wlen; ++i) {
            on_write(pointer_, wbuf[i]);
            pointer_ = (pointer_ + 1) % regs_.size();
        }
    }
    for (std::size_t i = 0; i < rlen; ++i) {
        rbuf[i] = on_read(pointer_);
        pointer_ = (pointer_ + 1) % regs_.size();
    }
    return 0;
}

}  // namespace varda::sim
