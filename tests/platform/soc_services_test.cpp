// Small SoC services: their requests to the simulated nodes, descriptor
// handling, messages and failure codes.
#include <varda/soc.h>

#include <brakset.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>
#include <varda_sim/soc.h>

#include <array>
#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;
using varda::sim::Board;
using varda::sim::CpuMiscDevice;
using varda::sim::NetRtcDevice;
using varda::sim::SocRequest;
using varda::sim::SysctlDevice;

// Runs `f` with gtest capturing stdout and returns what the services printed during it. Assertions
// inside `f` still count, so one call both checks the return code and collects the log.
template <class F>
std::string ServiceOutputOf(F &&f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// Reads the request's input as 32-bit words through `r.word`. Any bytes past the last multiple of
// four are dropped, so a 136-byte request gives 34 words.
std::vector<uint32_t> Words(const SocRequest &r)
{
    std::vector<uint32_t> w(r.in.size() / 4);
    for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = r.word(i);
    return w;
}

// ---- Network RTC ----

class NetRtc : public testing::Test {
protected:
    // Each test gets a simulated device registered on the board at this path, and the services
    // under test open that path. `requests`, the fault settings and the open and close counters
    // are all read from this node.
    NetRtcDevice &node = Board::instance().emplace<NetRtcDevice>("/dev/net_rtc");
};

// One network RTC service call, with the command and the input words the node must receive from
// it.
struct RtcCase {
    const char *name;
    std::function<int()> call;
    uint32_t cmd;
    std::vector<uint32_t> words;
};

const std::vector<RtcCase> kRtcCases = {
    {"init", [] { return dc_net_rtc_init(0x11, 0x22, 0x33); }, NetRtcDevice::kInit, {0x11, 0x22, 0x33}},
    {"clock", [] { return dc_net_rtc_set_clk(25000000); }, NetRtcDevice::kClock, {25000000}},
};

// `requests` is cleared for each case, so each call must send exactly one request. `open_flags`
// and `close_count` are not cleared, so two calls mean two read-write opens and two closes: each
// call opens the node and closes it again.
TEST_F(NetRtc, RequestsCarryTheWordsAndTheNodeIsClosed)
{
    for (const RtcCase &c : kRtcCases) {
        SCOPED_TRACE(c.name);
        node.requests.clear();
        EXPECT_EQ(c.call(), 0);
        ASSERT_EQ(node.requests.size(), 1u);
        EXPECT_EQ(node.requests[0].cmd, c.cmd);
        EXPECT_EQ(Words(node.requests[0]), c.words);
    }
    EXPECT_EQ(node.open_flags, std::vector<int>(2, O_RDWR | O_NOFOLLOW));
    EXPECT_EQ(node.close_count, 2u);
}

// An open fault gives 0x450000D and prints the errno (ENOENT is 2). An ioctl fault gives
// 0x450005F. Each fault is cleared after its case so the next one starts clean. The final check
// shows a failed ioctl still closes the node.
TEST_F(NetRtc, FailuresGiveTheirCodes)
{
    for (const RtcCase &c : kRtcCases) {
        SCOPED_TRACE(c.name);
        node.faults.open_errno = ENOENT;
        std::string out = ServiceOutputOf([&] { EXPECT_EQ(c.call(), 0x450000D); });
        EXPECT_THAT(out, HasSubstr("dc_open2 /dev/net_rtc error, errno(2)\n"));
        node.faults.open_errno = 0;

        node.faults.ioctl_errno = EIO;
        out = ServiceOutputOf([&] { EXPECT_EQ(c.call(), 0x450005F); });
        EXPECT_THAT(out, HasSubstr("dc_ioctl3 error:-1\n"));
        node.faults.ioctl_errno = 0;
    }
    EXPECT_EQ(node.close_count, node.open_count);
}

// ---- System-control services ----

class Sysctl : public testing::Test {
protected:
    SysctlDevice &node = Board::instance().emplace<SysctlDevice>("/dev/vexo_sysctl0");
};

TEST_F(Sysctl, JunctionTemperature)
{
    // Four raw bytes that the service must copy through unchanged.
    node.junction_temp = {0x41, 0x00, 0x2D, 0x00};
    std::array<uint8_t, 4> buf{};
    EXPECT_EQ(dc_get_cpu_junction_temperature(buf.data()), 0);
    EXPECT_EQ(buf, (std::array<uint8_t, 4>{0x41, 0x00, 0x2D, 0x00}));
    EXPECT_EQ(node.open_flags, std::vector<int>{O_RDONLY | O_NOFOLLOW});
    EXPECT_EQ(node.close_count, 1u);

    // A null buffer gives 1, an ioctl fault gives -1, and an open fault gives 7 with errno 13
    // (EACCES) in the log.
    EXPECT_EQ(dc_get_cpu_junction_temperature(nullptr), 1);
    node.faults.ioctl_errno = EIO;
    EXPECT_EQ(dc_get_cpu_junction_temperature(buf.data()), -1);
    node.faults.open_errno = EACCES;
    std::string out = ServiceOutputOf([&] { EXPECT_EQ(dc_get_cpu_junction_temperature(buf.data()), 7); });
    EXPECT_THAT(out, HasSubstr("open /dev/vexo_sysctl0 fail errno<13>\n"));
    EXPECT_EQ(node.close_count, node.open_count);
}

// `out[0]` always receives the node's count. The 32 words after it are copied only up to that
// count, so for count 3, words 0 to 2 become 0x1000 to 0x1002 and words 3 to 31 keep 0xEEEEEEEE.
// Any count above 32 gives ERANGE_AND_RESET, zeroes all 32 words and logs the memcpy_s message.
TEST_F(Sysctl, DieIdCopiesUpToThirtyTwoWords)
{
    for (uint32_t i = 0; i < 32; ++i)
        node.die_id_words[i] = 0x1000 + i;
    struct Case {
        uint32_t count;
        int result;
    };
    // 0x40000001 words would wrap a 32-bit byte count to 4.
    for (const Case c : {Case{32, 0}, Case{3, 0}, Case{33, ERANGE_AND_RESET}, Case{0x40000001, ERANGE_AND_RESET}}) {
        SCOPED_TRACE(c.count);
        node.die_id_count = c.count;
        std::array<uint32_t, 33> out;
        out.fill(0xEEEEEEEE);
        std::string log = ServiceOutputOf([&] { EXPECT_EQ(dc_dieid_get_info(7, out.data()), c.result); });
        EXPECT_EQ(out[0], c.count);
        for (uint32_t i = 0; i < 32; ++i) {
            const uint32_t want = c.result != 0 ? 0 : i < c.count ? 0x1000 + i : 0xEEEEEEEE;
            ASSERT_EQ(out[1 + i], want) << i;
        }
        EXPECT_EQ(log.find("memcpy_s error!\n") != std::string::npos, c.result != 0);
        // The service resets its global descriptor after every call, whether it succeeds or fails.
        EXPECT_EQ(g_dieid_fd, -1);
    }
    ASSERT_FALSE(node.requests.empty());
    const SocRequest &r = node.requests.back();
    EXPECT_EQ(r.cmd, SysctlDevice::kDieId);
    // The request is 136 bytes: word 0 carries the id that was passed in (7), and word 1 is zero.
    EXPECT_EQ(r.in.size(), 136u);
    EXPECT_EQ(r.word(0), 7u);
    EXPECT_EQ(r.word(1), 0u);  // the request is cleared first
    EXPECT_EQ(node.close_count, node.open_count);
    EXPECT_EQ(node.open_flags.back(), O_RDONLY | O_NOFOLLOW);
}

// A null output gives 1. An open fault gives 0x4100007 and logs it. An ioctl fault gives -1, which
// the log prints as 0xffffffff. After each of these the global descriptor is -1 again.
TEST_F(Sysctl, DieIdFailures)
{
    std::array<uint32_t, 33> out{};
    std::string log = ServiceOutputOf([&] { EXPECT_EQ(dc_dieid_get_info(0, nullptr), 1); });
    EXPECT_THAT(log, HasSubstr("para is null\n"));

    node.faults.open_errno = ENOENT;
    log = ServiceOutputOf([&] { EXPECT_EQ(dc_dieid_get_info(0, out.data()), 0x4100007); });
    EXPECT_THAT(log, HasSubstr("open /dev/vexo_sysctl0 fail\n"));
    EXPECT_THAT(log, HasSubstr("fd init error![0x4100007]\n"));
    EXPECT_EQ(g_dieid_fd, -1);
    node.faults.open_errno = 0;

    node.faults.ioctl_errno = EIO;
    log = ServiceOutputOf([&] { EXPECT_EQ(dc_dieid_get_info(0, out.data()), -1); });
    EXPECT_THAT(log, HasSubstr("get ioctl error![0xffffffff]\n"));
    EXPECT_EQ(g_dieid_fd, -1);
    EXPECT_EQ(node.close_count, node.open_count);
}

// When `g_dieid_fd` already holds a descriptor, the service logs "init had ok" and uses it instead
// of opening its own. It then closes that descriptor and resets it, so the node sees only this
// test's open and one close.
TEST_F(Sysctl, DieIdUsesAnOpenDescriptorAndClosesIt)
{
    g_dieid_fd = open("/dev/vexo_sysctl0", O_RDONLY);
    ASSERT_GE(g_dieid_fd, 0);
    node.die_id_count = 1;
    node.die_id_words[0] = 0x55;
    std::array<uint32_t, 33> out{};
    std::string log = ServiceOutputOf([&] { EXPECT_EQ(dc_dieid_get_info(1, out.data()), 0); });
    EXPECT_THAT(log, HasSubstr("init had ok\n"));
    EXPECT_EQ(out[1], 0x55u);
    EXPECT_EQ(g_dieid_fd, -1);
    EXPECT_EQ(node.open_count, 1u);
    EXPECT_EQ(node.close_count, 1u);
}

TEST_F(Sysctl, SerdesLowPowerRangesAndRoundTrip)
{
    struct Case {
        uint32_t macro, lane;
        bool accepted;
    };
    // Macro 0 to 1 and lane 0 to 3 are accepted. For example, (2,0) and (0,4) give 0x2D00001 with
    // "para error(macro,lane)". A rejected get leaves `enable` at 0xFF.
    for (const Case c : {Case{0, 0, true}, Case{1, 3, true}, Case{2, 0, false}, Case{0, 4, false}}) {
        SCOPED_TRACE(testing::Message() << c.macro << "," << c.lane);
        const int want = c.accepted ? 0 : 0x2D00001;
        const std::string para = "para error(" + std::to_string(c.macro) + "," + std::to_string(c.lane) + ")\n";
        std::string log =
            ServiceOutputOf([&] { EXPECT_EQ(dc_set_zq5102_sds_low_power_mode(c.macro, c.lane, 1), want); });
        EXPECT_EQ(log.find(para) != std::string::npos, !c.accepted);
        uint32_t enable = 0xFF;
        EXPECT_EQ(dc_get_zq5102_sds_low_power_mode(c.macro, c.lane, &enable), want);
        EXPECT_EQ(enable, c.accepted ? 1u : 0xFFu);
    }
    // The round trip: setting 0 on (1,3) and reading it back gives 0, so the get reflects the last
    // set.
    EXPECT_EQ(dc_set_zq5102_sds_low_power_mode(1, 3, 0), 0);
    uint32_t enable = 0xFF;
    EXPECT_EQ(dc_get_zq5102_sds_low_power_mode(1, 3, &enable), 0);
    EXPECT_EQ(enable, 0u);

    std::string log = ServiceOutputOf([] { EXPECT_EQ(dc_get_zq5102_sds_low_power_mode(0, 0, nullptr), 0x2D00001); });
    EXPECT_THAT(log, HasSubstr("enable is null pointer!\r\n"));

    // Set and get requests both carry three words: macro, lane and enable. The get's third word is
    // 0 here.
    EXPECT_EQ(Words(node.requests_of(SysctlDevice::kSdsSet).back()), (std::vector<uint32_t>{1, 3, 0}));
    EXPECT_EQ(Words(node.requests_of(SysctlDevice::kSdsGet).back()), (std::vector<uint32_t>{1, 3, 0}));
    // Opened once and kept.
    EXPECT_EQ(node.open_flags, std::vector<int>{O_RDONLY | O_NOFOLLOW});
    EXPECT_EQ(node.close_count, 0u);
}

TEST_F(Sysctl, SerdesLowPowerFailures)
{
    uint32_t enable = 0;
    // With the open fault, both set and get give 0x2D00007. With the ioctl fault, set gives
    // 0x2D00009 and get gives 0x2D00008. The descriptor opened once the open fault is cleared
    // serves both ioctl calls.
    node.faults.open_errno = ENOENT;
    std::string log = ServiceOutputOf([&] {
        EXPECT_EQ(dc_set_zq5102_sds_low_power_mode(0, 0, 1), 0x2D00007);
        EXPECT_EQ(dc_get_zq5102_sds_low_power_mode(0, 0, &enable), 0x2D00007);
    });
    EXPECT_THAT(log, HasSubstr("open /dev/vexo_sysctl0 fail errno<2>\n"));
    node.faults.open_errno = 0;

    node.faults.ioctl_errno = EIO;
    log = ServiceOutputOf([&] {
        EXPECT_EQ(dc_set_zq5102_sds_low_power_mode(0, 0, 1), 0x2D00009);
        EXPECT_EQ(dc_get_zq5102_sds_low_power_mode(0, 0, &enable), 0x2D00008);
    });
    EXPECT_THAT(log, HasSubstr("ioctl fail(5)\n"));
    EXPECT_EQ(node.open_count, 1u);  // the open after the failed ones is kept
}

// A buffer exactly as long as the certificate is accepted. The length query opens and closes the
// node once. The info call opens it twice more, reaching three, and sends a single certificate
// request. `g_bt_fd` is -1 again after each call.
TEST_F(Sysctl, CertificateOfExactLengthIsCopiedWithTwoOpens)
{
    node.cert = "-----CERT-----";
    uint32_t len = 0;
    EXPECT_EQ(nb_get_cms_root_cert_len(&len), 0);
    EXPECT_EQ(len, node.cert.size());
    EXPECT_EQ(g_bt_fd, -1);
    EXPECT_EQ(node.open_count, 1u);

    std::vector<char> buf(node.cert.size(), 'x');
    EXPECT_EQ(nb_get_cms_root_cert_info(buf.data(), static_cast<uint32_t>(buf.size())), 0);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), node.cert);
    EXPECT_EQ(node.open_count, 3u);
    EXPECT_EQ(node.close_count, 3u);
    EXPECT_EQ(node.open_flags.back(), O_RDWR | O_NOFOLLOW);
    EXPECT_EQ(g_bt_fd, -1);
    EXPECT_EQ(node.requests_of(SysctlDevice::kCert).size(), 1u);
}

