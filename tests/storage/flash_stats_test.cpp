// Flash statistics: registration of the process-wide operation set, the
// built-in set over the NOR driver's information node, and the SPI flash id.
// Each test runs in a process of its own, so each starts unregistered.
#include <varda/flash_stats.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <varda_sim/mtd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

using namespace varda::sim;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// Tests the flash statistics calls. With nothing registered, each call returns the none code. A
// host set is registered through dc_flash_stat_new, and later calls are forwarded to its members.
// The built-in set from dc_flash_stat_install opens the CFI information node, or the SPI one if
// that is missing, and reads the counters and id by ioctl. Uninstalling closes that descriptor but
// leaves the set registered, so later calls fail. dc_sfc_flash_id_get reads a 12-byte id from its
// own node.
constexpr dc_errcode kStatsBadParam = 0x3E00001;
constexpr dc_errcode kRegistered = 0x3E00002;
constexpr dc_errcode kNone = 0x3E00003;
constexpr dc_errcode kStatsOpen = 0x3E00007;
constexpr dc_errcode kRequest = 0x3E00008;

// Fails the build if the statistics record changes size, since the tests fill and compare it as a
// whole.
static_assert(sizeof(dc_flash_stat_info) == 168);

// A host's own set, recording its calls.
struct Calls {
    // Records the pointer given to init, so the test can check that dc_flash_stat_new passes the
    // caller's own set.
    const dc_flash_stat_interf *init_arg = nullptr;
    int destroy = 0, show = 0, get = 0, id_get = 0;
    // What my_init returns; a nonzero value shows that dc_flash_stat_new hands back init's result
    // unchanged.
    dc_errcode init_rc = 0;
} g_calls;

dc_errcode my_init(const dc_flash_stat_interf *set)
{
    g_calls.init_arg = set;
    return g_calls.init_rc;
}
// Each stub counts its call, then returns its own code, so a test can tell which member a public
// call reached.
dc_errcode my_destroy() { return ++g_calls.destroy, 0x11; }
dc_errcode my_show() { return ++g_calls.show, 0x12; }
dc_errcode my_get(dc_flash_stat_info *) { return ++g_calls.get, 0x13; }
dc_errcode my_id_get(uint16_t *) { return ++g_calls.id_get, 0x14; }

TEST(FlashStats, RegistrationOfAHostSet)
{
    dc_flash_stat_info info{};
    uint16_t id = 0;
    // Nothing registered.
    EXPECT_EQ(dc_flash_stat_delete(), kNone);
    EXPECT_EQ(dc_flash_stat_show(), kNone);
    EXPECT_EQ(dc_flash_stat_get(&info), kNone);
    EXPECT_EQ(dc_flash_id_get(&id), kNone);

    // init is left null so that registration must reject the set as a bad parameter.
    dc_flash_stat_interf set{nullptr, my_destroy, my_show, my_get, my_id_get};
    EXPECT_EQ(dc_flash_stat_new(nullptr), kStatsBadParam);
    EXPECT_EQ(dc_flash_stat_new(&set), kStatsBadParam);  // no init

    set.init = my_init;
    g_calls.init_rc = 0x99;
    // Even with a nonzero init result the set is kept, because the next call reports it as already
    // registered.
    EXPECT_EQ(dc_flash_stat_new(&set), 0x99u);  // init's result; the set stays
    EXPECT_EQ(g_calls.init_arg, &set);
    EXPECT_EQ(dc_flash_stat_new(&set), kRegistered);
    // Install is refused too once any set is registered.
    EXPECT_EQ(dc_flash_stat_install(), kRegistered);

    EXPECT_EQ(dc_flash_stat_delete(), 0x11u);
    EXPECT_EQ(dc_flash_stat_show(), 0x12u);
    EXPECT_EQ(dc_flash_stat_get(&info), 0x13u);
    EXPECT_EQ(dc_flash_id_get(&id), 0x14u);
    // Uninstall reaches the same destroy member as delete, so it also returns 0x11.
    EXPECT_EQ(dc_flash_stat_uninstall(), 0x11u);
    // Null arguments never reach the set.
    EXPECT_EQ(dc_flash_stat_get(nullptr), kNone);
    EXPECT_EQ(dc_flash_id_get(nullptr), kNone);
    // The counts stay at one because only the non-null calls above reached the set.
    EXPECT_EQ(g_calls.get, 1);
    EXPECT_EQ(g_calls.id_get, 1);
}

