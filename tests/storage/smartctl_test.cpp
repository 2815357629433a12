// The simulated SATA disk against smartctl and hdparm, run unchanged with
// the simulated board preloaded: they must take it for a disk behind
// libata, and what smartctl reports must agree with what the library reads
// from the same disk.
#include <varda/ata.h>
#include <varda_sim/sata.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <test_util.h>
#include <tool_run.h>

#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

using namespace varda::sim;
using testing::HasSubstr;
using varda::test::board_preload;
using varda::test::read_file;
using varda::test::run_tool;
using varda::test::ToolRun;

namespace {

constexpr const char *kBoard = "/tmp/sata.board";
constexpr const char *kState = "/tmp/sda.disk";
constexpr const char *kSmartctl = "/usr/sbin/smartctl";

class SataTools : public testing::Test {
protected:
    void SetUp() override
    {
        preload_ = board_preload(reinterpret_cast<const void *>(&identify_page));
        if (preload_.empty())
            GTEST_SKIP() << "the host's smartctl is an x86 program; the ARM interposer cannot be preloaded into it";
        if (::access(kSmartctl, X_OK) != 0)
            GTEST_SKIP() << "smartmontools is not installed";
        std::ofstream(kBoard) << "node /dev/sda sata-disk state=" << kState << "\n";
    }

    // The disk this process serves is the one the tool loads.
    SataDisk &disk(const Sector &identify, const Sector &smart, const Sector &thresholds)
    {
        SataDisk &d = Board::instance().emplace<SataDisk>("/dev/sda");
        d.identify = identify;
        d.smart = smart;
        d.thresholds = thresholds;
        EXPECT_TRUE(d.save(kState));
        return d;
    }

    ToolRun run(const std::vector<std::string> &argv) { return run_tool(preload_, kBoard, argv); }

    std::string preload_;
};

TEST_F(SataTools, Probe)
{
    SataIdentity id;
    id.model = "SHSLM 32G";
    SmartPage page;
    for (int k = 0; k < 30; ++k)
        page.attrs[k] = {static_cast<uint8_t>(k + 1), 0x0003, 100, 100, 1000u + k};
    disk(identify_page(id), smart_page(page), threshold_page({{1, 10}}));
    ToolRun r = run({kSmartctl, "-d", "sat", "-i", "-H", "-A", "-j", "/dev/sda"});
    std::printf("%s\n", r.out.c_str());
    r = run({kSmartctl, "-d", "sat", "-A", "-r", "ataioctl,2", "/dev/sda"});
    std::printf("%s\n", r.out.c_str());
}

}  // namespace
