// hcpkg messages: seven commands that ask the board driver behind
// /dev/board0 about the hcpkg package it keeps.  Each sends one request
// frame and reads one response frame and a status word, handed to the
// driver as three buffer descriptors in one ioctl.
#include <varda/bootif.h>

#include <brakset.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "../platform/raii.h"
#include "bootif_log.h"

namespace {

constexpr unsigned long kSend = 2;
constexpr unsigned long kFetch = 3;
constexpr uint32_t kFrameMagic = 0x01000000;
constexpr std::size_t kFrame = 64;
constexpr std::size_t kDataFrame = 96;
constexpr std::size_t kHeader = 28;   // response bytes before the data
constexpr uint32_t kMaxData = 64;

constexpr uint32_t kGetData = 0x10002890;
constexpr uint32_t kSetOffset = 0x10002891;
constexpr uint32_t kExisted = 0x10002892;
constexpr uint32_t kQuery = 0x10002895;
constexpr uint32_t kGetLen = 0x10002897;
constexpr uint32_t kGetName = 0x10002898;
constexpr uint32_t kSetCurVer = 0x10002899;

// One buffer descriptor.  The address field is 64 bits wide for the 64-bit
// kernel; a 32-bit process leaves the upper half 0.
struct hcpkg_desc {
    uint8_t addr[8];
    uint32_t kind;  // always 4
    uint32_t len;
};
static_assert(sizeof(hcpkg_desc) == 16);

void hcpkg_set_desc(void *buffer, hcpkg_desc *desc)
{
    if (buffer == nullptr) {
        BOOTIF_ERR("set addr to addr des para error\n");
        return;
    }
    const auto addr = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buffer));
    for (std::size_t i = 0; i < sizeof desc->addr; ++i)
        desc->addr[i] = static_cast<uint8_t>(addr >> (8 * i));
    desc->kind = 4;
}

uint32_t word_at(std::span<const uint8_t> buf, std::size_t off)
{
    uint32_t v = 0;
    std::memcpy(&v, buf.data() + off, sizeof v);
    return v;
}

void put_word(std::span<uint8_t> buf, std::size_t off, uint32_t v)
{
    std::memcpy(buf.data() + off, &v, sizeof v);
}

// The buffers of one exchange and the call that fills them.
class Exchange {
public:
    Exchange(std::size_t request_len, std::size_t response_len)
        : req_len_(request_len), resp_len_(response_len),
          req_(static_cast<uint8_t *>(std::calloc(request_len, 1))),
          resp_(static_cast<uint8_t *>(std::calloc(response_len, 1)))
    {
    }
    bool allocated() const { return req_ && resp_; }

    std::span<uint8_t> request() { return {req_.get(), req_len_}; }
    std::span<const uint8_t> response() const { return {resp_.get(), resp_len_}; }

    // Fills the request header; the caller has put `data_len` bytes of data
    // at offset 16.  False when the device cannot be opened.
    bool run(unsigned long ioctl_request, uint32_t command, uint32_t data_len)
    {
        put_word(request(), 0, kFrameMagic);
        put_word(request(), 4, 8 + data_len);
        put_word(request(), 8, command);
        put_word(request(), 12, data_len);

        std::array<hcpkg_desc, 3> desc{};
        hcpkg_set_desc(req_.get(), &desc[0]);
        desc[0].len = static_cast<uint32_t>(req_len_);
        hcpkg_set_desc(resp_.get(), &desc[1]);
        desc[1].len = static_cast<uint32_t>(resp_len_);
        hcpkg_set_desc(&status_, &desc[2]);
        desc[2].len = sizeof status_;

        const int fd = ::open("/dev/board0", O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
        if (fd < 0) {
            BOOTIF_ERR("open /dev/board0 fail!\n");
            return false;
        }
        // The driver's verdict is in the frames, not in the call's result.
        (void)::ioctl(fd, ioctl_request, desc.data());
        ::close(fd);
        return true;
    }

    uint32_t echo() const { return word_at(response(), 20); }
    uint32_t data_length() const { return word_at(response(), 24); }
    uint32_t status() const { return status_; }

private:
    std::size_t req_len_, resp_len_;
    varda::MallocPtr<uint8_t> req_, resp_;
    uint32_t status_ = 0;
};

enum class Data { None, Word, Message };

// The exchanges whose answer is one word: it goes into the message's first
// data word whatever the verdict.
int fixed_answer(pdtif_msg *msg, unsigned long ioctl_request, uint32_t command, Data data,
                 const char *name)
{
    if (msg == nullptr)
        return 1;
    uint32_t data_len = 0;
    if (data == Data::Word)
        data_len = 4;
    else if (data == Data::Message) {
        if (msg->length > kMaxData)
            return 1;
        data_len = msg->length;
    }

    Exchange ex(data == Data::Message ? kDataFrame : kFrame, kFrame);
    if (!ex.allocated())
        return 1;
    if (data_len > 0) {
        const auto dest = ex.request().subspan(16);
        const int err = memcpy_s(dest.data(), dest.size(), msg->data, data_len);
        if (err != EOK) {
            BOOTIF_ERR("%s cpy error:err=%d", name, err);
            return -1;
        }
    }
    if (!ex.run(ioctl_request, command, data_len))
        return 1;

    const uint32_t value = word_at(ex.response(), kHeader);
    std::memcpy(msg->data, &value, sizeof value);
    const bool valid = ex.echo() == command && ex.data_length() == 4 && ex.status() == kHeader + 4;
    if (!valid)
        return 1;
    return (command == kSetCurVer && value != 0) ? 1 : 0;
}

}  // namespace

