// SoC queries over the system-control node, the CPU resource table and the
// CPU diagnostic reads, against the simulated SoC nodes.
#include <varda/soc.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <varda_sim/soc.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;
using varda::sim::Board;
using varda::sim::CpuDfxDevice;
using varda::sim::SysctlDevice;

constexpr int kSocBadParam = 0x3F00001;
constexpr int kOpenFailed = 0x3F00007;

// Runs f while gtest captures stdout and returns only the captured text, so f's own result is
// lost; callers store it in a captured local or check it inside f with EXPECT.
template <class F>
std::string SocOutputOf(F &&f)
{
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

// Widens a pointer to the 64-bit integer form that the request records hold, so an expected record
// can carry the same buffer address that the query put in.
uint64_t Addr(const void *p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// Little-endian record bytes built field by field.
struct RecordBytes {
    // Fields are appended back to back with no padding, so a u64 after one u32 needs an explicit
    // u32(0) to land on the next 8-byte offset.
    std::vector<uint8_t> b;
    RecordBytes &u32(uint32_t v) { return put(&v, 4); }
    RecordBytes &u64(uint64_t v) { return put(&v, 8); }
    // Copies the value's in-memory bytes, which means host byte order; u32 and u64 give 4 and 8
    // bytes.
    RecordBytes &put(const void *p, std::size_t n)
    {
        const auto *c = static_cast<const uint8_t *>(p);
        b.insert(b.end(), c, c + n);
        return *this;
    }
};

// ---- System-control queries ----

class SysctlQuery : public testing::Test {
protected:
    // The queries reach this node by opening its path; each test in the suite works on the node
    // that its own fixture placed on the shared board.
    SysctlDevice &node = Board::instance().emplace<SysctlDevice>("/dev/vexo_sysctl0");
};

// One row per system-control query, so every test applies the same checks to all four queries in
// one loop.
struct QueryCase {
    const char *name;
    // cmd is the one request the query must issue, and access is its open mode; the checks add
    // O_NOFOLLOW to it.
    uint32_t cmd;
    int access;
    // Each query is wrapped to return uint64_t, so one EXPECT_EQ can compare flags, offsets and
    // packed version pairs alike.
    std::function<uint64_t()> call;
    uint64_t answer;      // with the node's values set below
    uint64_t on_failure;  // after a failed open or request
};

// Built once as a function-local static and shared by every test in the suite.
const std::vector<QueryCase> &QueryCases()
{
    static const std::vector<QueryCase> cases = {
        {"sec_boot", SysctlDevice::kSecBoot, O_RDONLY, [] { return uint64_t(dc_cpu_is_sec_boot()); }, 1, 0},
        {"sram_offset", SysctlDevice::kSramOffset, O_RDONLY, [] { return uint64_t(dc_cpu_get_qiv_sram_offset()); },
         0x2A000, 0},
        {"version", SysctlDevice::kVersion, O_RDWR, [] { return uint64_t(dc_cpu_get_version()); }, 0x51050102,
         0xFFFFFFFF},
        {"version_ext", SysctlDevice::kVersionExt, O_RDWR,
         [] {
             uint32_t first = 0;
             uint32_t second = 0;
             int rc = dc_cpu_get_version_ext(&first, &second);
             // On success the first output goes in the high 32 bits, so {7, 9} gives
             // 0x0000000700000009. On failure rc passes through uint32_t, so -1 becomes
             // 0xFFFFFFFF, which matches on_failure.
             return rc == 0 ? (uint64_t{first} << 32 | second) : uint64_t(uint32_t(rc));
         },
         0x0000000700000009, 0xFFFFFFFF},
    };
    return cases;
}

// Must run before the cases, because each case's answer column assumes these node values.
void SetAnswers(SysctlDevice &node)
{
    node.sec_boot = 0x80;  // any nonzero word is a secure boot
    node.sram_offset = 0x2A000;
    node.version = 0x51050102;
    node.version_ext = {7, 9};
}

TEST_F(SysctlQuery, EachQueryOpensIssuesItsRequestAndCloses)
{
    SetAnswers(node);
    for (const QueryCase &c : QueryCases()) {
        SCOPED_TRACE(c.name);
        // Clears the recorders so the request and open seen below belong to this case alone;
        // close_count only grows, so it is snapshotted instead.
        node.requests.clear();
        node.open_flags.clear();
        const unsigned closes = node.close_count;
        EXPECT_EQ(c.call(), c.answer);
        // Exactly one request per call, and the check is ASSERT so requests[0] below is never read
        // from an empty vector.
        ASSERT_EQ(node.requests.size(), 1u);
        EXPECT_EQ(node.requests[0].cmd, c.cmd);
        // Exactly one open per call, in the case's mode with O_NOFOLLOW added; the close check
        // shows that the descriptor is given back afterwards.
        EXPECT_EQ(node.open_flags, std::vector<int>{c.access | O_NOFOLLOW});
        EXPECT_EQ(node.close_count, closes + 1);
    }
}

TEST_F(SysctlQuery, FailedOpenIsLoggedAndRetriedByEveryQuery)
{
    SetAnswers(node);
    for (const QueryCase &c : QueryCases()) {
        SCOPED_TRACE(c.name);
        // The open fault stays set only for the first call of this case and is cleared before the
        // retry.
        node.faults.open_errno = EACCES;
        uint64_t got = 0;
        const std::string out = SocOutputOf([&] { got = c.call(); });
        EXPECT_EQ(got, c.on_failure);
        // errno<13> is the EACCES set above, printed in decimal together with the node's path.
        EXPECT_THAT(out, HasSubstr("open /dev/vexo_sysctl0 fail errno<13>\n"));
        node.faults.open_errno = 0;
        // The retry opens again and succeeds; for the cached sec_boot and sram_offset queries this
        // shows that the failure value from the failed open was not kept.
        EXPECT_EQ(c.call(), c.answer);  // a failed open is not cached
    }
}

TEST_F(SysctlQuery, FailedRequestGivesFailureValue)
{
    SetAnswers(node);
    // With every request failing, the two cached queries give 0 and both version queries give
    // 0xFFFFFFFF.
    node.faults.ioctl_errno = EIO;
    for (const QueryCase &c : QueryCases()) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(), c.on_failure);
    }
}