// A null argument gives 0x4600001 from both calls. A buffer shorter than the certificate is
// rejected before any certificate request is sent, and the buffer is left as it was.
TEST_F(Sysctl, CertificateFailures)
{
    node.cert = "12345";
    std::string log = ServiceOutputOf([] {
        EXPECT_EQ(nb_get_cms_root_cert_len(nullptr), 0x4600001);
        EXPECT_EQ(nb_get_cms_root_cert_info(nullptr, 10), 0x4600001);
    });
    EXPECT_THAT(log, HasSubstr("para is null\n"));

    // Too small: nothing asked for, nothing copied.
    char small[4] = {'a', 'b', 'c', 'd'};
    log = ServiceOutputOf([&] { EXPECT_EQ(nb_get_cms_root_cert_info(small, 4), 0x4600001); });
    EXPECT_THAT(log, HasSubstr("buf len(4) is less than cert len(5)\n"));
    EXPECT_EQ(std::string(small, 4), "abcd");
    EXPECT_TRUE(node.requests_of(SysctlDevice::kCert).empty());

    // The certificate request fails: the buffer starts with 0.
    char buf[8] = {'a', 'b'};
    // The fault is set for the certificate command only, so the length request still succeeds. The
    // service zeroes the buffer's first byte and leaves the rest untouched.
    node.faults.ioctl_errno_for[SysctlDevice::kCert] = EIO;
    log = ServiceOutputOf([&] { EXPECT_EQ(nb_get_cms_root_cert_info(buf, 8), -1); });
    EXPECT_EQ(buf[0], '\0');
    EXPECT_EQ(buf[1], 'b');
    EXPECT_THAT(log, HasSubstr("get ioctl error![0xffffffff]\n"));

    // The length request fails.
    node.faults.ioctl_errno_for[SysctlDevice::kCertLen] = EIO;
    uint32_t len = 77;
    EXPECT_EQ(nb_get_cms_root_cert_len(&len), -1);
    EXPECT_EQ(len, 77u);
    EXPECT_EQ(nb_get_cms_root_cert_info(buf, 8), -1);
    EXPECT_EQ(g_bt_fd, -1);
    EXPECT_EQ(node.close_count, node.open_count);

    // An open fault gives 0x4600007 from both calls and logs the fd init error.
    node.faults.open_errno = EACCES;
    log = ServiceOutputOf([&] {
        EXPECT_EQ(nb_get_cms_root_cert_len(&len), 0x4600007);
        EXPECT_EQ(nb_get_cms_root_cert_info(buf, 8), 0x4600007);
    });
    EXPECT_THAT(log, HasSubstr("open /dev/vexo_sysctl0 fail\n"));
    EXPECT_THAT(log, HasSubstr("fd init error![0x4600007]\n"));
    EXPECT_EQ(g_bt_fd, -1);
}

