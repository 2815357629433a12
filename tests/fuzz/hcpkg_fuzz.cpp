// hcpkg answers: the seven exchanges with /dev/board0 against a driver that
// answers with arbitrary frames and status words.  The oracle follows the
// frame layouts: the request each command must send, the result each answer
// must give, and what may land in the caller's message (never past its
// room, nothing on a refused answer where the command keeps it).
//
// Input: a sequence of steps, each: command (1 byte), the message's length
// word (2 bytes), its data (sized), then the answer: flags (1 byte: bit 0
// echo the command, bit 1 status 28 + length, bits 2-4 all set: no device),
// echo (4),
// length (4), status (4), data (sized).
#include <varda/bootif.h>

#include <varda_sim/board0.h>

#include <cstring>
#include <optional>
#include <vector>

#include "fuzz.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using varda::sim::Board;
using varda::sim::Board0Node;

constexpr const char *kNode = "/dev/board0";
constexpr std::uint32_t kHeader = 28;

enum class Kind { Fetch, Word, Message, Name, Data };

struct Command {
    int (*handler)(int, pdtif_msg *);
    std::uint32_t id;
    Kind kind;
};

constexpr Command kCommands[] = {
    {IsHcpkgExisted, 0x10002892, Kind::Fetch}, {GetHcpkgLen, 0x10002897, Kind::Fetch},
    {SetHcpkgOffset, 0x10002891, Kind::Word},  {QureyHcpkg, 0x10002895, Kind::Message},
    {SetHckgCurVer, 0x10002899, Kind::Message}, {GetHcpkgName, 0x10002898, Kind::Name},
    {GetHcpkgData, 0x10002890, Kind::Data},
};

std::uint32_t word(const Bytes &b, std::size_t off)
{
    std::uint32_t v = 0;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}

// A message with `room` bytes of data behind its header, and a guard after
// them that must stay as it is.
struct Message {
    static constexpr std::size_t kGuard = 64;
    std::vector<std::uint32_t> storage;
    std::size_t room;