TEST_F(SysctlQuery, CachedAnswersAreReadOnceEvenAfterFailedRequest)
{
    // Only the sec_boot request fails, so its failure value 0 is what gets kept, while sram_offset
    // reads 0x4000 normally.
    node.faults.ioctl_errno_for[SysctlDevice::kSecBoot] = EIO;
    node.sec_boot = 1;
    node.sram_offset = 0x4000;
    EXPECT_EQ(dc_cpu_is_sec_boot(), 0);
    EXPECT_EQ(dc_cpu_get_qiv_sram_offset(), 0x4000u);

    node.faults.ioctl_errno_for.clear();
    // The node changes to 0x8000 and the sec_boot fault is gone, yet both queries repeat their
    // first answers, and open_count stays at 2: one open per query's first read and none for the
    // repeats.
    node.sram_offset = 0x8000;
    EXPECT_EQ(dc_cpu_is_sec_boot(), 0);
    EXPECT_EQ(dc_cpu_get_qiv_sram_offset(), 0x4000u);
    EXPECT_EQ(node.open_count, 2u);
}

TEST_F(SysctlQuery, VersionsAreNotCachedAndNullOutputsStillAsk)
{
    node.version = 1;
    EXPECT_EQ(dc_cpu_get_version(), 1u);
    node.version = 2;
    EXPECT_EQ(dc_cpu_get_version(), 2u);

    node.version_ext = {3, 4};
    // With both outputs null the request is still issued and 0 returned; requests_of counts these
    // two calls by command.
    EXPECT_EQ(dc_cpu_get_version_ext(nullptr, nullptr), 0);
    uint32_t second = 0;
    EXPECT_EQ(dc_cpu_get_version_ext(nullptr, &second), 0);
    EXPECT_EQ(second, 4u);
    EXPECT_EQ(node.requests_of(SysctlDevice::kVersionExt).size(), 2u);

    uint32_t first = 0xAA;
    node.faults.ioctl_errno = EIO;
    // A failed request returns -1 and leaves the outputs as they were.
    EXPECT_EQ(dc_cpu_get_version_ext(&first, &second), -1);
    EXPECT_EQ(first, 0xAAu);  // untouched on failure
}

// ---- CPU resource table ----

