// The hcpkg side of the board driver behind /dev/board0.
#include <varda_sim/board0.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace varda::sim {
namespace {

// One descriptor as the library lays it out: address, 4, length.
struct Desc {
    uint8_t *buf;
    uint32_t kind;
    uint32_t len;
};

// A descriptor is 16 bytes in host byte order: an 8-byte buffer address, a 4-byte kind and a
// 4-byte length. The address is turned straight into a pointer in this process.
Desc read_desc(const uint8_t *at)
{
    uint64_t addr = 0;
    std::memcpy(&addr, at, 8);
    Desc d{reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(addr)), 0, 0};
    std::memcpy(&d.kind, at + 8, 4);
    std::memcpy(&d.len, at + 12, 4);
    return d;
}

// A word that does not fit is skipped without error. For example, with a reply length of 22, a
// word at offset 20 is not written.
void put_word(uint8_t *buf, std::size_t len, std::size_t off, uint32_t v)
{
    if (buf != nullptr && off + 4 <= len)
        std::memcpy(buf + off, &v, 4);
}

// Offsets past the frame's end read as 0, so a 10-byte frame reports command 0 and data length 0.
uint32_t get_word(const std::vector<uint8_t> &frame, std::size_t off)
{
    uint32_t v = 0;
    if (off + 4 <= frame.size())
        std::memcpy(&v, frame.data() + off, 4);
    return v;
}

}  // namespace

uint32_t Board0Node::Exchange::command() const { return get_word(frame, 8); }
uint32_t Board0Node::Exchange::data_length() const { return get_word(frame, 12); }

// The answer carries one 4-byte data word. Its status, 32, is the 28-byte header plus those 4
// bytes.
Board0Node::Answer Board0Node::word(uint32_t cmd, uint32_t value)
{
    Answer a{cmd, 4, std::vector<uint8_t>(4), 32u};
    std::memcpy(a.data.data(), &value, 4);
    return a;
}

// arg points at three descriptors: the request frame, the reply buffer and the status word. The
// request frame is copied into an Exchange and handed to the test's `answer` callback. The reply
// then gets the echo at byte 20, the length at byte 24 and the data from byte 28 on, cut to the
// reply buffer.
int Board0Node::ioctl(unsigned long request, void *arg)
{
    if (request != kSend && request != kFetch)
        return -ENOTTY;
    if (arg == nullptr)
        return -EFAULT;
    const auto *descs = static_cast<const uint8_t *>(arg);
    Desc d[3];
    Exchange ex;
    ex.request = request;
    for (int i = 0; i < 3; ++i) {
        d[i] = read_desc(descs + 16 * i);
        ex.kinds[i] = d[i].kind;
        ex.lengths[i] = d[i].len;
    }
    // All three buffers are checked before any of them is read or written, so a null one changes
    // nothing and is not recorded.
    if (d[0].buf == nullptr || d[1].buf == nullptr || d[2].buf == nullptr)
        return -EFAULT;
    ex.frame.assign(d[0].buf, d[0].buf + d[0].len);

    Answer a;
    // Without a callback, a default-constructed Answer fills the reply.
    if (answer)
        a = answer(ex);
    put_word(d[1].buf, d[1].len, 20, a.echo);
    put_word(d[1].buf, d[1].len, 24, a.length);
    if (d[1].len > 28 && !a.data.empty())
        std::memcpy(d[1].buf + 28, a.data.data(), std::min<std::size_t>(a.data.size(), d[1].len - 28));
    // The status word is four bytes whatever its descriptor says.
    const uint32_t status = a.status.value_or(static_cast<uint32_t>(28 + a.data.size()));
    std::memcpy(d[2].buf, &status, 4);

    // mu_ guards only the record. The callback runs before the lock is taken, so it may call
    // exchanges() without deadlocking.
    std::lock_guard lock(mu_);
    exchanges_.push_back(std::move(ex));
    return 0;
}

// A copy is returned, so the caller can look at it while new exchanges arrive.
std::vector<Board0Node::Exchange> Board0Node::exchanges() const
{
    std::lock_guard lock(mu_);
    return exchanges_;
}

void Board0Node::clear_exchanges()
{
    std::lock_guard lock(mu_);
    exchanges_.clear();
}

}  // namespace varda::sim