    Message(std::size_t r, std::uint32_t length, const Bytes &data)
        : storage((sizeof(pdtif_msg) + r + kGuard + 3) / 4 + 1), room(r)
    {
        auto *b = bytes();
        std::memset(b, 0xA5, storage.size() * 4);
        get()->id = 0x80000000;
        get()->length = length;
        std::copy_n(data.begin(), std::min(data.size(), room), get()->data);
    }
    pdtif_msg *get() { return reinterpret_cast<pdtif_msg *>(storage.data()); }
    std::uint8_t *bytes() { return reinterpret_cast<std::uint8_t *>(storage.data()); }
    Bytes data() { return Bytes(get()->data, get()->data + room); }
    bool guard_intact()
    {
        const std::uint8_t *g = get()->data + room;
        const std::uint8_t *end = bytes() + storage.size() * 4;
        return std::all_of(g, end, [](std::uint8_t c) { return c == 0xA5; });
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    varda_fuzz::Input in(data, size);
    for (int step = 0; step < 8 && !in.empty(); ++step) {
        const Command &cmd = kCommands[in.take<std::uint8_t>() % 7];
        const std::uint32_t length = in.take<std::uint16_t>() % 300;
        const Bytes msg_data = in.sized_bytes();
        const auto flags = in.take<std::uint8_t>();
        Board0Node::Answer a;
        a.echo = in.take<std::uint32_t>();
        a.length = in.take<std::uint32_t>() % 512;
        a.status = in.take<std::uint32_t>();
        a.data = in.sized_bytes();
        if ((flags & 1) != 0)
            a.echo = cmd.id;
        if ((flags & 2) != 0)
            a.status = kHeader + a.length;
        const bool no_device = (flags & 0x1C) == 0x1C;

        // One node while the device stays, made afresh only after the
        // device was gone; a gone node is freed, so that a long run stays
        // within its memory.
        static Board0Node *present = nullptr;
        Board0Node *node = nullptr;
        if (no_device) {
            Board::instance().release(kNode);
            present = nullptr;
        } else {
            if (present == nullptr)
                present = &Board::instance().emplace<Board0Node>(kNode);
            node = present;
            // The node's records of this input only.
            node->clear_exchanges();
            node->ioctl_log.clear();
            node->answer = [&a](const Board0Node::Exchange &) { return a; };
        }

        // The caller's room: the length word for the data read, enough for
        // every string reply otherwise.
        const std::size_t room = cmd.kind == Kind::Data ? length : 264;
        Message msg(room, length, msg_data);
        const Bytes before = msg.data();
        const int rc = cmd.handler(-1, msg.get());

        FUZZ_CHECK(msg.guard_intact(), "command 0x%x wrote past the message", cmd.id);
        FUZZ_CHECK(msg.get()->length == length, "command 0x%x changed the length word", cmd.id);
        const bool refused = cmd.kind == Kind::Message && length > 64;
        const bool reached = !no_device && !refused && !(cmd.kind == Kind::Data && length + kHeader == 0);
        if (!reached) {
            FUZZ_CHECK(rc == 1, "command 0x%x without an exchange: %d", cmd.id, rc);
            FUZZ_CHECK(msg.data() == before, "command 0x%x changed the message without an exchange", cmd.id);
            FUZZ_CHECK(node == nullptr || node->exchanges().empty(), "command 0x%x refused but sent", cmd.id);
            continue;
        }

        // The request.
        const auto sent = node->exchanges();
        FUZZ_CHECK(sent.size() == 1, "command 0x%x: %zu exchanges", cmd.id, sent.size());
        const Board0Node::Exchange &ex = sent[0];
        const bool sends = cmd.kind == Kind::Word || cmd.kind == Kind::Message;
        const std::uint32_t data_len = cmd.kind == Kind::Word ? 4 : cmd.kind == Kind::Message ? length : 0;
        const std::uint32_t req_len = cmd.kind == Kind::Message ? 96 : 64;
        const std::uint32_t resp_len = cmd.kind == Kind::Name ? 96 : cmd.kind == Kind::Data ? length + kHeader : 64;
        FUZZ_CHECK(ex.request == (sends ? 2u : 3u), "command 0x%x: ioctl %lu", cmd.id, ex.request);
        FUZZ_CHECK(ex.lengths[0] == req_len && ex.lengths[1] == resp_len, "command 0x%x: buffer lengths %u %u",
                   cmd.id, ex.lengths[0], ex.lengths[1]);
        FUZZ_CHECK(ex.kinds[0] == 4 && ex.kinds[1] == 4 && ex.kinds[2] == 4, "command 0x%x: descriptor kinds", cmd.id);
        FUZZ_CHECK(ex.frame.size() == req_len && word(ex.frame, 0) == 0x01000000 && word(ex.frame, 4) == 8 + data_len &&
                       word(ex.frame, 8) == cmd.id && word(ex.frame, 12) == data_len,
                   "command 0x%x: request header", cmd.id);
        FUZZ_CHECK(std::equal(before.begin(), before.begin() + data_len, ex.frame.begin() + 16) &&
                       std::all_of(ex.frame.begin() + 16 + data_len, ex.frame.end(), [](std::uint8_t c) { return c == 0; }),
                   "command 0x%x: request data", cmd.id);

        // The response as the buffer holds it.
        Bytes resp(resp_len, 0);
        std::memcpy(resp.data() + 20, &a.echo, 4);
        std::memcpy(resp.data() + 24, &a.length, 4);
        if (resp_len > kHeader)
            std::copy_n(a.data.begin(), std::min<std::size_t>(a.data.size(), resp_len - kHeader), resp.begin() + kHeader);
        const std::uint32_t status = *a.status;
        const std::uint32_t len = a.length;
        const bool echoed = a.echo == cmd.id;

        Bytes want = before;
        int want_rc = 0;
        switch (cmd.kind) {
        case Kind::Fetch:
        case Kind::Word:
        case Kind::Message: {
            const std::uint32_t value = word(resp, kHeader);
            std::memcpy(want.data(), &value, 4);
            const bool valid = echoed && len == 4 && status == kHeader + 4;
            want_rc = !valid ? 1 : (cmd.id == 0x10002899 && value != 0) ? 1 : 0;
            break;
        }
        case Kind::Name: {
            const std::size_t n = strnlen(reinterpret_cast<const char *>(resp.data() + kHeader), resp_len - kHeader);
            std::copy_n(resp.begin() + kHeader, n, want.begin());
            want[n] = 0;
            want_rc = echoed && len >= 1 && len <= 64 && status == len + kHeader ? 0 : 1;
            break;
        }
        case Kind::Data: {
            const bool valid = echoed && len >= 1 && len <= length && status == len + kHeader;
            if (len < kHeader) {
                want_rc = -1;
            } else if (!valid) {
                want_rc = 1;
            } else {
                std::copy_n(resp.begin() + kHeader, len - kHeader, want.begin());
            }
            break;
        }
        }
        FUZZ_CHECK(rc == want_rc, "command 0x%x: result %d, expected %d", cmd.id, rc, want_rc);
        FUZZ_CHECK(msg.data() == want, "command 0x%x: message data differs", cmd.id);
    }
    return 0;
}
