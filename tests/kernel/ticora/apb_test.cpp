// The APB bridge to the SerDes block over the pre-access path (I2C through
// ferrox to the chip model), and the SerDes parameter programming.
#include "driver_fixture.h"

namespace ticora_test {
namespace {

class ApbTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        // Clock-driver diagnostics are captured so that diag_has can check messages.
        clk_time_log_register(capture_diag);
    }

    // APB transfers started, from the chip's access log: (control word,
    // data register at the time, clock).
    struct Transfer {
        u32 control, data;
        u64 ns;
    };
    // Replays the chip's access log, remembering the latest CLK_APB_DATA write and pairing it with
    // each later CLK_APB_CONTROL write. That gives one Transfer for each transfer started.
    static std::vector<Transfer> transfers()
    {
        std::vector<Transfer> v;
        u32 data = 0;
        for (const auto &a : accesses()) {
            if (a.write && a.addr == CLK_APB_DATA)
                data = a.value;
            if (a.write && a.addr == CLK_APB_CONTROL)
                v.push_back({a.value, data, a.ns});
        }
        return v;
    }
};

TEST_F(ApbTest, WaitsUpTo30StatusReads)
{
    calvane_model_apb_poke(0x800, 0x1234);
    const struct {
        u32 busy;
        u32 result;
    } cases[] = {{0, 0}, {29, 0}, {30, 0xFFFFFFFF}};
    for (const auto &c : cases) {
        g_diag.clear();
        calvane_model_apb_busy(c.busy);
        u32 v = 0;
        EXPECT_EQ(OduranApbRead(0, 0x800, &v), c.result) << c.busy;
        EXPECT_EQ(v, c.result ? 0u : 0x1234u);
        EXPECT_EQ(diag_has("ApbStatus Is Not Ready!"), c.result != 0) << c.busy;
        calvane_model_apb_busy(0);
    }

    // A bridge that never reports done fails the write with 0xFFFFFFFF and a different message.
    calvane_model_apb_never_done(true);
    g_diag.clear();
    EXPECT_EQ(OduranApbWrite(0, 0x800, 5), 0xFFFFFFFFu);
    EXPECT_TRUE(diag_has("ApbStatus Read/write failed!"));
}

TEST_F(ApbTest, ControlWordKeepsBits16To30)
{
    // Preloaded with 0xFFFF1234: the write keeps bits 16-30 (0x7FFF0000), sets bit 31 and puts the
    // address in the low half, giving 0xFFFF082C.
    calvane_model_poke32(CLK_APB_CONTROL, 0xFFFF1234);
    EXPECT_EQ(OduranApbWrite(0, 0x82C, 0xCAFEF00D), 0u);
    auto t = transfers();
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0].control, 0xFFFF082Cu) << "bits 16-30 as read, bit 31 set";
    EXPECT_EQ(t[0].data, 0xCAFEF00Du) << "data written before the control word";
    EXPECT_EQ(calvane_model_apb_peek(0x82C), 0xCAFEF00Du);

    // From 0x80AB0000 a read keeps 0x00AB0000, clears bit 31 and adds 0x82C, giving 0x00AB082C.
    calvane_model_poke32(CLK_APB_CONTROL, 0x80AB0000);
    u32 v = 0;
    EXPECT_EQ(OduranApbRead(0, 0x82C, &v), 0u);
    t = transfers();
    EXPECT_EQ(t.back().control, 0x00AB082Cu) << "a read clears bit 31";
    EXPECT_EQ(v, 0xCAFEF00Du);
}

TEST_F(ApbTest, FieldUpdateWritesOnlyItsBits)
{
    const struct {
        u32 shift, width, value, before, after;
    } cases[] = {
        {16, 5, 0x3F, 0x00000000, 0x001F0000},   // only the low 5 bits
        {16, 5, 0x00, 0xFFFFFFFF, 0xFFE0FFFF},
        {28, 3, 0x5, 0x0FFFFFFF, 0x5FFFFFFF},
        {0, 32, 0x12345678, 0xFFFFFFFF, 0x12345678},
    };
    for (const auto &c : cases) {
        calvane_model_apb_poke(0x82C, c.before);
        EXPECT_EQ(OduranUpdate(0, 0x82C, c.shift, c.width, c.value), 0u);
        EXPECT_EQ(calvane_model_apb_peek(0x82C), c.after) << c.shift << "/" << c.width;
    }
    EXPECT_TRUE(diag_has("Update addr 0x82c, data 0xffffffff "));
    EXPECT_TRUE(diag_has(" | (305419896 << 0) --> 0x12345678."));
}

TEST_F(ApbTest, AnUnreadableWordIsNotWrittenBack)
{
    calvane_model_apb_poke(0x800, 0xF0F0F0F0);
    calvane_model_apb_never_done(true);
    // When the read half fails, the update returns the error and starts no write transfer, so the
    // word stays 0xF0F0F0F0.
    EXPECT_EQ(OduranUpdate(0, 0x800, 0, 4, 0xF), 0xFFFFFFFFu);
    EXPECT_TRUE(diag_has("OduranUpdate Update Fail, ret:0xffffffff."));
    for (const auto &t : transfers())
        EXPECT_FALSE(t.control & CLK_APB_CTRL_WRITE) << "no write transfer";
    EXPECT_EQ(calvane_model_apb_peek(0x800), 0xF0F0F0F0u);
}

