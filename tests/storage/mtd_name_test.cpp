// MTD access by partition name: the requests handed to /dev/nb_mtd, the
// results and the log lines.
#include <varda/mtd_name.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <varda_sim/mtd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

using namespace varda::sim;
using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

using Bytes = std::vector<uint8_t>;
// Return code expected from each name-based call when its name or write buffer is null; the table
// below also checks that such a call sends nothing to the driver.
constexpr int kNameBadParam = 0x2800001;

// Counts occurrences of `what`, resuming the search one byte after each hit, so overlapping hits
// count: "aa" in "aaa" gives 2. The tests use it to require a log line exactly once.
std::size_t mtd_count_of(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Each test starts with one fresh partition "kernel0" of 0x2000 bytes in two 0x1000-byte erase
// blocks. TearDown also removes the /dev/nb_mtd node, which the last test needs to be absent.
class MtdName : public testing::Test {
protected:
    void SetUp() override
    {
        MtdConfig c;
        c.index = 0;
        c.name = "kernel0";
        c.size = 0x2000;
        c.erase_size = 0x1000;
        c.fresh = true;
        part_ = &add_mtd(c);
        ASSERT_TRUE(part_->ok());
    }
    void TearDown() override
    {
        clear_mtd();
        Board::instance().remove(DC_MTD_NB_NODE);
    }
    MtdDevice *part_ = nullptr;
};

TEST_F(MtdName, WriteReadAndEraseThroughTheDriver)
{
    NbMtdDevice &nb = add_nb_mtd();
    // Filling with 0x5A lets the checks below tell written bytes from untouched ones, and see the
    // erase turn only the second block to 0xFF.
    part_->set_raw(0, Bytes(0x2000, 0x5A));
    Bytes data(64);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i);

    CaptureStdout();
    EXPECT_EQ(dc_mtd_write_buf("kernel0", 0x100, data.data(), 64), 0);
    Bytes back(64);
    EXPECT_EQ(dc_mtd_read_buf("kernel0", 0x100, back.data(), 64), 0);
    // Offset 0x1000 with length 0x1000 is exactly the second block, so the data written at
    // 0x100..0x13F in the first block must survive.
    EXPECT_EQ(dc_mtd_erase("kernel0", 0x1000, 0x1000), 0);
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Write kernel0 success\n"));
    EXPECT_THAT(out, HasSubstr("Read kernel0 success\n"));
    EXPECT_THAT(out, HasSubstr("Erase kernel0 success\n"));

    EXPECT_EQ(back, data);
    EXPECT_EQ(part_->raw(0x100, 64), data);
    EXPECT_EQ(part_->raw(0xFF, 1), Bytes{0x5A});  // the rest of the block kept
    EXPECT_EQ(part_->raw(0x1000, 0x1000), Bytes(0x1000, 0xFF));

    // Requests are recorded in call order: write, read, erase. name_len 8 is the seven characters
    // of "kernel0" plus its terminating NUL.
    const auto reqs = nb.requests();
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].kind, NbMtdRequest::Kind::Write);
    EXPECT_EQ(reqs[0].name, "kernel0");
    EXPECT_EQ(reqs[0].name_len, 8u);
    EXPECT_EQ(reqs[0].offset, 0x100u);
    EXPECT_EQ(reqs[0].len, 64u);
    // A plain write carries flag 1, the same record the update call produces in the next test.
    EXPECT_EQ(reqs[0].flag, 1u);
    EXPECT_EQ(reqs[2].kind, NbMtdRequest::Kind::Erase);
    EXPECT_EQ(reqs[2].len, 0x1000u);
}

TEST_F(MtdName, UpdateSendsTheWriteRecordWithFlagOne)
{
    NbMtdDevice &nb = add_nb_mtd();
    const Bytes data(64, 0x33);
    CaptureStdout();
    // Update, write_ext with flag 1 and plain write must all give identical write records. Flag 7
    // shows the extended call hands its flag on unchanged.
    EXPECT_EQ(dc_mtd_update_buf("kernel0", 0x100, data.data(), 64), 0);
    EXPECT_EQ(dc_mtd_write_buf_ext("kernel0", 0x100, data.data(), 64, 1), 0);
    EXPECT_EQ(dc_mtd_write_buf_ext("kernel0", 0x200, data.data(), 64, 7), 0);
    GetCapturedStdout();
    const auto reqs = nb.requests();
    ASSERT_EQ(reqs.size(), 3u);
    for (const NbMtdRequest &r : reqs) {
        EXPECT_EQ(r.kind, NbMtdRequest::Kind::Write);
        EXPECT_EQ(r.data, data);
    }
    EXPECT_EQ(reqs[0].offset, reqs[1].offset);
    EXPECT_EQ(reqs[0].flag, 1u);
    EXPECT_EQ(reqs[1].flag, 1u);
    EXPECT_EQ(reqs[2].flag, 7u);  // passed through
}

