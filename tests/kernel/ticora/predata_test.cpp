// The pre-data record: the parameter file and its name, the environment
// flag, the version-2 defaults, the delay pieces handed to the library and
// the bounded register lists.
#include "driver_fixture.h"
#include "param_file_builder.h"

#include <cstddef>

namespace ticora_test {
namespace {

// Fixture for the record tests. Every test starts with diagnostics captured and no parameter file
// on disk.
class PreDataTest : public DriverTest {
protected:
    void SetUp() override
    {
        DriverTest::SetUp();
        clk_time_log_register(capture_diag);
        no_parameter_files();
    }
    static ClkPreData &rec() { return g_kv6409V2DataKer; }
    // Reads a 32-bit word at a byte offset, in host byte order, as the file's offsets lay it out.
    static u32 word_at(size_t offset)
    {
        u32 v;
        std::memcpy(&v, reinterpret_cast<const u8 *>(&rec()) + offset, 4);
        return v;
    }
};

// The file fills two areas of the record. Bytes 0 to 16611 (bufLen 16612) and 36644 up to the size
// 46680 are loaded, and the 0xEE fill in between stays untouched. The byte at 39127 is logged as
// the rx cfg.
TEST_F(PreDataTest, FullFileLandsInItsTwoAreas)
{
    rec().chipVersion = 2;
    ParamFileBuilder()
        .u32_at(0, 0x11111111)
        .u32_at(4, 2)
        .u32_at(16608, 0x22222222)       // last word of the first part
        .u32_at(36644, 0x33333333)       // first word of the second part
        .u32_at(46676, 0x44444444)       // last word of the record
        .u8_at(39127, 0x5A)
        .write(CLK_PREFILE_V2);
    std::memset(rec().macRest, 0xEE, sizeof(rec().macRest));   // 16612-36651
    EXPECT_EQ(Kv6409_GetPreDataFile(&rec()), 0u);
    EXPECT_EQ(word_at(0), 0x11111111u);
    EXPECT_EQ(word_at(16608), 0x22222222u);
    EXPECT_EQ(word_at(36644), 0x33333333u);
    EXPECT_EQ(word_at(46676), 0x44444444u);
    EXPECT_EQ(word_at(16612), 0xEEEEEEEEu) << "the gap is not read";
    EXPECT_EQ(word_at(36640), 0xEEEEEEEEu);
    EXPECT_TRUE(diag_has("chipVersion=2, size=46680, bufLen=16612"));
    EXPECT_TRUE(diag_has("get chip version=0x2, rx cfg=0x5a"));
}

TEST_F(PreDataTest, ShortFileFails)
{
    rec().chipVersion = 2;
    // the file's own version word lands at 4 as well and names the next file
    ParamFileBuilder().u32_at(4, 2).u32_at(16608, 0x22222222).cut(20000).write(CLK_PREFILE_V2);
    // A 20000-byte file fills the whole first part. Only 20000 - 16612 = 3388 bytes remain for the
    // second part, which fails the load.
    EXPECT_EQ(Kv6409_GetPreDataFile(&rec()), 1u);
    EXPECT_TRUE(diag_has("read file failed, read count=3388"));
    EXPECT_EQ(word_at(16608), 0x22222222u) << "the first part is in place";

    // A 100-byte file falls short within the first part and reports 100.
    ParamFileBuilder().u32_at(4, 2).cut(100).write(CLK_PREFILE_V2);
    EXPECT_EQ(Kv6409_GetPreDataFile(&rec()), 1u);
    EXPECT_TRUE(diag_has("read file failed, read count=100"));

    // A missing file and a null record both give 1, each with its own message.
    unlink(CLK_PREFILE_V2);
    EXPECT_EQ(Kv6409_GetPreDataFile(&rec()), 1u);
    EXPECT_TRUE(diag_has("open file failed!"));
    EXPECT_EQ(Kv6409_GetPreDataFile(nullptr), 1u);
    EXPECT_TRUE(diag_has("save data is null"));
}

// Version 2 picks the V2 name and every other version the V1 name. A nonzero pathFlag picks the
// stub path. Each case writes only that file, so a wrong name would show as a failed load.
TEST_F(PreDataTest, FileNameByVersionAndStubPath)
{
    const struct {
        u32 version, path_flag;
        const char *name;
    } cases[] = {
        {2, 0, CLK_PREFILE_V2}, {1, 0, CLK_PREFILE_V1}, {3, 0, CLK_PREFILE_V1},
        {0, 0, CLK_PREFILE_V1}, {2, 1, CLK_PREFILE_STUB_V2}, {3, 0xF, CLK_PREFILE_STUB_V1},
    };
    for (const auto &c : cases) {
        std::memset(&rec(), 0, sizeof(rec()));
        rec().chipVersion = c.version;
        g_kv6409V2TestStubKer.pathFlag = c.path_flag;
        EXPECT_STREQ(Kv6409_PreDataFileName(&rec()), c.name);
        // only that file exists: the load finds it
        ParamFileBuilder().u32_at(4, c.version).u32_at(8, 0xC0FFEE).write(c.name);
        EXPECT_EQ(Kv6409_GetPreDataFile(&rec()), 0u) << c.name;
        EXPECT_EQ(rec().memInit.enable, 0xC0FFEEu);
        unlink(c.name);
    }
}

TEST_F(PreDataTest, ReadOnlyFileLoads)
{
    rec().chipVersion = 2;
    ParamFileBuilder().u32_at(8, 7).write(CLK_PREFILE_V2);
    // The load succeeds with the file's directory read-only, so opening the file needs no write
    // access.
    kapi_fs_read_only("/home/expara");
    EXPECT_EQ(Kv6409_GetPreDataFile(&rec()), 0u);
    EXPECT_EQ(rec().memInit.enable, 7u);
}

// An unreadable variable gives 3. "1", "2" and "0x2" give their value, and "5" or "zz" give 0.
// Version 2 reads ENV_CL09_2_VER and version 3 reads ENV_CL09_1_VER.
TEST_F(PreDataTest, EnvironmentFlag)
{
    const struct {
        u32 version;
        const char *var;
        const char *value;   // null: unreadable
        u32 flag;
    } cases[] = {
        {2, "ENV_CL09_2_VER", nullptr, 3}, {2, "ENV_CL09_2_VER", "2", 2},
        {2, "ENV_CL09_2_VER", "1", 1},     {2, "ENV_CL09_2_VER", "0x2", 2},
        {2, "ENV_CL09_2_VER", "5", 0},     {2, "ENV_CL09_2_VER", "zz", 0},
        {3, "ENV_CL09_1_VER", "2", 2},     {3, "ENV_CL09_1_VER", nullptr, 3},
        {1, "ENV_CL09_2_VER", "1", 1},
    };
    for (const auto &c : cases) {
        // The environment is cleared each time, so a variable from the case before cannot answer.
        ferrox_reset();
        g_diag.clear();
        rec().chipVersion = c.version;
        if (c.value)
            ferrox_env_set(c.var, c.value);
        // the other variable must not be the one read
        ferrox_env_set(std::string(c.var) == "ENV_CL09_1_VER" ? "ENV_CL09_2_VER" : "ENV_CL09_1_VER", "1");
        EXPECT_EQ(Kv6409_GetPreFlag(), c.flag) << c.var << "=" << (c.value ? c.value : "(none)");
        EXPECT_EQ(diag_has("can not get presuccess, Ret=4100"), c.value == nullptr);
    }

    // a variable the environment cannot give counts as unreadable
    ferrox_reset();
    rec().chipVersion = 2;
    ferrox_env_fail("ENV_CL09_2_VER", -5);
    EXPECT_EQ(Kv6409_GetPreFlag(), 3u);
    ferrox_reset();
    // A value that overflows the 20-byte buffer counts as unreadable, giving 3.
    ferrox_env_set("ENV_CL09_2_VER", "0000000000000000000002");   // 22 characters
    EXPECT_EQ(Kv6409_GetPreFlag(), 3u) << "longer than its 20-byte buffer";
}

TEST_F(PreDataTest, Version2DefaultsWithoutAFile)
{
    // With no variable, version 2 takes built-in defaults for the tsensor, the memory pre-init and
    // the LIU parameters.
    rec().chipVersion = 2;
    EXPECT_EQ(Kv6409_GetPreData(&rec()), 0u) << "no variable: the defaults";
    const ClkTsensorPara ts = rec().tsensor;
    EXPECT_EQ(ts.enable, 1u);
    EXPECT_EQ(ts.para[0], 149);
    EXPECT_EQ(ts.para[1], 165);
    EXPECT_EQ(ts.para[2], 795);
    EXPECT_EQ(ts.para[3], -40);
    EXPECT_EQ(word_at(16484), 1u);
    EXPECT_EQ(word_at(16488), 0x1200u);
    EXPECT_EQ(word_at(16496), 1u);
    const ClkMemPreInit &m = rec().memPreInit;
    EXPECT_EQ(m.enable, 1u);
    EXPECT_EQ(m.step1Count, 9u);
    EXPECT_EQ(m.step1Addr[8], 0x100064u);
    EXPECT_EQ(m.step1Value[8], 0x200u);
    EXPECT_EQ(m.step3Count, 1u);
    EXPECT_EQ(m.step3Addr[0], 0xA10u);
    EXPECT_EQ(m.step4Enable, 0u);
    EXPECT_EQ(rec().liuEnable, 1u);
    ClkLiuInitParam liu;
    std::memcpy(&liu, rec().liuInit, sizeof liu);
    // txLevel is copied from the global LIU parameters raised by 5, for the first two levels only.
    EXPECT_EQ(liu.txLevel[0], 19u) << "14 raised by 5";
    EXPECT_EQ(liu.txLevel[1], 19u);
    EXPECT_EQ(liu.txLevel[2], 0u) << "only the first two";
    EXPECT_EQ(liu.hzoLevel, 36u);
    EXPECT_EQ(liu.ocpThreshold, 3u);
    for (const char *t : {"SetV2TsenorInnerPara!", "SetV2MacApiMemInnerPara", "SetV2LiuInnerPara"})
        EXPECT_TRUE(diag_has(t)) << t;

    // the raise stops at 31
    const ClkLiuInitParam saved = g_clkLiuInitParam;
    const struct {
        u16 in, out;
    } levels[] = {{14, 19}, {26, 31}, {27, 31}, {30, 31}, {0, 5}};
    for (const auto &l : levels) {
        g_clkLiuInitParam.txLevel[0] = l.in;
        g_clkLiuInitParam.txLevel[1] = l.in;
        Kv6409_SetV2LiuInnerPara();
        std::memcpy(&liu, rec().liuInit, sizeof liu);
        EXPECT_EQ(liu.txLevel[0], l.out) << l.in;
        EXPECT_EQ(liu.txLevel[1], l.out) << l.in;
    }
    g_clkLiuInitParam = saved;
}

TEST_F(PreDataTest, PreDataByFlagAndVersion)
{
    // another version without a variable needs nothing
    rec().chipVersion = 3;
    EXPECT_EQ(Kv6409_GetPreData(&rec()), 0u);
    EXPECT_TRUE(diag_has("v150 no need para."));
    EXPECT_EQ(rec().liuEnable, 0u);

    // with the variable set the file is loaded, or its absence fails
    rec().chipVersion = 2;
    ferrox_env_set("ENV_CL09_2_VER", "1");
    // With the variable set and no file, the load fails with 1. Once a file exists, it is used
    // instead of the defaults.
    EXPECT_EQ(Kv6409_GetPreData(&rec()), 1u);
    ParamFileBuilder().u32_at(4, 2).u32_at(15800, 0).write(CLK_PREFILE_V2);
    EXPECT_EQ(Kv6409_GetPreData(&rec()), 0u);
    EXPECT_EQ(rec().liuEnable, 0u) << "the file, not the defaults";
}

TEST_F(PreDataTest, DelayPiecesReachTheLibrary)
{
    rec().chipVersion = 2;
    ParamFileBuilder b;
    // 15816 enables the delays. Each word from 15820 to 15868 holds 0xD000 plus its own offset, so
    // every field below names the offset it came from.
    b.u32_at(15816, 1);
    for (u32 off = 15820; off <= 15868; off += 4)
        b.u32_at(off, 0xD000 + off);
    // 16092 enables the sixteen in-mux words at 16096. In each, bits 0-23 give CpsAbs and bit 24
    // gives CpsSig.
    b.u32_at(16092, 1);
    for (u32 i = 0; i < 16; ++i)
        b.u32_at(16096 + 4 * i, (i & 1) << 24 | 0xFF000000 * (i == 3) | (0x100 + i));
    b.write(CLK_PREFILE_V2);
    ASSERT_EQ(Kv6409_GetPreDataFile(&rec()), 0u);
    g_diag.clear();
    Kv6409_PreDelaySet(0);

    const ClkFpgenPreData &fp = g_stKv6409V2FpgenData;
    EXPECT_EQ(fp.changeFlag, 1u);
    EXPECT_EQ(fp.msFpAlign, 0xD000u + 15840);
    EXPECT_EQ(fp.nppsAlign, 0xD000u + 15844);
    EXPECT_EQ(fp.nppsOut1Dly, 0xD000u + 15864);
    EXPECT_EQ(fp.nppsOut2Dly, 0xD000u + 15868);
    EXPECT_EQ(fp.fpOutdly1, 0xD000u + 15848);
    EXPECT_EQ(fp.fpOutdly2, 0xD000u + 15852);
    EXPECT_EQ(fp.fpOutdly7, 0xD000u + 15856);
    EXPECT_EQ(fp.fpOutdly8, 0xD000u + 15860);
    const ClkAdpllPreData &ad = g_stKv6409V2AdpllData;
    EXPECT_EQ(ad.changeFlag, 1u);
    EXPECT_EQ(ad.cnmadpllDelta, 0xD000u + 15820);
    EXPECT_EQ(ad.adpll2Delta, 0xD000u + 15832);
    EXPECT_EQ(ad.adpll3Delta, 0xD000u + 15836);
    const ClkMsIntfPreData &ms = g_stKv6409V2MsIntfData;
    EXPECT_EQ(ms.changeFlag, 1u);
    EXPECT_EQ(ms.cciDelta, 0xD000u + 15824);
    EXPECT_EQ(ms.sciDelta, 0xD000u + 15828);
    const ClkInMuxPreData *mux = clk_time_in_mux_get_pre_data();
    EXPECT_EQ(mux->changeFlag, 1u);
    EXPECT_EQ(mux->pair[2].CpsAbs, 0x102u);
    EXPECT_EQ(mux->pair[2].CpsSig, 0u);
    EXPECT_EQ(mux->pair[3].CpsAbs, 0x103u) << "bits 0-23 only";
    EXPECT_EQ(mux->pair[3].CpsSig, 1u) << "bit 24 only";

    // the four results, in order, each traced by the library before
    std::vector<std::string> results;
    // Only messages containing " ret:0x" are kept, in logged order, so the four hand-overs can be
    // checked in sequence.
    for (const auto &d : g_diag)
        if (d.text.find(" ret:0x") != std::string::npos)
            results.push_back(d.text);
    EXPECT_EQ(results, (std::vector<std::string>{"SetFpGenPreData ret:0x0!", "SetAdpllPreData ret:0x0!",
                                                 "SetMsInftPreData ret:0x0!", "SetTdcPreData ret:0x0!"}));
    // cciDelta is 0xD000 + 15824 = 0x10DD0, as printed.
    EXPECT_TRUE(diag_has("V1/V2 print_adp_data, cciDelta:0x10dd0, sciDelta:0x10dd4"));
    EXPECT_TRUE(diag_has("V1/V2 print_adp_data, CpsAbs[3]:0x103, CpsSig[3]:0x1"));
}

// Each of the four library stores refuses null with 2 and logs one message under the [CKV2] tag.
TEST_F(PreDataTest, LibraryStoresRefuseNull)
{
    EXPECT_EQ(clk_time_fpgen_set_pre_data(nullptr), 2u);
    EXPECT_EQ(clk_time_adpll_set_pre_data(nullptr), 2u);
    EXPECT_EQ(clk_time_intf_ms_set_pre_data(nullptr), 2u);
    EXPECT_EQ(clk_time_in_mux_set_pre_data(nullptr), 2u);
    ASSERT_EQ(g_diag.size(), 4u);
    for (const auto &d : g_diag) {
        EXPECT_EQ(d.text, "The ptr parameter is null.");
        EXPECT_EQ(d.tag, "[CKV2]");
    }
}

// For each list, a count of 0 or exactly the room is accepted and points into the record. A count
// of room + 1 or 0xFFFFFFFF is refused with 3, a zero count, a null address and one level-8
// message.
TEST_F(PreDataTest, ListsBeyondTheirRoomAreRefused)
{
    const struct {
        clk_pre_list list;
        size_t count_at, addr_at, value_at;
        u32 room;
    } cases[] = {
        {CLK_PRE_LIST_RESV_DLY, 16000, 15872, 15936, 16},
        {CLK_PRE_LIST_BEFORE_INIT, 44320, 43520, 43920, 100},
        {CLK_PRE_LIST_SSPI_CFG, 44408, 44368, 44328, 10},
        {CLK_PRE_LIST_AFTER_INIT, 45216, 44416, 44816, 100},
        {CLK_PRE_LIST_MEM_STEP1, 45344, 45224, 45284, 15},
        {CLK_PRE_LIST_MEM_STEP3, 45468, 45348, 45408, 15},
        {CLK_PRE_LIST_MEM_STEP4, 46676, 45476, 46076, 150},
    };
    u8 *base = reinterpret_cast<u8 *>(&rec());
    for (const auto &c : cases) {
        ClkPreRegList l{};
        for (u32 count : {0u, c.room}) {
            std::memcpy(base + c.count_at, &count, 4);
            EXPECT_EQ(Kv6409_PreDataList(&rec(), c.list, &l), 0u) << c.count_at;
            EXPECT_EQ(l.count, count);
            EXPECT_EQ(reinterpret_cast<const u8 *>(l.addr), base + c.addr_at);
            EXPECT_EQ(reinterpret_cast<const u8 *>(l.value), base + c.value_at);
        }
        for (u32 count : {c.room + 1, 0xFFFFFFFFu}) {
            g_diag.clear();
            std::memcpy(base + c.count_at, &count, 4);
            EXPECT_EQ(Kv6409_PreDataList(&rec(), c.list, &l), 3u) << c.count_at;
            EXPECT_EQ(l.count, 0u);
            EXPECT_EQ(l.addr, nullptr);
            ASSERT_EQ(g_diag.size(), 1u);
            EXPECT_EQ(g_diag[0].level, 8u);
        }
    }
    ClkPreRegList l{};
    // An index past the last list gives 3, and a null record gives 2.
    EXPECT_EQ(Kv6409_PreDataList(&rec(), CLK_PRE_LIST_COUNT, &l), 3u);
    EXPECT_EQ(Kv6409_PreDataList(nullptr, CLK_PRE_LIST_RESV_DLY, &l), 2u);

    // PLL blocks: 130 registers each; block 15 follows block 14
    const struct {
        bool ext;
        u32 index;
        size_t at;
    } blocks[] = {{false, 0, 136}, {false, 14, 136 + 14 * 1044}, {false, 15, 15796},
                  {true, 0, 39128}, {true, 3, 39128 + 3 * 1044}};
    for (const auto &b : blocks) {
        const u32 ok = 130, bad = 131;
        std::memcpy(base + b.at + 1040, &ok, 4);
        EXPECT_EQ(Kv6409_PreDataPllBlock(&rec(), b.ext, b.index, &l), 0u);
        EXPECT_EQ(reinterpret_cast<const u8 *>(l.addr), base + b.at);
        EXPECT_EQ(reinterpret_cast<const u8 *>(l.value), base + b.at + 520);
        EXPECT_EQ(l.count, 130u);
        std::memcpy(base + b.at + 1040, &bad, 4);
        EXPECT_EQ(Kv6409_PreDataPllBlock(&rec(), b.ext, b.index, &l), 3u);
        EXPECT_EQ(l.count, 0u);
    }
    // Index 16 of the base blocks and index 4 of the extended blocks are out of range and refused
    // with 3.
    EXPECT_EQ(Kv6409_PreDataPllBlock(&rec(), false, 16, &l), 3u);
    EXPECT_EQ(Kv6409_PreDataPllBlock(&rec(), true, 4, &l), 3u);
}

}  // namespace
}  // namespace ticora_test
