// hcpkg exchanges with the board driver behind /dev/board0: the frames the
// library sends, and how it judges and hands on the driver's answers.
#include <varda/bootif.h>

#include "test_msg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <varda_sim/board0.h>
#include <varda_sim/syslog.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using varda::sim::Board;
using varda::sim::Board0Node;

// These are the command words each frame carries. The driver's answer echoes one, and the handlers
// compare that echo.
constexpr uint32_t kGetData = 0x10002890;
constexpr uint32_t kSetOffset = 0x10002891;
constexpr uint32_t kExisted = 0x10002892;
constexpr uint32_t kQuery = 0x10002895;
constexpr uint32_t kGetLen = 0x10002897;
constexpr uint32_t kGetName = 0x10002898;
constexpr uint32_t kSetCurVer = 0x10002899;

// A message whose length word asks for `length` bytes.
varda::test::Msg msg_of(uint32_t length = 0)
{
    varda::test::Msg msg(0x80000013);
    msg.get()->length = length;
    return msg;
}

// Reads the first n native-endian 32-bit words of a captured frame. The frame must hold at least
// 4*n bytes.
std::vector<uint32_t> words(const std::vector<uint8_t> &frame, std::size_t n)
{
    std::vector<uint32_t> out(n);
    std::memcpy(out.data(), frame.data(), 4 * n);
    return out;
}

class Hcpkg : public testing::Test {
protected:
    // Each test gets its own board0 node, whose answer callback decides what the driver returns.
    Board0Node &node = Board::instance().emplace<Board0Node>("/dev/board0");
};

TEST_F(Hcpkg, FixedAnswersSendTheirFramesAndJudgeEchoLengthAndStatus)
{
    struct Case {
        const char *name;
        pdtif_handler handler;
        uint32_t command;
        unsigned long request;
        uint32_t frame_len;
    };
    const Case cases[] = {
        {"IsHcpkgExisted", IsHcpkgExisted, kExisted, 3, 64},
        {"GetHcpkgLen", GetHcpkgLen, kGetLen, 3, 64},
        {"SetHcpkgOffset", SetHcpkgOffset, kSetOffset, 2, 64},
        {"QureyHcpkg", QureyHcpkg, kQuery, 2, 96},
        {"SetHckgCurVer", SetHckgCurVer, kSetCurVer, 2, 96},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // valid, wrong echo, wrong length, wrong status
        struct Answer {
            Board0Node::Answer a;
            int result;
        };
        // The current-version handler takes a nonzero answer word as a refusal (see
        // CurrentVersionRefusedByTheDriverFails), so its good answer is 0.
        const uint32_t value = c.command == kSetCurVer ? 0 : 0x1234;
        Board0Node::Answer echo = Board0Node::word(c.command + 1, value);
        Board0Node::Answer len = Board0Node::word(c.command, value);
        len.length = 8;
        Board0Node::Answer status = Board0Node::word(c.command, value);
        // 36 is the status an 8-byte answer would carry (8 + 28), so it disagrees with the 4-byte
        // word.
        status.status = 36;
        const Answer answers[] = {{Board0Node::word(c.command, value), 0}, {echo, 1}, {len, 1}, {status, 1}};
        for (const Answer &a : answers) {
            // The callback captures a by reference. This is sound because a outlives the handler
            // call that uses it.
            node.answer = [&](const Board0Node::Exchange &) { return a.a; };
            auto msg = msg_of(4);
            msg.set_word(0, 0x1000);
            ASSERT_EQ(c.handler(-1, msg.get()), a.result);
            // The answer word arrives whatever the verdict.
            EXPECT_EQ(msg.word(), value);
            EXPECT_EQ(msg.get()->length, 4u) << "the length word is not written";
        }
        // All four answers send the same frame, so checking only the last exchange covers them.
        const auto ex = node.exchanges().back();
        EXPECT_EQ(ex.request, c.request);
        EXPECT_EQ(ex.lengths[0], c.frame_len);
        EXPECT_EQ(ex.lengths[1], 64u);
        EXPECT_EQ(ex.lengths[2], 4u) << "the status descriptor tells its length";
        EXPECT_THAT(ex.kinds, ElementsAre(4u, 4u, 4u));
        // The second word counts the bytes after the first two words. It is 8 for command plus
        // length word, and 12 with the 4-byte data word 0x1000 that request-2 frames carry.
        if (c.request == 3)
            EXPECT_THAT(words(ex.frame, 4), ElementsAre(0x01000000u, 8u, c.command, 0u));
        else
            EXPECT_THAT(words(ex.frame, 5), ElementsAre(0x01000000u, 12u, c.command, 4u, 0x1000u));
    }
}

