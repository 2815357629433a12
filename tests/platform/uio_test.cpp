// UIO lookup by number, by class-entry name and by physical address, and
// mapping through the simulated board's UIO nodes.
#include <varda/uio.h>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <varda_sim/board.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using varda::sim::Board;

constexpr uint64_t kMem = 0x90000000;

struct DevInfo : uio_dev_info {
    DevInfo() { init_uio_dev_info(this); }
    ~DevInfo() { destroy_uio_dev_info(this); }
};

struct MapInfo : uio_map_info {
    MapInfo() { dev_index = 77; init_uio_map_info(this); }
    ~MapInfo() { destroy_uio_map_info(this); }
};

TEST(UioRecords, InitAndDestroy)
{
    DevInfo dev;
    EXPECT_EQ(dev.index, -1);
    EXPECT_EQ(dev.name, nullptr);
    MapInfo map;
    EXPECT_EQ(map.dev_index, 77);  // init leaves the device index alone
    EXPECT_EQ(map.map_index, -1);
    EXPECT_EQ(map.map_name, nullptr);

    CaptureStdout();
    init_uio_dev_info(nullptr);
    destroy_uio_dev_info(nullptr);
    init_uio_map_info(nullptr);
    destroy_uio_map_info(nullptr);
    EXPECT_EQ(GetCapturedStdout(),
              "[init_uio_dev_info error]:info is NULL\n"
              "destroy_uio_dev_info para is NULL\n"
              "init_uio_map_info para is NULL\n"
              "destroy_uio_map_info para is NULL\n");
}

TEST(UioFindDev, ByNumberStopsAtFirstGap)
{
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ(Board::instance().add_uio("dev" + std::to_string(i), {{"m", kMem + 0x10000u * i, 0, 0x1000}},
                                            "v" + std::to_string(i)),
                  i);
    std::filesystem::remove_all("/sys/class/uio/uio4");

    DevInfo info;
    EXPECT_EQ(uio_find_dev(0, "dev3", &info), 3);
    EXPECT_EQ(info.index, 3);
    EXPECT_STREQ(info.name_path, "/sys/class/uio/uio3/name");
    EXPECT_STREQ(info.name, "dev3");
    EXPECT_STREQ(info.version, "v3");

    EXPECT_EQ(uio_find_dev(0, "dev5", nullptr), -1);  // behind the gap
    EXPECT_EQ(uio_find_dev(4, "dev3", nullptr), -1);  // before the start
    EXPECT_EQ(uio_find_dev(-1, "dev3", nullptr), -1);
    EXPECT_EQ(uio_find_dev(0, nullptr, nullptr), -1);
}

TEST(UioFindDev, ByNameGetsMatchListIndex)
{
    Board::instance().add_uio("uioreg", {{"regs", kMem, 0, 0x1000}});
    Board::instance().add_uio("nb_area", {{"m0", kMem + 0x10000, 0, 0x1000}, {"m1", kMem + 0x20000, 0x10, 0x800}},
                              "2.5", true);
    Board::instance().add_uio("nb_other", {{"m0", kMem + 0x30000, 0, 0x1000}}, "1.0", true);

    DevInfo info;
    EXPECT_EQ(uio_find_dev(0, "nb_area", &info), 0);
    EXPECT_EQ(info.index, 0);
    EXPECT_STREQ(info.name_path, "/sys/class/uio/nb_area/name");
    EXPECT_STREQ(info.version, "2.5");
    EXPECT_EQ(uio_find_dev(0, "nb_other", nullptr), 1);
    EXPECT_EQ(uio_find_dev(0, "nb_area", nullptr), 0);  // found again, not added twice
    EXPECT_EQ(g_uio_match_list.count, 2u);
    EXPECT_EQ(uio_find_dev(0, "../uio/nb_area", nullptr), -1);
    EXPECT_EQ(uio_find_dev(0, "nb_missing", nullptr), -1);

    // Maps of a numbered device, then of a match-list device at the same index.
    MapInfo map;
    EXPECT_EQ(uio_find_dev_map(0, 0, "m1", &map), 1);
    EXPECT_EQ(map.dev_index, 0);
    EXPECT_EQ(map.map_index, 1);
    EXPECT_STREQ(map.map_name, "m1");
    EXPECT_EQ(map.addr, kMem + 0x20000);
    EXPECT_EQ(map.offset, 0x10u);
    EXPECT_EQ(map.size, 0x800u);
    EXPECT_STREQ(map.dev_name, "nb_area");

    MapInfo reg;
    EXPECT_EQ(uio_find_dev_map(0, 0, "regs", &reg), 0);
    EXPECT_STREQ(reg.dev_name, "uio0");
    EXPECT_EQ(reg.addr, kMem);
    EXPECT_EQ(reg.size, 0x1000u);

    EXPECT_EQ(uio_find_dev_map(0, 2, "m1", nullptr), -3);  // searching from map 2
    EXPECT_EQ(uio_find_dev_map(1, 0, "nothing", nullptr), -3);
    EXPECT_EQ(uio_find_dev_map(5, 0, "regs", nullptr), -1);
    EXPECT_EQ(uio_find_dev_map(512, 0, "regs", nullptr), -1);
    EXPECT_EQ(uio_find_dev_map(0, -1, "regs", nullptr), -1);
    EXPECT_EQ(uio_find_dev_map(0, 0, nullptr, nullptr), -1);

    int dev = -1;
    int m = -1;
    EXPECT_EQ(uio_get_index("nb_other", "m0", &dev, &m), 0);
    EXPECT_EQ(dev, 1);
    EXPECT_EQ(m, 0);
    CaptureStdout();
    EXPECT_EQ(uio_get_index("nb_other", nullptr, &dev, &m), -1);
    EXPECT_EQ(uio_get_index("ghost", "m0", &dev, &m), -2);
    EXPECT_EQ(uio_get_index("uioreg", "m9", &dev, &m), -3);
    EXPECT_EQ(GetCapturedStdout(),
              "Some parameter is illegal\n"
              "find uio dev(ghost) failed, _uio_index[-1]\n"
              "find map(m9) of uio dev(uioreg) failed, _map_index[-3]\n");
}