// ---- GE link status ----

class GeLink : public testing::Test {
protected:
    CpuMiscDevice &node = Board::instance().emplace<CpuMiscDevice>("/dev/cpu_misc");
};

// Ports 0 to 20 are asked with the words (port, 0). Port 7 is absent from `link_status`, so it
// reads as 0. The node is opened read-write once and kept open.
TEST_F(GeLink, PortsUpToTwentyAreAsked)
{
    node.link_status = {{0, 1}, {20, 0x5}};
    for (const auto &[port, want] : {std::pair{0u, 1u}, std::pair{20u, 5u}, std::pair{7u, 0u}}) {
        uint32_t status = 0xFF;
        EXPECT_EQ(dc_get_ge_link_status(port, &status), 0) << port;
        EXPECT_EQ(status, want) << port;
        EXPECT_EQ(Words(node.requests.back()), (std::vector<uint32_t>{port, 0})) << port;
    }
    EXPECT_EQ(node.open_flags, std::vector<int>{O_RDWR | O_NOFOLLOW});
    EXPECT_EQ(node.close_count, 0u);

    // Port 21 (0x15) and a null `status` give -1 and send nothing, so only the three earlier
    // requests reach the node, and `status` stays 0xFF.
    uint32_t status = 0xFF;
    std::string log = ServiceOutputOf([&] {
        EXPECT_EQ(dc_get_ge_link_status(21, &status), -1);
        EXPECT_EQ(dc_get_ge_link_status(0, nullptr), -1);
    });
    EXPECT_THAT(log, HasSubstr("num[0x15] error\n"));
    EXPECT_THAT(log, HasSubstr("status NULL\r\n"));
    EXPECT_EQ(status, 0xFFu);
    EXPECT_EQ(node.requests.size(), 3u);
}

// An open fault gives 0x3F00007 with errno 2 in the log. An ioctl fault gives -1, logs the port
// and errno 5, and leaves `status` untouched.
TEST_F(GeLink, Failures)
{
    uint32_t status = 0xFF;
    node.faults.open_errno = ENOENT;
    std::string log = ServiceOutputOf([&] { EXPECT_EQ(dc_get_ge_link_status(3, &status), 0x3F00007); });
    EXPECT_THAT(log, HasSubstr("open /dev/cpu_misc fail errno<2>\n"));
    node.faults.open_errno = 0;

    node.faults.ioctl_errno = EIO;
    log = ServiceOutputOf([&] { EXPECT_EQ(dc_get_ge_link_status(3, &status), -1); });
    EXPECT_THAT(log, HasSubstr("get ge[0x3] link error[-1], errno<5>\n"));
    EXPECT_EQ(status, 0xFFu);
}

}  // namespace