TEST(CpuResource, ConfigSelectsBuiltInModels)
{
    // Checked before this test's first dc_cpu_config: nothing has been selected yet, so the record
    // pointer is null and the key is 0.
    EXPECT_EQ(g_dc_cpu_resource, nullptr);
    EXPECT_EQ(g_dc_cpu, 0u);
    struct Model {
        uint32_t key;
        const char *name;
        uint32_t sram_base, addr1, addr2, size;
    };
    // The expected built-in record for each key; the two models without second and third addresses
    // have them as 0.
    const Model models[] = {
        {5105, "zq5105", 0xF0000000, 0xF3017000, 0xF302C000, 0x5000},
        {5102, "zq5102", 0x2FF00000, 0x20009000, 0x18020000, 0x4000},
        {5103, "zq5103", 0xF6E18000, 0xF0110000, 0xF030C000, 0x1000},
        {5210, "zq5210", 0x81000000, 0, 0, 0x5000},
        {2356, "tm2356", 0x106F8000, 0, 0, 0x5000},
    };
    for (const Model &m : models) {
        SCOPED_TRACE(m.key);
        // A known key returns 0 and sets both the selected record and g_dc_cpu to that key.
        ASSERT_EQ(dc_cpu_config(m.key), 0);
        ASSERT_NE(g_dc_cpu_resource, nullptr);
        EXPECT_STREQ(g_dc_cpu_resource->name, m.name);
        EXPECT_EQ(g_dc_cpu_resource->sram_base, m.sram_base);
        EXPECT_EQ(g_dc_cpu_resource->addr1, m.addr1);
        EXPECT_EQ(g_dc_cpu_resource->addr2, m.addr2);
        EXPECT_EQ(g_dc_cpu_resource->size, m.size);
        EXPECT_EQ(g_dc_cpu, m.key);
    }

    ASSERT_EQ(dc_cpu_config(5103), 0);
    const cpu_resource_info *selected = g_dc_cpu_resource;
    // Unknown keys, 0 among them, return 4 and leave both the 5103 record and the 5103 key
    // selected.
    for (uint32_t key : {0u, 1234u, 5104u}) {
        EXPECT_EQ(dc_cpu_config(key), 4) << key;
        EXPECT_EQ(g_dc_cpu_resource, selected);
        EXPECT_EQ(g_dc_cpu, 5103u);
    }
}

TEST(CpuResource, RegistrationReplacesOrAddsWithoutChangingSelection)
{
    // Static, because the table keeps the registered pointer itself (the checks below compare
    // addresses), so the record must outlive the test body.
    static const cpu_resource_info other5103{"zq5103b", 0x1000, 1, 2, 3};
    static const cpu_resource_info model9999{"m9999", 0x2000, 0, 0, 0x100};

    ASSERT_EQ(dc_cpu_config(5103), 0);
    const cpu_resource_info *builtin = g_dc_cpu_resource;
    // Registering replaces a built-in key or adds a new one, but changes the selection only at the
    // next dc_cpu_config.
    EXPECT_EQ(dc_cpu_reg_resource(5103, &other5103), 0);
    EXPECT_EQ(dc_cpu_reg_resource(9999, &model9999), 0);
    EXPECT_EQ(g_dc_cpu_resource, builtin);

    EXPECT_EQ(dc_cpu_config(5103), 0);
    EXPECT_EQ(g_dc_cpu_resource, &other5103);
    EXPECT_EQ(dc_cpu_config(9999), 0);
    EXPECT_EQ(g_dc_cpu_resource, &model9999);
    EXPECT_EQ(dc_cpu_config(5105), 0);  // the others stay
    EXPECT_STREQ(g_dc_cpu_resource->name, "zq5105");

    // Bad registrations change nothing.
    EXPECT_EQ(dc_cpu_reg_resource(5102, nullptr), 1);
    EXPECT_EQ(dc_cpu_reg_resource(0, &model9999), 1);
    EXPECT_EQ(dc_cpu_config(0), 4);
    EXPECT_EQ(dc_cpu_config(5102), 0);
    EXPECT_STREQ(g_dc_cpu_resource->name, "zq5102");
}

TEST(CpuResource, FullTableRefusesNewKeysButStillReplaces)
{
    static const cpu_resource_info rec{"added", 0x3000, 0, 0, 0};
    static const cpu_resource_info again{"again", 0x4000, 0, 0, 0};
    // Five slots are built in; each new key takes one of the other 27.
    for (uint32_t key = 10001; key < 10001 + 27; ++key)
        ASSERT_EQ(dc_cpu_reg_resource(key, &rec), 0) << key;

    // A new key in a full table returns 2, prints the line below, and is not selectable
    // afterwards.
    std::string out = SocOutputOf([] { EXPECT_EQ(dc_cpu_reg_resource(20000, &rec), 2); });
    EXPECT_THAT(out, HasSubstr("cpu resource table full, key 20000 not registered\n"));
    EXPECT_EQ(dc_cpu_config(20000), 4);

    // Keys already present, whether added (10027) or built in (2356), can still be replaced while
    // the table is full.
    EXPECT_EQ(dc_cpu_reg_resource(10027, &again), 0);
    EXPECT_EQ(dc_cpu_reg_resource(2356, &again), 0);
    EXPECT_EQ(dc_cpu_config(10027), 0);
    EXPECT_EQ(g_dc_cpu_resource, &again);
    EXPECT_EQ(dc_cpu_config(10001), 0);
    EXPECT_EQ(g_dc_cpu_resource, &rec);
}