TEST(UioMapVaddr, MapsByDeviceAndMapName)
{
    Board::instance().add_uio("reserved_log", {{"head", kMem, 0, 0x1000}, {"log_map", kMem + 0x100000, 0, 0x10000}});
    Board::instance().add_uio("nb_area", {{"m0", kMem + 0x200000, 0, 0x1000}}, "1.0", true);
    auto &mem = Board::instance().physmem();

    struct Case {
        const char *dev;
        const char *map;
        uint64_t phys;
    } cases[] = {{"reserved_log", "log_map", kMem + 0x100000}, {"nb_area", "m0", kMem + 0x200000}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dev);
        void *p = nullptr;
        ASSERT_EQ(uio_get_map_vaddr(c.dev, c.map, 0x1000, 0, &p), 0);
        std::memcpy(p, c.dev, std::strlen(c.dev));
        std::string seen(std::strlen(c.dev), '\0');
        ASSERT_TRUE(mem.read(c.phys, seen.data(), seen.size()));
        EXPECT_EQ(seen, c.dev);
        munmap(p, 0x1000);
    }

    void *p = nullptr;
    EXPECT_EQ(uio_get_map_vaddr("reserved_log", "log_map", 0, 0, &p), -1);
    EXPECT_EQ(uio_get_map_vaddr("reserved_log", "log_map", 0x1000, 0, nullptr), -1);
    EXPECT_EQ(uio_get_map_vaddr("reserved_log", "no_map", 0x1000, 1, &p), -2);
}

TEST(UioPhysAddr, RequestMustLieInsideOneMap)
{
    Board::instance().add_uio("first", {{"regs", 0x70000000, 0, 0x1000}});
    Board::instance().add_uio("second", {{"low", kMem, 0, 0x10000}, {"high", kMem + 0x100000, 0, 0x100000}});
    auto &mem = Board::instance().physmem();

    struct Case {
        uint64_t phys;
        uint32_t len;
        int result;
        uint64_t offset;
    } cases[] = {
        {kMem + 0x110000, 0x1000, 0, 0x10000},    // inside the second map
        {kMem + 0x100000, 0x100000, 0, 0},        // the whole map
        {kMem + 0x1FF000, 0x1000, 0, 0xFF000},    // ends at the map's end
        {kMem + 0x1FF000, 0x2000, -2, 0},         // runs past the end
        {kMem + 0xFFFF, 0x2, -2, 0},              // straddles two maps
        {0x6FFFF000, 0x2000, -2, 0},              // starts below a map
        {UINT64_MAX - 0x10, 0x100, -2, 0},        // wraps around
        {kMem, 0, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.phys << "+" << c.len);
        void *base = nullptr;
        uint64_t offset = ~0ull;
        ASSERT_EQ(uio_get_vaddr_with_phy_addr(c.phys, c.len, 0, &base, &offset), c.result);
        if (c.result != 0)
            continue;
        EXPECT_EQ(offset, c.offset);
        // Both ends of the request reach the right physical bytes.
        char *p = static_cast<char *>(base) + offset;
        p[0] = 'A';
        p[c.len - 1] = 'Z';
        char got[2] = {};
        mem.read(c.phys, &got[0], 1);
        mem.read(c.phys + c.len - 1, &got[1], 1);
        EXPECT_EQ(got[0], 'A');
        EXPECT_EQ(got[1], 'Z');
        munmap(base, offset + c.len);
    }

    void *base = nullptr;
    uint64_t offset = 0;
    CaptureStdout();
    EXPECT_EQ(uio_get_vaddr_with_phy_addr(kMem, 0x10, 0, &base, nullptr), -1);
    EXPECT_EQ(uio_get_vaddr_with_phy_addr(kMem + 0x1FF000, 0x2000, 0, &base, &offset), -2);
    EXPECT_EQ(GetCapturedStdout(), "some par is illeagel.\n"
                                   "mathch uio map failed, len(0x2000), ret:-2.\n");
}

TEST(UioRealPath, ResolvesWithinLimit)
{
    Board::instance().add_uio("any", {{"m", kMem, 0, 0x1000}});
    char *p = get_real_path("/dev/../dev/uio0", 64);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "/dev/uio0");
    std::free(p);

    CaptureStdout();
    EXPECT_EQ(get_real_path(nullptr, 64), nullptr);
    EXPECT_EQ(get_real_path("/dev/uio0", 0), nullptr);
    EXPECT_EQ(get_real_path("/dev/uio0", 8), nullptr);
    EXPECT_EQ(get_real_path("/dev/uio9", 64), nullptr);
    EXPECT_EQ(GetCapturedStdout(),
              "path is null, or len is 0\n"
              "path is null, or len is 0\n"
              "strlen(len)(9) > len (8)\n"
              "path check fail, /dev/uio9\n");
}

}  // namespace
