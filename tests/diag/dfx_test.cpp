// Diagnostic show operations against the board's driver nodes: the Ethernet
// driver's diagnostics request and a raw frame on a veth pair, the CPU dump
// through its node, the NAND erase counts carried over a statistics file,
// the storage statistics file, and the Ethernet statistics patrol record.
#include "child.h"

#include <varda/dfx.h>
#include <varda/diag.h>
#include <varda/print.h>

#include <varda_sim/board.h>
#include <varda_sim/dfx_nodes.h>
#include <varda_sim/netif.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "test_util.h"
#include "veth_fixture.h"

namespace {

using varda::sim::Board;
using varda::test::in_child;
using varda::test::read_file;

void put_file(const std::string &path, const std::string &data)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

TEST(DfxEth, DiagnosticsRequestCarriesNameAndCode)
{
    auto &eth1 = varda::sim::serve_netif("eth1");
    EXPECT_EQ(dc_dfx_eth_show_status("eth", 1), 0);
    EXPECT_EQ(dc_dfx_eth_show_bd("eth", 1), 0);
    EXPECT_EQ(dc_dfx_eth_set_loop("eth", 1, 0x400, 0x3), 0);
    EXPECT_EQ(dc_dfx_serdes0_entry("eth", 1, 0x1234), 0);
    EXPECT_EQ(eth1.dfx_codes, (std::vector<uint16_t>{0x201, 0x301, 0x403, 0x1234}));

    eth1.fail_errno = EIO;
    EXPECT_EQ(dc_dfx_eth_show_status("eth", 1), 0x1b3004b);
    EXPECT_EQ(dc_dfx_eth_show_status(nullptr, 1), 0x1b30001);
    // A name that does not fit the request's field is refused, not cut.
    EXPECT_EQ(dc_dfx_eth_show_status("averyveryverylongname", 1), 0x1b3004b);
    varda::sim::unserve_netif("eth1");
}

TEST(DfxEth, RawFrameArrivesWhole)
{
    varda::test::VethPair veth("eth2", "eth2peer");
    ASSERT_TRUE(veth.ok());
    varda::test::FramePeer peer(veth.peer(), varda::test::FramePeer::Mode::kDrop, 0xDDDE);
    varda::test::Frame frame(100);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = static_cast<uint8_t>(i * 7);
    std::memset(frame.data(), 0xFF, 6);
    frame[12] = 0xDD;
    frame[13] = 0xDE;
    ASSERT_EQ(dc_dfx_eth_send_packet("eth", 2, frame.data(), static_cast<uint32_t>(frame.size())), 0);
    ASSERT_TRUE(peer.wait_frames(1));
    EXPECT_EQ(peer.frames()[0], frame);

    EXPECT_EQ(dc_dfx_eth_send_packet("eth", 2, nullptr, 10), 0x1b30001);
    EXPECT_EQ(dc_dfx_eth_send_packet("eth", 2, frame.data(), 0), 0x1b30001);
    EXPECT_NE(dc_dfx_eth_send_packet("eth", 9, frame.data(), 60), 0);  // no such interface
}

TEST(DfxCpu, ValuesGoToTheDriverAndItsTextToTheOutput)
{
    auto &node = Board::instance().emplace<varda::sim::CpuDfxNode>("/dev/ng_cpu_dfx0");
    node.text = "core0 ok\ncore1 ok\n";
    char *out = nullptr;
    size_t out_len = 0;
    FILE *mem = open_memstream(&out, &out_len);
    ASSERT_NE(mem, nullptr);
    // As inside a management sub-command: the text lands in its result.
    g_mml_outbuff_fd = mem;

    for (const char *bad : {":1,2,3,4", "1,2,3,4,5", ":1,2,3,4,5,6", ":1,2,x,4,5", "", ":1,2,3,4,5 "})
        EXPECT_EQ(dc_mml_cpudfx_get_info(bad), 0x1b30001) << bad;
    EXPECT_EQ(dc_mml_cpudfx_get_info(nullptr), 0x1b30001);
    EXPECT_TRUE(node.values.empty());

    ASSERT_EQ(dc_mml_cpudfx_get_info(":1,22,333,4444,55555"), 0);
    ASSERT_EQ(node.values.size(), 1u);
    EXPECT_EQ(node.values[0], (std::array<uint32_t, 5>{1, 22, 333, 4444, 55555}));
    EXPECT_EQ(node.lengths[0], DC_CPUDFX_BUF_SIZE);

    // A text as long as the buffer: what is shown stops before its last byte.
    node.text = std::string(DC_CPUDFX_BUF_SIZE + 10, 'z');
    ASSERT_EQ(dc_mml_cpudfx_get_info(":0,0,0,0,0"), 0);

    node.faults.ioctl_errno = EIO;
    EXPECT_NE(dc_mml_cpudfx_get_info(":0,0,0,0,0"), 0);
    g_mml_outbuff_fd = nullptr;
    std::fclose(mem);
    const std::string shown(out, out_len);
    std::free(out);
    EXPECT_EQ(shown, "core0 ok\ncore1 ok\n" + std::string(DC_CPUDFX_BUF_SIZE - 1, 'z'));

    Board::instance().remove("/dev/ng_cpu_dfx0");
    EXPECT_EQ(dc_mml_cpudfx_get_info(":0,0,0,0,0"), 0x1b30007);
}

// One NAND statistics update as a process of its own makes it, with the
// chip's erase counts.
void update_nand_statistics(const std::string &file, uint32_t erases, uint32_t errors)
{
    in_child([&] {
        auto &node = Board::instance().emplace<varda::sim::NandDfxNode>("/dev/vexo_nand0");
        node.set_erase_counts(erases, errors);
        ASSERT_EQ(dc_set_filename(file.c_str()), 0);
        ASSERT_EQ(dc_set_nand_flash_new_stainfo(), 0);
    });
}

TEST(DfxNand, EraseCountsCarryOverTheStatisticsFile)
{
    const std::string file = "/tmp/nandstat";
    // The last occurrence of a key wins.
    put_file(file, "eraseTimes5 eraseErrTimes2 eraseTimes7");
    in_child([&] {
        EXPECT_EQ(dc_dfx_nand_show_status(""), 0x2b0000f);  // no node yet: tried again later
        auto &node = Board::instance().emplace<varda::sim::NandDfxNode>("/dev/vexo_nand0");
        node.set_erase_counts(10, 1);
        node.ids[1] = {0xEC, 0xD3, 0x51, 0x95, 0x58};
        node.pin_err = 3;
        ASSERT_EQ(dc_set_filename(file.c_str()), 0);

        char *out = nullptr;
        size_t out_len = 0;
        FILE *mem = open_memstream(&out, &out_len);
        dc_mml_scmd_printf_set(mem);
        EXPECT_EQ(dc_dfx_nand_show_status("x"), 0x2b00001);
        EXPECT_EQ(dc_dfx_nand_show_status(""), 0);
        std::fclose(mem);
        dc_mml_scmd_printf_set(nullptr);
        EXPECT_EQ(std::string(out, out_len), "eraseTimes is 0x11\neraseErrTimes is 0x3\n");
        std::free(out);
        EXPECT_EQ(node.shows, 1u);

        std::array<uint8_t, 8> id{};
        EXPECT_EQ(dc_dfx_nand_get_chip_id(1, id.data()), 0);
        EXPECT_EQ(id, (std::array<uint8_t, 8>{0xEC, 0xD3, 0x51, 0x95, 0x58, 0, 0, 0}));
        EXPECT_NE(dc_dfx_nand_get_chip_id(2, id.data()), 0);
        dc_nand_dfx_info info{};
        EXPECT_EQ(dc_dfx_nand_get_info(&info), 0);
        EXPECT_EQ(info.eraseTimes, 10u);
        uint8_t pin = 0;
        EXPECT_EQ(dc_dfx_nand_get_pin_err_info(&pin), 0);
        EXPECT_EQ(pin, 3);

        ASSERT_EQ(dc_set_nand_flash_new_stainfo(), 0);
    });
    const std::string saved = read_file("/tmp/nandstat");
    ASSERT_EQ(saved.size(), DC_NAND_STAT_BLOCK);
    EXPECT_EQ(std::string(saved.c_str()), "eraseTimes17 eraseErrTimes3");

    // The next run starts from the saved counts.
    update_nand_statistics(file, 1, 0);
    EXPECT_EQ(std::string(read_file(file).c_str()), "eraseTimes18 eraseErrTimes3");

    EXPECT_EQ(dc_set_filename(nullptr), 0x1b10001);
    EXPECT_EQ(dc_set_filename(std::string(4096, 'p').c_str()), 0x1b10001);
    EXPECT_EQ(dc_set_filename(std::string(4095, 'p').c_str()), 0);
}

TEST(DfxStorage, StatisticsFileBlocks)
{
    const std::string file = "/tmp/storstat";
    uint32_t v = 99;
    in_child([&] {
        EXPECT_EQ(dc_get_flash_last_stainfo("k", &v), 3);  // no file yet
        EXPECT_EQ(v, 0u);
    });
    ASSERT_EQ(dc_create_storage_file(file.c_str()), 0);
    EXPECT_EQ(dc_create_storage_file(nullptr), 1);
    EXPECT_EQ(dc_get_flash_last_stainfo("k", nullptr), 1);

    // One byte short of a block.
    put_file(file, std::string(DC_STORAGE_STAT_BLOCK - 1, ' '));
    v = 99;
    EXPECT_EQ(dc_get_flash_last_stainfo("wear", &v), 8);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(dc_set_flash_new_stainfo("wear", 3), 8);

    std::string block(DC_STORAGE_STAT_BLOCK, ' ');
    block.replace(0, 14, "wear1 cuts2   ");
    block.replace(100, 5, "wear4");
    put_file(file, block);
    EXPECT_EQ(dc_get_flash_last_stainfo("wear", &v), 0);
    EXPECT_EQ(v, 4u);
    EXPECT_EQ(dc_get_flash_last_stainfo("none", &v), 0);
    EXPECT_EQ(v, 0u);

    // The new value goes after the first occurrence, in a block appended.
    ASSERT_EQ(dc_set_flash_new_stainfo("cuts", 12345), 0);
    std::string text = read_file(file);
    ASSERT_EQ(text.size(), 2 * DC_STORAGE_STAT_BLOCK);
    EXPECT_EQ(text.substr(0, DC_STORAGE_STAT_BLOCK), block);
    EXPECT_EQ(text.substr(DC_STORAGE_STAT_BLOCK, 16), std::string("wear1 cuts12345\0", 16));
    EXPECT_EQ(dc_set_flash_new_stainfo("absent", 1), 0);
    EXPECT_EQ(read_file(file).size(), 2 * DC_STORAGE_STAT_BLOCK);

    // A key that ends the block: nothing is written past it.
    block.assign(DC_STORAGE_STAT_BLOCK - 4, ' ');
    block += "edge";
    put_file(file, block + "tail");
    ASSERT_EQ(dc_set_flash_new_stainfo("edge", 77), 0);
    text = read_file(file);
    ASSERT_EQ(text.size(), 2 * DC_STORAGE_STAT_BLOCK + 4);
    EXPECT_EQ(text.substr(DC_STORAGE_STAT_BLOCK + 4), block);
    // Room for a part of the number only: the block is left as it is.
    block.replace(DC_STORAGE_STAT_BLOCK - 6, 6, "edge  ");
    put_file(file, block);
    ASSERT_EQ(dc_set_flash_new_stainfo("edge", 77), 0);
    text = read_file(file);
    ASSERT_EQ(text.size(), 2 * DC_STORAGE_STAT_BLOCK);
    EXPECT_EQ(text.substr(DC_STORAGE_STAT_BLOCK), block);
}

// A count is a decimal number of at most 32 bits: a negative one or one
// past 32 bits is not a count (it would read as a wrapped or cut value),
// and is refused like any number that cannot be read.
TEST(DfxStorage, NumbersThatAreNoCountsAreRefused)
{
    const std::string file = "/tmp/storstat_numbers";
    ASSERT_EQ(dc_create_storage_file(file.c_str()), 0);
    const struct {
        const char *text;
        int rc;
        uint32_t value;
    } cases[] = {
        {"wear4294967295", 0, 4294967295u},
        {"wear 7", 0, 7},  // blanks before the number, as ever
        {"wear+8", 0, 8},
        {"wear-1", 1, 0},
        {"wear4294967296", 1, 0},
        {"wear18446744073709551621", 1, 0},
        {"wear3 wear-2", 1, 3},
        {"wear-", 1, 0},
    };
    for (const auto &c : cases) {
        std::string block(DC_STORAGE_STAT_BLOCK, ' ');
        block.replace(0, std::strlen(c.text), c.text);
        put_file(file, block);
        uint32_t v = 99;
        EXPECT_EQ(dc_get_flash_last_stainfo("wear", &v), c.rc) << c.text;
        if (c.rc == 0) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

// The NAND statistics file's counts take the same rule: a negative count
// leaves the stored value as the earlier occurrence gave it.
TEST(DfxNand, NegativeCountInTheStatisticsFileIsNotTaken)
{
    const std::string file = "/tmp/nandstat_negative";
    put_file(file, "eraseTimes5 eraseTimes-3 eraseErrTimes2");
    update_nand_statistics(file, 0, 0);
    EXPECT_EQ(std::string(read_file(file).c_str()), "eraseTimes5 eraseErrTimes2");
}

constexpr uint64_t kPatrolArea = 0x90000000;
constexpr uint32_t kPatrolAreaLen = 0x8000;

TEST(DfxPatrol, EthernetStatisticsNumberPortsBySetBits)
{
    ASSERT_GE(Board::instance().add_uio("patrol_area", {{"area", kPatrolArea, 0, kPatrolAreaLen}}), 0);
    ASSERT_EQ(mkdir("/tmp/pat", 0755), 0);
    varda::test::VethPair eth0("eth0", "eth0peer");
    varda::test::VethPair eth1("eth1", "eth1peer");
    ASSERT_TRUE(eth0.ok() && eth1.ok());
    in_child([] {
        const dc_patrol_param p = {kPatrolArea, kPatrolAreaLen, "/tmp/pat/p", 0x10000, 3, 15, 5};
        ASSERT_EQ(dc_patrol_init(&p), 0);
        EXPECT_EQ(dc_patrol_record_eth_statistics(0x100), 0);
        EXPECT_EQ(dc_patrol_record_eth_statistics(0x30), 0);  // ports 0 and 1 again
        EXPECT_EQ(dc_patrol_record_eth_statistics(0x05), 0);
        std::vector<char> raw(kPatrolAreaLen);
        ASSERT_TRUE(Board::instance().physmem().read(kPatrolArea, raw.data(), raw.size()));
        uint32_t used = 0;
        std::memcpy(&used, raw.data() + 32, 4);
        // Two records, each a 32-byte head and two 12-byte entries.
        ASSERT_EQ(used, 2u * (32 + 24));
        for (int r = 0; r < 2; ++r) {
            const char *rec = raw.data() + 36 + r * 56;
            EXPECT_STREQ(rec, "ETH_STAT");
            uint16_t len = 0;
            std::memcpy(&len, rec + 30, 2);
            EXPECT_EQ(len, 24);
            uint32_t port0 = 9, port1 = 9;
            std::memcpy(&port0, rec + 32, 4);
            std::memcpy(&port1, rec + 44, 4);
            EXPECT_EQ(port0, 0u);
            EXPECT_EQ(port1, 1u);
        }
    });
}

}  // namespace