TEST_F(ApbTest, SerdesDisabledTouchesNothing)
{
    ClkSerdesPara p{};
    p.enable = 0;
    // Any enable value other than 1 returns 0 without touching the chip or ferrox; a null
    // parameter block returns 2.
    EXPECT_EQ(Kv6409_InitOduran(0, &p), 0u);
    p.enable = 2;
    EXPECT_EQ(Kv6409_InitOduran(0, &p), 0u);
    EXPECT_EQ(calvane_model_log_count(), 0u);
    EXPECT_EQ(ferrox_call_count(), 0u);
    EXPECT_EQ(Kv6409_InitOduran(0, nullptr), 2u);
}

TEST_F(ApbTest, SerdesFourteenStepsInOrder)
{
    calvane_model_poke32(CLK_SERDES_CTRL_REG, 0xFFFFFFFF);
    ClkSerdesPara p{};
    p.enable = 1;
    // para[i] = i + 1 makes each step's field value equal its step number.
    for (u32 i = 0; i < CLK_SERDES_PARAMS; ++i)
        p.para[i] = i + 1;
    EXPECT_EQ(Kv6409_InitOduran(0, &p), 0u);

    const struct {
        u32 addr, shift, width;
        u64 ms;
    } steps[] = {
        {0x81C, 12, 1, 0}, {0x81C, 10, 2, 0}, {0x81C, 8, 2, 0},
        {0x84C, 5, 1, 10}, {0x82C, 16, 5, 10}, {0x84C, 4, 1, 10}, {0x82C, 8, 5, 10},
        {0x84C, 6, 1, 20}, {0x800, 2, 1, 20}, {0x800, 1, 1, 20}, {0x800, 16, 4, 20},
        {0x800, 28, 3, 20}, {0x800, 20, 4, 20}, {0x800, 24, 4, 20},
    };
    std::vector<Transfer> writes;
    for (const auto &t : transfers())
        if (t.control & CLK_APB_CTRL_WRITE)
            writes.push_back(t);
    ASSERT_EQ(writes.size(), 14u);
    // A model of every APB word, indexed by address and starting at zero, that each step updates
    // in turn. For example, step 5 at 0x82C, shift 16, width 5 has mask 0x001F0000 and value 5 <<
    // 16.
    u32 word[0x1000] = {};
    for (size_t i = 0; i < 14; ++i) {
        const auto &s = steps[i];
        EXPECT_EQ(writes[i].control & 0xFFFF, s.addr) << "step " << i + 1;
        // Step 1-3 writes come at 0 ms, 4-7 at 10 ms and 8-14 at 20 ms, so there is one wait after
        // step 3 and another after step 7.
        EXPECT_EQ(writes[i].ns, s.ms * 1000000u) << "step " << i + 1;
        const u32 mask = ((1u << s.width) - 1) << s.shift;
        word[s.addr] = (word[s.addr] & ~mask) | (((i + 1) << s.shift) & mask);
        EXPECT_EQ(writes[i].data, word[s.addr]) << "step " << i + 1;
    }
    EXPECT_EQ(kapi_clock_ns(), 20000000u) << "two 10 ms waits";

    // bit 13 of the control register cleared first and set again last
    const auto all = accesses();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[1].addr, CLK_SERDES_CTRL_REG);
    EXPECT_EQ(all[1].write, 1u);
    // The second access must write 0xFFFFFFFF with bit 13 cleared, 0xFFFFDFFF, and the last access
    // puts the register back to 0xFFFFFFFF.
    EXPECT_EQ(all[1].value, 0xFFFFDFFFu);
    EXPECT_EQ(all.back().addr, CLK_SERDES_CTRL_REG);
    EXPECT_EQ(calvane_model_peek32(CLK_SERDES_CTRL_REG), 0xFFFFFFFFu);
}

TEST_F(ApbTest, SerdesStepsRunOnAfterAFailure)
{
    ClkSerdesPara p{};
    p.enable = 1;
    // Only step 1 times out; the other 13 writes still happen, the call returns 0xFFFFFFFF, and
    // bit 13 is set again at the end.
    calvane_model_apb_busy(30);   // the first step's bridge stays busy
    EXPECT_EQ(Kv6409_InitOduran(0, &p), 0xFFFFFFFFu);
    size_t writes = 0;
    for (const auto &t : transfers())
        writes += (t.control & CLK_APB_CTRL_WRITE) != 0;
    EXPECT_EQ(writes, 13u) << "every other step ran";
    EXPECT_NE(calvane_model_peek32(CLK_SERDES_CTRL_REG) & (1u << 13), 0u);
}

}  // namespace
}  // namespace ticora_test