// ---- DFX and FMEA reads ----

class CpuDiag : public testing::Test {
protected:
    // Two separate FMEA nodes: dc_dfx_cpu_*, dc_nb_* and dc_nb_ext_* use the first, and
    // dc_zq5105_cpu_fmea uses the second.
    CpuDfxDevice &dfx = Board::instance().emplace<CpuDfxDevice>("/dev/cpu_dfx_info0");
    CpuDfxDevice &zq5105 = Board::instance().emplace<CpuDfxDevice>("/dev/fmea_zq5105_info0");
};

TEST_F(CpuDiag, BadParametersAreRefusedBeforeAnyOpen)
{
    std::array<uint8_t, 8> buf{};
    uint64_t value = 0;
    uint32_t value2 = 0;
    std::array<uint8_t, 24> param{};
    // Each case breaks exactly one parameter of an otherwise valid call; a negative length is
    // refused like 0.
    const std::vector<std::pair<const char *, std::function<int()>>> cases = {
        {"get null buf", [&] { return dc_dfx_cpu_get(1, 2, nullptr, 8); }},
        {"get len 0", [&] { return dc_dfx_cpu_get(1, 2, buf.data(), 0); }},
        {"get negative len", [&] { return dc_dfx_cpu_get(1, 2, buf.data(), -1); }},
        {"cmd null command", [&] { return dc_dfx_cpu_cmd_get(nullptr, 2, buf.data(), 8); }},
        {"cmd null buf", [&] { return dc_dfx_cpu_cmd_get(param.data(), 2, nullptr, 8); }},
        {"cmd len 0", [&] { return dc_dfx_cpu_cmd_get(param.data(), 2, buf.data(), 0); }},
        {"fmea null value", [&] { return dc_dfx_cpu_fmea(1, 2, nullptr, &value2); }},
        {"fmea null value2", [&] { return dc_dfx_cpu_fmea(1, 2, &value, nullptr); }},
        {"nb fmea null value", [&] { return dc_nb_cpu_dfx_fmea(1, 2, nullptr, &value2); }},
        {"zq5105 null value2", [&] { return dc_zq5105_cpu_fmea(1, 2, &value, nullptr); }},
        {"ext null value", [&] { return dc_nb_ext_cpu_dfx_fmea(1, 2, nullptr, &value2, buf.data(), 8); }},
        {"ext null value2", [&] { return dc_nb_ext_cpu_dfx_fmea(1, 2, &value, nullptr, buf.data(), 8); }},
        {"param null", [&] { return dc_nb_get_cpu_fmea_param(nullptr); }},
    };
    for (const auto &[name, call] : cases)
        EXPECT_EQ(call(), kSocBadParam) << name;
    // Opens on both nodes are summed, so a call that opened either node before checking its
    // arguments would fail here.
    EXPECT_EQ(dfx.open_count + zq5105.open_count, 0u);
}