TEST_F(Hcpkg, MessageDataIsLimitedTo64Bytes)
{
    node.answer = [](const Board0Node::Exchange &ex) { return Board0Node::word(ex.command(), 0); };
    auto over = msg_of(65);
    // 65 is one byte over the 64-byte limit, so both handlers return 1 without opening the device.
    EXPECT_EQ(QureyHcpkg(-1, over.get()), 1);
    EXPECT_EQ(SetHckgCurVer(-1, over.get()), 1);
    EXPECT_TRUE(node.exchanges().empty()) << "refused before the device is opened";

    auto full = msg_of(64);
    for (int i = 0; i < 64; ++i)
        full.get()->data[i] = static_cast<uint8_t>(i + 1);
    EXPECT_EQ(QureyHcpkg(-1, full.get()), 0);
    const auto ex = node.exchanges().back();
    // 72 is 8 + 64 data bytes.
    EXPECT_THAT(words(ex.frame, 4), ElementsAre(0x01000000u, 72u, kQuery, 64u));
    // Data starts after the four header words at byte 16. Bytes 16..79 hold 1..64, and byte 80
    // being 0 shows nothing beyond 64 was copied.
    EXPECT_EQ(ex.frame[16], 1);
    EXPECT_EQ(ex.frame[79], 64);
    EXPECT_EQ(ex.frame[80], 0);
}

TEST_F(Hcpkg, CurrentVersionRefusedByTheDriverFails)
{
    node.answer = [](const Board0Node::Exchange &) { return Board0Node::word(kSetCurVer, 2); };
    auto msg = msg_of(4);
    EXPECT_EQ(SetHckgCurVer(-1, msg.get()), 1);
    // The refused word 2 is still written back to the message.
    EXPECT_EQ(msg.word(), 2u);
}

TEST_F(Hcpkg, MissingDeviceAnswersOneAndLeavesTheMessage)
{
    Board::instance().remove("/dev/board0");
    auto msg = msg_of(4);
    msg.set_word(0, 0xABCD);
    EXPECT_EQ(IsHcpkgExisted(-1, msg.get()), 1);
    EXPECT_EQ(GetHcpkgName(-1, msg.get()), 1);
    // With no device, neither handler touches the message word.
    EXPECT_EQ(msg.word(), 0xABCDu);
}