extern "C" {

int IsHcpkgExisted(int, pdtif_msg *msg) { return fixed_answer(msg, kFetch, kExisted, Data::None, "IsHcpkgExisted"); }
int GetHcpkgLen(int, pdtif_msg *msg) { return fixed_answer(msg, kFetch, kGetLen, Data::None, "GetHcpkgLen"); }
int SetHcpkgOffset(int, pdtif_msg *msg) { return fixed_answer(msg, kSend, kSetOffset, Data::Word, "SetHcpkgOffset"); }
int QureyHcpkg(int, pdtif_msg *msg) { return fixed_answer(msg, kSend, kQuery, Data::Message, "QureyHcpkg"); }
int SetHckgCurVer(int, pdtif_msg *msg) { return fixed_answer(msg, kSend, kSetCurVer, Data::Message, "SetHckgCurVer"); }

int GetHcpkgName(int, pdtif_msg *msg)
{
    if (msg == nullptr)
        return 1;
    Exchange ex(kFrame, kDataFrame);
    if (!ex.allocated() || !ex.run(kFetch, kGetName, 0))
        return 1;
    const uint32_t len = ex.data_length();
    const bool valid = ex.echo() == kGetName && len >= 1 && len <= kMaxData && ex.status() == len + kHeader;

    // The name as far as the buffer holds it, terminated.
    const auto name = ex.response().subspan(kHeader);
    const std::size_t n = strnlen(reinterpret_cast<const char *>(name.data()), name.size());
    const int err = memcpy_s(msg->data, n + 1, name.data(), n);
    if (err != EOK) {
        BOOTIF_ERR("GetHcpkgName cpy error:err=%d", err);
        return -1;
    }
    msg->data[n] = 0;
    return valid ? 0 : 1;
}

int GetHcpkgData(int, pdtif_msg *msg)
{
    if (msg == nullptr)
        return 1;
    const uint32_t wanted = msg->length;
    const uint32_t resp_len = wanted + static_cast<uint32_t>(kHeader);
    if (resp_len == 0)
        return 1;
    // The length word is the caller's room: an answer may not pass it.
    if (resp_len < kHeader)
        return 1;
    Exchange ex(kFrame, resp_len);
    if (!ex.allocated() || !ex.run(kFetch, kGetData, 0))
        return 1;

    const uint32_t len = ex.data_length();
    const bool valid = ex.echo() == kGetData && len >= 1 && len <= wanted && ex.status() == len + kHeader;
    if (len < kHeader) {
        BOOTIF_ERR("operation error %u - %u\n", len, static_cast<unsigned>(kHeader));
        return -1;
    }
    if (!valid)
        return 1;
    const uint32_t count = len - static_cast<uint32_t>(kHeader);
    const int err = memcpy_s(msg->data, wanted, ex.response().data() + kHeader, count);
    if (err != EOK) {
        BOOTIF_ERR("GetHcpkgData cpy error:err=%d", err);
        return -1;
    }
    return 0;
}

}  // extern "C"