TEST_F(MtdName, NullArguments)
{
    NbMtdDevice &nb = add_nb_mtd();
    uint8_t buf[4] = {};
    // Each case must return kNameBadParam and log "param is NULL" exactly once.
    struct Case {
        const char *what;
        std::function<int()> call;
    } cases[] = {
        {"erase, null name", [] { return dc_mtd_erase(nullptr, 0, 4); }},
        {"read, null name", [&] { return dc_mtd_read_buf(nullptr, 0, buf, 4); }},
        {"write, null name", [&] { return dc_mtd_write_buf(nullptr, 0, buf, 4); }},
        {"write, null buf", [] { return dc_mtd_write_buf("kernel0", 0, nullptr, 4); }},
        {"write_ext, null buf", [] { return dc_mtd_write_buf_ext("kernel0", 0, nullptr, 4, 1); }},
        {"update, null buf", [] { return dc_mtd_update_buf("kernel0", 0, nullptr, 4); }},
        {"update, null name", [&] { return dc_mtd_update_buf(nullptr, 0, buf, 4); }},
    };
    for (const Case &c : cases) {
        CaptureStdout();
        EXPECT_EQ(c.call(), kNameBadParam) << c.what;
        EXPECT_EQ(mtd_count_of(GetCapturedStdout(), "param is NULL\n"), 1u) << c.what;
    }
    EXPECT_TRUE(nb.requests().empty());

    // A null read buffer is the driver's to refuse.
    CaptureStdout();
    // Cleared so the logged error number can only come from this call's failure.
    errno = 0;
    // A null read buffer passes the library's own checks. The driver rejects it with EFAULT, and
    // its one recorded request has buf_null set.
    EXPECT_EQ(dc_mtd_read_buf("kernel0", 0, nullptr, 4), -1);
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("Read kernel0 failed with " + std::to_string(EFAULT) + "\n"));
    ASSERT_EQ(nb.requests().size(), 1u);
    EXPECT_TRUE(nb.requests()[0].buf_null);
}

TEST_F(MtdName, DriverFailuresPassThrough)
{
    add_nb_mtd();
    uint8_t buf[16] = {};
    CaptureStdout();
    EXPECT_EQ(dc_mtd_write_buf("nosuch", 0, buf, 16), -1);
    // 0x1FF8 + 16 = 0x2008 runs past the 0x2000-byte partition, so the driver answers EINVAL. The
    // unknown name "nosuch" gives ENODEV.
    EXPECT_EQ(dc_mtd_read_buf("kernel0", 0x1FF8, buf, 16), -1);  // past the end
    const std::string out = GetCapturedStdout();
    EXPECT_THAT(out, HasSubstr("Write nosuch failed with " + std::to_string(ENODEV) + "\n"));
    EXPECT_THAT(out, HasSubstr("Read kernel0 failed with " + std::to_string(EINVAL) + "\n"));
}

TEST_F(MtdName, WithoutTheNodeEveryCallGivesMinusTwo)
{
    // No add_nb_mtd here. Opening /dev/nb_mtd fails with ENOENT, and every call must return
    // DC_MTD_NB_OPEN_FAILED after logging that once.
    uint8_t buf[4] = {};
    const std::function<int()> calls[] = {
        [] { return dc_mtd_erase("kernel0", 0, 4); },
        [&] { return dc_mtd_write_buf_ext("kernel0", 0, buf, 4, 1); },
        [&] { return dc_mtd_write_buf("kernel0", 0, buf, 4); },
        [&] { return dc_mtd_update_buf("kernel0", 0, buf, 4); },
        [&] { return dc_mtd_read_buf("kernel0", 0, buf, 4); },
    };
    for (const auto &call : calls) {
        CaptureStdout();
        EXPECT_EQ(call(), DC_MTD_NB_OPEN_FAILED);
        EXPECT_EQ(mtd_count_of(GetCapturedStdout(), "Open /dev/nb_mtd failed, errno=" + std::to_string(ENOENT) + "\n"),
                  1u);
    }
}

}  // namespace