class BuiltinStats : public testing::Test {
protected:
    // Clears the simulated board so that nodes added by one test are gone in the next.
    void TearDown() override { Board::instance().clear(); }
};

TEST_F(BuiltinStats, CountersAndIdFromTheInfoNode)
{
    FlashInfoDevice &node = add_flash_info();
    // Word w holds 0x100 + w, for example word 5 holds 0x105, so a shifted or swapped word is
    // caught.
    for (unsigned w = 0; w < 18; ++w)
        node.set_counter(w, 0x100 + w);
    // The bytes 0x7E, 0x22 read back as 0x227E, so the first byte is the low one.
    const uint8_t id_bytes[2] = {0x7E, 0x22};
    node.set_id(id_bytes);

    ASSERT_EQ(dc_flash_stat_install(), 0u);
    const int fd = g_flashstat_fd;
    EXPECT_GE(fd, 0);
    EXPECT_EQ(dc_flash_stat_install(), kRegistered);  // keeps the first descriptor
    EXPECT_EQ(g_flashstat_fd, fd);

    dc_flash_stat_info info;
    // Filling with 0xAA exposes any field that get leaves untouched; driver[0] must come back as
    // zero.
    std::memset(&info, 0xAA, sizeof info);
    ASSERT_EQ(dc_flash_stat_get(&info), 0u);
    for (unsigned w = 0; w < 18; ++w)
        EXPECT_EQ(info.counter[w], 0x100 + w);
    EXPECT_EQ(info.driver[0], 0);  // cleared, then filled by the driver
    uint16_t id = 0;
    ASSERT_EQ(dc_flash_id_get(&id), 0u);
    EXPECT_EQ(id, 0x227E);

    CaptureStdout();
    EXPECT_EQ(dc_flash_stat_show(), 0u);
    std::istringstream out(GetCapturedStdout());
    std::vector<std::string> lines;
    for (std::string line; std::getline(out, line);)
        lines.push_back(line);
    // Labels are in counter-word order; the null at word 13 marks the word that show skips.
    const char *labels[] = {"read_ok_times", "read_ok_bytes", "read_err_times", "read_err_bytes",
                            "write_ok_times", "write_ok_bytes", "buffer_write_err_times",
                            "buffer_write_err_bytes", "buffer_write_overtime_times",
                            "buffer_write_checkerr_times", "word_write_err_times", "word_write_err_bytes",
                            "word_write_overtime_times", nullptr, "erase_ok_times", "erase_err_times",
                            "erase_overtime_times", "erase_checkerr_times"};
    std::vector<std::string> want;
    for (unsigned w = 0; w < 18; ++w) {
        if (labels[w] == nullptr)
            continue;  // word 13 is not shown
        char line[64];
        // For example, word 0 gives "read_ok_times:0x100".
        std::snprintf(line, sizeof line, "%s:0x%x", labels[w], 0x100 + w);
        want.push_back(line);
    }
    EXPECT_THAT(lines, ElementsAreArray(want));

    // Delete closes the node but the set stays registered.
    EXPECT_EQ(dc_flash_stat_uninstall(), 0u);
    EXPECT_EQ(g_flashstat_fd, -1);
    // Delete returns zero again even though the node is already closed.
    EXPECT_EQ(dc_flash_stat_delete(), 0u);
    CaptureStdout();
    // With the descriptor closed, these calls return the none code, and "param error!" is printed.
    EXPECT_EQ(dc_flash_stat_get(&info), kNone);
    EXPECT_EQ(dc_flash_stat_show(), kNone);
    EXPECT_EQ(dc_flash_id_get(&id), kNone);
    EXPECT_EQ(dc_flash_stat_install(), kRegistered);
    const std::string text = GetCapturedStdout();
    EXPECT_THAT(text, HasSubstr("param error!\n"));
    EXPECT_EQ(g_flashstat_fd, -1);
}