TEST_F(CpuDiag, RecordsCarryArgumentsAndBufferAddressesInTheirLayout)
{
    // Five data bytes, while the get below asks for 4, so only the first four reach buf.
    dfx.data = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
    std::array<uint8_t, 4> buf{};
    ASSERT_EQ(dc_dfx_cpu_get(0x11, 0x22, buf.data(), 4), 0);
    EXPECT_EQ(buf, (std::array<uint8_t, 4>{0xDE, 0xAD, 0xBE, 0xEF}));

    const char command[] = "reg dump";
    std::array<uint8_t, 8> out{};
    ASSERT_EQ(dc_dfx_cpu_cmd_get(command, 0x33, out.data(), 8), 0);
    // The fifth data byte, 0x01, reaches out[4], so the command read filled at least five bytes of
    // the 8 it asked for.
    EXPECT_EQ(out[4], 0x01);

    std::array<uint8_t, 24> param{};
    // Distinct bytes, so the FMEA parameter record can be compared byte for byte with what the
    // call sent.
    for (std::size_t i = 0; i < param.size(); ++i)
        param[i] = static_cast<uint8_t>(0xA0 + i);
    ASSERT_EQ(dc_nb_get_cpu_fmea_param(param.data()), 0);

    const uint8_t ext_in[3] = {1, 2, 3};
    uint64_t value = 0;
    uint32_t value2 = 0;
    ASSERT_EQ(dc_nb_ext_cpu_dfx_fmea(0x44, 0x55, &value, &value2, ext_in, 3), 0);
    ASSERT_EQ(dc_dfx_cpu_fmea(0x66, 0x77, &value, &value2), 0);

    // Expected records in call order. For example, the DFX read is 0x11, 0x22, the buf address at
    // offset 8, length 4 at offset 16 and padding, 24 bytes in all. The FMEA records hold 0 where
    // the value fields sit, and the parameter record is the 24 caller bytes as they are.
    const std::vector<std::pair<uint32_t, std::vector<uint8_t>>> expected = {
        {CpuDfxDevice::kDfxRead, RecordBytes().u32(0x11).u32(0x22).u64(Addr(buf.data())).u32(4).u32(0).b},
        {CpuDfxDevice::kDfxCmdRead,
         RecordBytes().u64(Addr(command)).u32(0x33).u32(0).u64(Addr(out.data())).u32(8).u32(0).b},
        {CpuDfxDevice::kFmeaParam, std::vector<uint8_t>(param.begin(), param.end())},
        {CpuDfxDevice::kFmeaExtRead,
         RecordBytes().u32(0x44).u32(0x55).u64(0).u32(0).u32(0).u64(Addr(ext_in)).u32(3).u32(0).b},
        {CpuDfxDevice::kFmeaRead, RecordBytes().u32(0x66).u32(0x77).u64(0).u32(0).u32(0).b},
    };
    ASSERT_EQ(dfx.requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(dfx.requests[i].cmd, expected[i].first) << i;
        EXPECT_EQ(dfx.requests[i].in, expected[i].second) << i;
    }
    // One open for the life of the process, never closed.
    EXPECT_EQ(dfx.open_flags, std::vector<int>{O_RDWR | O_NOFOLLOW});
    EXPECT_EQ(dfx.close_count, 0u);
}

TEST_F(CpuDiag, FmeaReadsReturnValuesFromTheirOwnNode)
{
    dfx.fmea_value = 0x1122334455667788;
    dfx.fmea_value2 = 0x99;
    zq5105.fmea_value = 0xCAFE;
    zq5105.fmea_value2 = 7;
    struct Case {
        const char *name;
        int (*call)(uint32_t, uint32_t, uint64_t *, uint32_t *);
        CpuDfxDevice *node;
    };
    // Both dfx and nb read the general node and zq5105 reads its own, so values set on one node
    // never appear through the other.
    for (const Case &c : {Case{"dfx", dc_dfx_cpu_fmea, &dfx}, Case{"nb", dc_nb_cpu_dfx_fmea, &dfx},
                          Case{"zq5105", dc_zq5105_cpu_fmea, &zq5105}}) {
        SCOPED_TRACE(c.name);
        uint64_t value = 0;
        uint32_t value2 = 0;
        ASSERT_EQ(c.call(1, 2, &value, &value2), 0);
        EXPECT_EQ(value, c.node->fmea_value);
        EXPECT_EQ(value2, c.node->fmea_value2);
        EXPECT_EQ(c.node->requests.back().cmd, CpuDfxDevice::kFmeaRead);
    }
    uint64_t value = 0;
    uint32_t value2 = 0;
    // A null extra buffer with length 0 is accepted and still returns the general node's values.
    ASSERT_EQ(dc_nb_ext_cpu_dfx_fmea(1, 2, &value, &value2, nullptr, 0), 0);
    EXPECT_EQ(value, dfx.fmea_value);
    EXPECT_EQ(value2, 0x99u);
}

TEST_F(CpuDiag, FailedRequestLeavesOutputsAndReturnsIoctlResult)
{
    dfx.fmea_value = 5;
    dfx.faults.ioctl_errno_for[CpuDfxDevice::kFmeaRead] = EIO;
    dfx.faults.ioctl_errno_for[CpuDfxDevice::kFmeaExtRead] = EIO;
    dfx.faults.ioctl_errno_for[CpuDfxDevice::kDfxRead] = EIO;
    uint64_t value = 0xAB;
    uint32_t value2 = 0xCD;
    // With the request failing, the call returns the ioctl's -1 and the 0xAB and 0xCD outputs stay
    // unchanged.
    EXPECT_EQ(dc_dfx_cpu_fmea(1, 2, &value, &value2), -1);
    EXPECT_EQ(dc_nb_ext_cpu_dfx_fmea(1, 2, &value, &value2, nullptr, 0), -1);
    EXPECT_EQ(value, 0xABu);
    EXPECT_EQ(value2, 0xCDu);
    uint8_t buf[4];
    EXPECT_EQ(dc_dfx_cpu_get(1, 2, buf, 4), -1);
}

