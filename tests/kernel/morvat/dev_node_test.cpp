// /dev/morvat on the simulated board: user-space callers reach the module's
// own command table, and its physical registers are the board's memory.
#include <varda_sim/morvat_node.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace {

using varda::sim::Board;
using varda::sim::MorvatNode;

void put32(uint8_t *rec, size_t off, uint32_t v)
{
    std::memcpy(rec + off, &v, 4);  // the board is little-endian, as the host
}

uint32_t get32(const uint8_t *rec, size_t off)
{
    uint32_t v;
    std::memcpy(&v, rec + off, 4);
    return v;
}

TEST(MorvatDevNode, PhysicalRegistersThroughTheCommandTable)
{
    Board &board = Board::instance();
    MorvatNode &node = board.emplace<MorvatNode>("/dev/morvat");
    const uint32_t reg = 0x0BADF00D;
    ASSERT_TRUE(board.physmem().write(0xF3E01090, &reg, 4));

    const int fd = open("/dev/morvat", O_RDWR);
    ASSERT_GE(fd, 0);
    uint8_t rec[88] = {};
    put32(rec, 4, 4);
    put32(rec, 8, 0xF3E01090);
    EXPECT_EQ(ioctl(fd, 0xF0000004, rec), 0);
    EXPECT_EQ(get32(rec, 20), reg);

    put32(rec, 8, 0xF3E01094);
    put32(rec, 20, 0x12345678);
    EXPECT_EQ(ioctl(fd, 0xF0000005, rec), 0);
    uint32_t stored = 0;
    ASSERT_TRUE(board.physmem().read(0xF3E01094, &stored, 4));
    EXPECT_EQ(stored, 0x12345678u);

    // refused: an address outside the register windows, an unknown command
    put32(rec, 8, 0x10000000);
    errno = 0;
    EXPECT_EQ(ioctl(fd, 0xF0000004, rec), -1);
    EXPECT_EQ(errno, 15);
    errno = 0;
    EXPECT_EQ(ioctl(fd, 0xF0000006, rec), -1);
    EXPECT_EQ(errno, 15);
    close(fd);
    EXPECT_EQ(node.commands, (std::vector<uint32_t>{0xF0000004, 0xF0000005, 0xF0000004, 0xF0000006}));
}

}  // namespace