TEST_F(BuiltinStats, SpiFlashInfoNodeWhenThereIsNoCfiNode)
{
    FlashInfoDevice &node = add_flash_info("/dev/spi_flash_info0");
    // Word 14 is the erase-ok counter; the SPI node is read with the same layout.
    node.set_counter(14, 42);
    ASSERT_EQ(dc_flash_stat_install(), 0u);
    dc_flash_stat_info info{};
    ASSERT_EQ(dc_flash_stat_get(&info), 0u);
    EXPECT_EQ(info.counter[DC_FLASH_STAT_ERASE_OK_TIMES], 42u);
}

TEST_F(BuiltinStats, NeitherNode)
{
    CaptureStdout();
    // Install fails to open either node, yet the set remains registered, as the second install
    // shows.
    EXPECT_EQ(dc_flash_stat_install(), kStatsOpen);
    dc_flash_stat_info info{};
    EXPECT_EQ(dc_flash_stat_get(&info), kNone);
    EXPECT_EQ(dc_flash_stat_install(), kRegistered);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("open /dev/cfi_info0 and /dev/spi_flash_info0 unsuccess!\n"));
    EXPECT_THAT(out, HasSubstr("param error!\n"));
}

TEST_F(BuiltinStats, FailingRequests)
{
    FlashInfoDevice &node = add_flash_info();
    ASSERT_EQ(dc_flash_stat_install(), 0u);
    // Every ioctl on the node now fails with EIO; the messages print the -1 result as 0xffffffff.
    node.faults.ioctl_errno = EIO;
    dc_flash_stat_info info{};
    uint16_t id = 0;
    CaptureStdout();
    EXPECT_EQ(dc_flash_stat_get(&info), kRequest);
    EXPECT_EQ(dc_flash_stat_show(), kRequest);
    EXPECT_EQ(dc_flash_id_get(&id), kRequest);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("flash stat ioctl(cfi info) error![0xffffffff]\n"));
    EXPECT_THAT(out, HasSubstr("ioctl error![0xffffffff]\n"));
    EXPECT_THAT(out, HasSubstr("flash stat ioctl(cfi id) error![0xffffffff]\n"));
    // When its request fails, show prints no counters.
    EXPECT_THAT(out, testing::Not(HasSubstr("read_ok_times")));
}

TEST_F(BuiltinStats, SpiFlashControllerId)
{
    uint8_t id[12];
    CaptureStdout();
    EXPECT_EQ(dc_sfc_flash_id_get(nullptr), static_cast<int>(kStatsBadParam));
    // No spi_flash_dev node exists yet, so the open fails.
    EXPECT_EQ(dc_sfc_flash_id_get(id), static_cast<int>(kStatsOpen));
    std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("param id is null\n"));
    EXPECT_THAT(out, HasSubstr("open /dev/spi_flash_dev0 unsuccess or invalid input para!\n"));

    FlashInfoDevice &sfc = add_spi_flash_dev();
    const uint8_t want[12] = {0xC2, 0x20, 0x18, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    sfc.set_id(want);
    // Filling with 0xEE makes the check require all 12 bytes to be written.
    std::memset(id, 0xEE, sizeof id);
    EXPECT_EQ(dc_sfc_flash_id_get(id), 0);
    EXPECT_THAT(id, ElementsAreArray(want));

    // A failing request gives its own result, not a code of the class.
    sfc.faults.ioctl_errno = EIO;
    CaptureStdout();
    // The failed ioctl's own -1 is returned rather than the request code.
    EXPECT_EQ(dc_sfc_flash_id_get(id), -1);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("flash id get ioctl error![0xffffffff]\n"));
}

}  // namespace
