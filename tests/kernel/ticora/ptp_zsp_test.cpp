// The PTP coprocessor mailbox against the chip model's coprocessor: the
// poll limit on the virtual clock, the parameter word, the heartbeat and
// the protocol start's command order.
#include "ticora_fixture.h"

extern "C" {
#include "clk_ptp_zsp.h"
}

namespace ticora_test {
namespace {

// Fixture for the PTP coprocessor mailbox: clock messages go into g_diag through capture_diag.
class PtpZsp : public TicoraTest {
protected:
    void SetUp() override
    {
        TicoraTest::SetUp();
        clk_time_log_register(capture_diag);
    }
    // A message matches only if the whole line is equal, not just part of it.
    static bool logged(const std::string &text)
    {
        for (const auto &d : g_diag)
            if (d.text == text)
                return true;
        return false;
    }
};

TEST_F(PtpZsp, AnswerWithinFortyNinePollsOnly)
{
    const struct {
        // reads is the status poll that sees the answer; 0 means the answer never comes.
        uint32_t reads;  // the status read that sees 2; 0: never
        uint32_t result;
        uint64_t ms;     // virtual time spent
    } kCases[] = {{1, 0, 1}, {49, 0, 49}, {50, 16, 50}, {0, 16, 50}};
    for (const auto &c : kCases) {
        SCOPED_TRACE(c.reads);
        calvane_model_reset();
        calvane_model_zsp_answer(c.reads, 0x77);
        const uint32_t params[2] = {0xA, 0xB};
        ClkZspHpiCmd cmd = {9, params, 2, 0};
        const uint64_t t0 = kapi_clock_ns();
        EXPECT_EQ(clk_ptp_zsp_hpi_cmd(0, &cmd), c.result);
        EXPECT_EQ(kapi_clock_ns() - t0, c.ms * 1000000);
        // After a time-out returnValue stays 0; after an answer it holds the coprocessor's 0x77.
        EXPECT_EQ(cmd.returnValue, c.result ? 0u : 0x77u);
        ASSERT_EQ(calvane_model_zsp_cmd_count(), 1u);
        const calvane_zsp_cmd got = calvane_model_zsp_cmd_at(0);
        EXPECT_EQ(got.opcode, 9u);
        EXPECT_EQ(got.count, 2u);
        EXPECT_EQ(got.param[0], 0xAu);
        EXPECT_EQ(got.param[1], 0xBu);
    }
    // The chip id is checked first (32 gives 1); a null command on a valid chip gives 2.
    EXPECT_EQ(clk_ptp_zsp_hpi_cmd(32, nullptr), 1u);
    EXPECT_EQ(clk_ptp_zsp_hpi_cmd(0, nullptr), 2u);
}

TEST_F(PtpZsp, MailboxFailuresAreReturned)
{
    const uint32_t word = 1;
    ClkZspHpiCmd cmd = {3, &word, 1, 0};
    // A failure of the mailbox register is returned unchanged (0x40, and 0x80 for the return
    // read), and after a failed parameter write the doorbell is never rung.
    calvane_model_fail_range(CALVANE_ZSP_PARAM, CALVANE_ZSP_PARAM, 0x40);
    EXPECT_EQ(clk_ptp_zsp_hpi_cmd(0, &cmd), 0x40u);
    EXPECT_EQ(calvane_model_zsp_cmd_count(), 0u) << "no doorbell after a failed write";
    EXPECT_TRUE(logged("reg write fail ret=0x40."));
    calvane_model_clear_faults();
    calvane_model_fail_range(CALVANE_ZSP_RETURN, CALVANE_ZSP_RETURN, 0x80);
    EXPECT_EQ(clk_ptp_zsp_hpi_cmd(0, &cmd), 0x80u);
    EXPECT_TRUE(logged("reg read fail ret=0x80."));
}

TEST_F(PtpZsp, SimpleCommandParameterWord)
{
    const struct {
        ClkZspHpiPara para;
        uint8_t port, chnl;
        uint32_t word;
    } kCases[] = {
        {{2, 0x11, 0x22}, 1, 0, 0x22110001},
        {{1, 0x11, 0x22}, 2, 3, 0x00110302},
        {{0, 0x11, 0x22}, 0, 1, 0x00000100},
    };
    for (const auto &c : kCases) {
        calvane_model_reset();
        EXPECT_EQ(clk_ptp_zsp_hpi_cmd_simple(0, c.port, c.chnl, 5, &c.para), 0u);
        ASSERT_EQ(calvane_model_zsp_cmd_count(), 1u);
        EXPECT_EQ(calvane_model_zsp_cmd_at(0).count, 1u) << "always one word";
        EXPECT_EQ(calvane_model_zsp_cmd_at(0).param[0], c.word);
    }
    calvane_model_reset();
    const ClkZspHpiPara three = {3, 1, 2};
    // A count of 3 is refused with 0xFFFFFFFF before any chip access.
    EXPECT_EQ(clk_ptp_zsp_hpi_cmd_simple(0, 0, 0, 5, &three), 0xFFFFFFFFu);
    EXPECT_EQ(calvane_model_log_count(), 0u);
    EXPECT_TRUE(logged("HPI ptp paramNum(3) invalid."));
    // the coprocessor's own failure is the result
    calvane_model_zsp_answer(1, 0x5);
    const ClkZspHpiPara one = {1, 1, 0};
    EXPECT_EQ(clk_ptp_zsp_hpi_set_ptp_enable(0, 0, 0, 1), 0x5u);
    EXPECT_TRUE(logged("returnValue fail ret=0x5."));
    EXPECT_TRUE(logged("Set ptp enable fail ret=0x5."));
    EXPECT_EQ(clk_ptp_zsp_hpi_cmd_simple(0, 0, 0, 5, &one), 0x5u);
}

TEST_F(PtpZsp, ChecksBeforeAnyAccess)
{
    // Code 3 means a bad port, channel or mode, and code 1 means a bad chip; none of these calls
    // reaches the chip.
    EXPECT_EQ(clk_ptp_zsp_hpi_set_ptp_enable(0, 3, 0, 1), 3u);
    EXPECT_TRUE(logged("The port(3) or chnl(0) is invalid."));
    EXPECT_EQ(clk_ptp_zsp_hpi_set_ptp_ts_mode(0, 0, 4, 1), 3u);
    EXPECT_EQ(clk_ptp_zsp_hpi_set_ptp_copro_mode(0, 3, 1), 3u);
    EXPECT_EQ(clk_ptp_zsp_hpi_set_ptp_enable(32, 0, 0, 1), 1u);
    EXPECT_TRUE(logged("ChipId(32) is invalid."));
    EXPECT_EQ(clk_ptp_zsp_hpi_set_cimap_enable(32, 0, 0), 1u);
    EXPECT_EQ(clk_ptp_zsp_hpi_set_ge_tx_enable(32, 0, 0), 1u);
    EXPECT_EQ(clk_ptp_zsp_protocol_init(32, 3), 1u);
    EXPECT_EQ(calvane_model_log_count(), 0u);
}

TEST_F(PtpZsp, HeartbeatFailuresStopBeforeAnyCommand)
{
    const struct {
        uint32_t version, running, counter;
    } kCases[] = {{0, 0x55AA, 1}, {0x1234, 0x55AB, 1}, {0x1234, 0x55AA, 0}};
    for (const auto &c : kCases) {
        calvane_model_reset();
        calvane_model_zsp_state(c.version, c.running, c.counter);
        g_diag.clear();
        EXPECT_EQ(clk_ptp_zsp_protocol_init(0, 7), 0xFFFFFFFFu);
        EXPECT_EQ(calvane_model_zsp_cmd_count(), 0u);
        ASSERT_FALSE(g_diag.empty());
        EXPECT_EQ(g_diag.back().text.rfind("dp zsp init failed!! version=0x", 0), 0u);
    }
    // the host announces itself with the running word
    EXPECT_EQ(calvane_model_peek32(CALVANE_ZSP_RUNNING), 0x55AAu);
}

TEST_F(PtpZsp, ProtocolStartConfiguresTheMaskedPorts)
{
    // Mask 4 selects port 2 alone, which appears as the low byte of every parameter word (0x10002
    // is port 2 with the value 1 in byte 2).
    EXPECT_EQ(clk_ptp_zsp_protocol_init(0, 4), 0u);
    EXPECT_TRUE(logged("dp zsp init OK! version=0x20240101 runningState= 0x55aa, runningCnt = 1"));
    const uint32_t kOps[] = {0x21, 0x25, 0x24, 5, 3};
    const uint32_t kWords[] = {0x10002, 0x2, 0x2, 0x10002, 0x10002};
    ASSERT_EQ(calvane_model_zsp_cmd_count(), 5u);
    for (uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(calvane_model_zsp_cmd_at(i).opcode, kOps[i]) << i;
        EXPECT_EQ(calvane_model_zsp_cmd_at(i).param[0], kWords[i]) << i;
    }
    calvane_model_reset();
    EXPECT_EQ(clk_ptp_zsp_protocol_init(0, 0), 0u);
    EXPECT_EQ(calvane_model_zsp_cmd_count(), 0u) << "the heartbeat only";
    // a coprocessor that stops answering: the first command's time-out ends it
    calvane_model_zsp_answer(0, 0);
    EXPECT_EQ(clk_ptp_zsp_protocol_init(0, 1), 16u);
    EXPECT_EQ(calvane_model_zsp_cmd_count(), 1u);
    EXPECT_TRUE(logged("func return fail ret=0x10."));
}

}  // namespace
}  // namespace ticora_test