TEST_F(Hcpkg, NameIsCopiedWithItsTerminatorEvenWhenInvalid)
{
    struct Case {
        std::string name;
        uint32_t length;
        std::optional<uint32_t> status;
        int result;
    };
    const Case cases[] = {
        {"pkg.hc", 7, std::nullopt, 0},
        {"", 0, 28u, 1},                        // no name: invalid, empty copy
        {"pkg", 4, 40u, 1},                     // status disagrees
        {std::string(64, 'n'), 65, std::nullopt, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        node.answer = [&](const Board0Node::Exchange &) {
            Board0Node::Answer a{kGetName, c.length, std::vector<uint8_t>(c.name.begin(), c.name.end()),
                                 c.status};
            a.data.push_back(0);
            // A status of length + 28 agrees with the answer. For "pkg.hc" the length is 6
            // characters plus the terminator, giving 7 and a status of 35.
            if (!c.status)
                a.status = c.length + 28;
            return a;
        };
        auto msg = msg_of();
        std::memset(msg.get()->data, 'x', 100);
        EXPECT_EQ(GetHcpkgName(-1, msg.get()), c.result);
        // Even the refused answers leave their name and terminator in the message, including the
        // 64-character one whose length of 65 fails.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(msg.get()->data)), c.name);
        EXPECT_EQ(node.exchanges().back().lengths[1], 96u);
    }
}

TEST_F(Hcpkg, UnterminatedNameStopsAtTheBufferEnd)
{
    node.answer = [](const Board0Node::Exchange &) {
        // Status 92 is 64 + 28, so the answer counts as valid.
        return Board0Node::Answer{kGetName, 64, std::vector<uint8_t>(80, 'z'), 92u};
    };
    auto msg = msg_of();
    std::memset(msg.get()->data, 'x', 200);
    EXPECT_EQ(GetHcpkgName(-1, msg.get()), 0);
    // The 96-byte answer buffer leaves 68 bytes after the 28-byte header. The expected 68 'z'
    // bytes, followed by a terminator, show where the copy ends.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(msg.get()->data)), std::string(68, 'z'));
}

TEST_F(Hcpkg, DataIsCopiedOnlyFromAValidAnswerThatFits)
{
    std::vector<uint8_t> payload(100);
    for (std::size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(0xA0 + i);
    struct Case {
        const char *what;
        uint32_t wanted, length, echo;
        int result;
        std::size_t copied;
    };
    // The copied byte count is the answer length minus 28: 40 gives 12, and 60 gives 32. A length
    // above the wanted room gives 1, and a length below 28 gives -1.
    const Case cases[] = {
        {"valid", 60, 40, kGetData, 0, 12},
        {"whole room", 60, 60, kGetData, 0, 32},
        {"more than the room", 30, 40, kGetData, 1, 0},
        {"other command", 60, 40, kGetLen, 1, 0},
        {"shorter than the header", 60, 20, kGetData, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        node.answer = [&](const Board0Node::Exchange &) {
            return Board0Node::Answer{c.echo, c.length, payload, c.length + 28};
        };
        auto msg = msg_of(c.wanted);
        std::memset(msg.get()->data, 0x55, 200);
        EXPECT_EQ(GetHcpkgData(-1, msg.get()), c.result);
        // The answer buffer is the wanted room plus the 28-byte header.
        EXPECT_EQ(node.exchanges().back().lengths[1], c.wanted + 28);
        for (std::size_t i = 0; i < 200; ++i) {
            const uint8_t want = i < c.copied ? payload[i] : 0x55;
            ASSERT_EQ(msg.get()->data[i], want) << "byte " << i;
        }
        // The message's length word keeps the room asked for, whatever was copied.
        EXPECT_EQ(msg.get()->length, c.wanted);
    }
}

TEST_F(Hcpkg, DataRoomThatWrapsTheFrameIsRefused)
{
    // Adding 28 wraps both values: 0xFFFFFFE4 gives 0 and 0xFFFFFFF0 gives 12. Both are refused
    // with 1 before any exchange.
    for (uint32_t wanted : {0xFFFFFFE4u, 0xFFFFFFF0u}) {
        auto msg = msg_of(wanted);
        EXPECT_EQ(GetHcpkgData(-1, msg.get()), 1);
    }
    EXPECT_TRUE(node.exchanges().empty());
}

TEST_F(Hcpkg, ShortDataAnswerIsLogged)
{
    varda::sim::SyslogCapture log;
    ASSERT_TRUE(log.ok());
    // Length 5 is below the 28-byte header (status 33 = 5 + 28), which gives -1 and the logged "5
    // - 28".
    node.answer = [](const Board0Node::Exchange &) { return Board0Node::Answer{kGetData, 5, {}, 33u}; };
    auto msg = msg_of(16);
    EXPECT_EQ(GetHcpkgData(-1, msg.get()), -1);
    EXPECT_THAT(log.texts(), testing::Contains(testing::HasSubstr("operation error 5 - 28\n")));
}

}  // namespace