TEST_F(CpuDiag, FailedOpenIsLoggedAndRetried)
{
    uint64_t value = 0;
    uint32_t value2 = 0;
    struct Case {
        const char *path;
        CpuDfxDevice *node;
        int (*call)(uint32_t, uint32_t, uint64_t *, uint32_t *);
    };
    for (const Case &c : {Case{"/dev/cpu_dfx_info0", &dfx, dc_dfx_cpu_fmea},
                          Case{"/dev/fmea_zq5105_info0", &zq5105, dc_zq5105_cpu_fmea}}) {
        SCOPED_TRACE(c.path);
        c.node->faults.open_errno = ENODEV;
        // A failed open returns kOpenFailed and prints the node's path with errno 19, the ENODEV
        // set above.
        const std::string out = SocOutputOf([&] { EXPECT_EQ(c.call(1, 2, &value, &value2), kOpenFailed); });
        EXPECT_THAT(out, HasSubstr("open " + std::string(c.path) + " fail errno<19>\n"));
        c.node->faults.open_errno = 0;
        // The failure was not kept: the next call opens and succeeds, and the one after reuses
        // that descriptor, which gives open_count 1.
        EXPECT_EQ(c.call(1, 2, &value, &value2), 0);
        EXPECT_EQ(c.call(1, 2, &value, &value2), 0);
        EXPECT_EQ(c.node->open_count, 1u);
    }
    // The two nodes do not share a descriptor.
    EXPECT_EQ(dfx.requests.size(), 2u);
    EXPECT_EQ(zq5105.requests.size(), 2u);
}

// ---- Board files ----

TEST(SocModels, BoardFileTypes)
{
    {
        // One node per line: path, node type, then key=value settings read by load_file.
        std::FILE *f = std::fopen("/tmp/soc.board", "w");
        ASSERT_NE(f, nullptr);
        std::fputs("node /dev/vexo_sysctl0 vexo-sysctl sec_boot=1 sram_offset=0x3000 version_ext1=9\n"
                   "node /dev/cpu_dfx_info0 cpu-dfx value=2 value_hi=1 value2=3\n"
                   "node /dev/net_rtc net-rtc\n"
                   "node /dev/cpu_misc cpu-misc status=1\n",
                   f);
        std::fclose(f);
    }
    ASSERT_TRUE(Board::instance().load_file("/tmp/soc.board"));
    EXPECT_EQ(dc_cpu_is_sec_boot(), 1);
    EXPECT_EQ(dc_cpu_get_qiv_sram_offset(), 0x3000u);
    uint32_t second = 0;
    EXPECT_EQ(dc_cpu_get_version_ext(nullptr, &second), 0);
    EXPECT_EQ(second, 9u);
    uint64_t value = 0;
    uint32_t value2 = 0;
    EXPECT_EQ(dc_dfx_cpu_fmea(0, 0, &value, &value2), 0);
    // value_hi=1 and value=2 combine as high and low 32 bits into 0x100000002.
    EXPECT_EQ(value, 0x100000002u);
    EXPECT_EQ(value2, 3u);
    // A net-rtc node with no settings still answers the clock call with success.
    EXPECT_EQ(dc_net_rtc_set_clk(1), 0);
    uint32_t status = 0;
    EXPECT_EQ(dc_get_ge_link_status(20, &status), 0);
    EXPECT_EQ(status, 1u);

    // Unknown keys and values above 32 bits are refused.
    for (const char *line : {"node /dev/x0 vexo-sysctl colour=1\n", "node /dev/x0 cpu-misc status=0x100000000\n",
                             "node /dev/x0 net-rtc a=1\n"}) {
        std::FILE *f = std::fopen("/tmp/bad.board", "w");
        ASSERT_NE(f, nullptr);
        std::fputs(line, f);
        std::fclose(f);
        // The parser's complaints go to stderr and are captured only to be thrown away.
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Board::instance().load_file("/tmp/bad.board")) << line;
        testing::internal::GetCapturedStderr();
    }
}

}  // namespace
