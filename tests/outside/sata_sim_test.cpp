// The simulated SATA disk: replies shaped as libata gives them, since the
// library and the disk tools judge a command by them.
#include <varda_sim/sata.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <vector>

using namespace varda::sim;

namespace {

struct Reply {
    int rc = 0;
    int err = 0;
    sg_io_hdr_t io{};
    std::array<uint8_t, 32> sense{};
    std::vector<uint8_t> data = std::vector<uint8_t>(512, 0xEE);
};

// One ATA PASS-THROUGH(16) with the given protocol, flags byte and registers.
Reply pass_through(uint8_t protocol, uint8_t flags, std::array<uint8_t, 7> regs, int dir = SG_DXFER_FROM_DEV,
                   char interface_id = 'S')
{
    Reply r;
    std::array<uint8_t, 16> cdb{0x85, static_cast<uint8_t>(protocol << 1), flags, 0, regs[0], 0, regs[1], 0,
                                regs[2], 0, regs[3], 0, regs[4], regs[5], regs[6], 0};
    r.io.interface_id = interface_id;
    r.io.dxfer_direction = dir;
    r.io.cmd_len = 16;
    r.io.mx_sb_len = static_cast<unsigned char>(r.sense.size());
    r.io.dxfer_len = static_cast<unsigned>(r.data.size());
    r.io.dxferp = r.data.data();
    r.io.cmdp = cdb.data();
    r.io.sbp = r.sense.data();
    r.io.timeout = 1000;
    const int fd = ::open("/dev/sdb", O_RDONLY | O_NONBLOCK);
    EXPECT_GE(fd, 0);
    r.rc = ::ioctl(fd, SG_IO, &r.io);
    r.err = errno;
    ::close(fd);
    return r;
}

constexpr std::array<uint8_t, 7> kIdentify = {0, 1, 0, 0, 0, 0, 0xEC};
constexpr std::array<uint8_t, 7> kSmartStatus = {0xDA, 0, 0, 0x4F, 0xC2, 0, 0xB0};

TEST(SataDiskModel, RepliesAsLibata)
{
    SataDisk &disk = Board::instance().emplace<SataDisk>("/dev/sdb");

    // Without check condition: GOOD, no sense, the data moved.
    Reply r = pass_through(4, 0x0E, kIdentify);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.io.status, 0);
    EXPECT_EQ(r.io.driver_status, 0);
    EXPECT_EQ(r.io.sb_len_wr, 0);
    EXPECT_EQ(r.io.resid, 0);
    EXPECT_EQ(r.data[510], 0xA5);

    // With check condition: RECOVERED ERROR 00/1D and the registers.
    r = pass_through(3, 0x20, kSmartStatus, SG_DXFER_NONE);
    EXPECT_EQ(r.io.status, 0x02);
    EXPECT_EQ(r.io.driver_status, 0x08);
    EXPECT_EQ(r.io.host_status, 0);
    EXPECT_EQ(r.io.sb_len_wr, 22);
    EXPECT_EQ((std::array<uint8_t, 4>{r.sense[0], r.sense[1], r.sense[2], r.sense[3]}),
              (std::array<uint8_t, 4>{0x72, 0x01, 0x00, 0x1D}));
    EXPECT_EQ(r.sense[8], 0x09);
    EXPECT_EQ(r.sense[9], 0x0C);
    EXPECT_EQ(r.sense[17], 0x4F);
    EXPECT_EQ(r.sense[19], 0xC2);
    EXPECT_EQ(r.sense[21], 0x50);

    // An aborted command: ABORTED COMMAND with ERR and ABRT, check condition or not.
    for (uint8_t flags : {0x2E, 0x0E}) {
        r = pass_through(4, flags, {0, 1, 0, 0, 0, 0, 0x25});
        EXPECT_EQ(r.io.status, 0x02);
        EXPECT_EQ(r.sense[1], 0x0B);
        EXPECT_EQ(r.sense[11], 0x04);
        EXPECT_EQ(r.sense[21], 0x51);
        EXPECT_EQ(r.io.resid, 512);
    }
    // SMART needs its signature in LBA mid and high.
    r = pass_through(3, 0x20, {0xDA, 0, 0, 0, 0, 0, 0xB0}, SG_DXFER_NONE);
    EXPECT_EQ(r.sense[1], 0x0B);

    // A time-out: host status only.
    disk.faults_on.push_back({SataDisk::Fault::kTimeout, 0xEC, -1, 0, 1});
    r = pass_through(4, 0x2E, kIdentify);
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.io.host_status, 3);
    EXPECT_EQ(r.io.status, 0);
    EXPECT_EQ(r.io.sb_len_wr, 0);

    // Only the v3 request.
    r = pass_through(4, 0x2E, kIdentify, SG_DXFER_FROM_DEV, 'Q');
    EXPECT_EQ(r.rc, -1);
    EXPECT_EQ(r.err, EINVAL);
    EXPECT_EQ(disk.log.size(), 7u);
}

TEST(SataDiskModel, StateFileForWholePrograms)
{
    SataDisk &disk = Board::instance().emplace<SataDisk>("/dev/sdb");
    SataIdentity id;
    id.model = "FROM FILE";
    disk.identify = identify_page(id);
    disk.smart_enabled = false;
    ASSERT_TRUE(disk.save("/tmp/sdb.disk"));
    auto loaded = SataDisk::from_params({{"state", "/tmp/sdb.disk"}});
    ASSERT_NE(loaded, nullptr);
    auto &copy = static_cast<SataDisk &>(*loaded);
    EXPECT_EQ(copy.identify, disk.identify);
    EXPECT_FALSE(copy.smart_enabled);
    std::ofstream("/tmp/bad.disk") << "not a disk";
    EXPECT_EQ(SataDisk::from_params({{"state", "/tmp/bad.disk"}}), nullptr);
    EXPECT_EQ(SataDisk::from_params({{"size", "1"}}), nullptr);
}

}  // namespace
