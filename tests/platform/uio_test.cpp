// UIO lookup by number, by class-entry name and by physical address, and
// mapping through the simulated board's UIO nodes.
#include <varda/uio.h>

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>
#include <varda_sim/board.h>
#include <varda_sim/uio_support.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;
using varda::sim::Board;
using varda::sim::PcieUioDevice;
using varda::sim::UioMmapDevice;

// Base physical address. Devices and maps in these tests sit at offsets from it.
constexpr uint64_t kMem = 0x90000000;

// Wraps the C record so init runs on construction and destroy on scope exit, which releases
// whatever strings uio_find_dev filled in.
struct DevInfo : uio_dev_info {
    DevInfo() { init_uio_dev_info(this); }
    ~DevInfo() { destroy_uio_dev_info(this); }
};

struct MapInfo : uio_map_info {
    // dev_index is set before init so the test can show that init leaves it alone.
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
    // Each null argument only prints its message; the four messages come out in call order.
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
    // add_uio returns the uioN number, 0 to 5 here. Removing uio4's class entry leaves a gap in
    // the numbering.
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

    // A numbered search walks upward from the start index and stops at the first missing number,
    // so dev5 behind the gap is never reached. A start after the device, a negative start or a
    // null name all give -1.
    EXPECT_EQ(uio_find_dev(0, "dev5", nullptr), -1);  // behind the gap
    EXPECT_EQ(uio_find_dev(4, "dev3", nullptr), -1);  // before the start
    EXPECT_EQ(uio_find_dev(-1, "dev3", nullptr), -1);
    EXPECT_EQ(uio_find_dev(0, nullptr, nullptr), -1);
}

TEST(UioFindDev, ByNameGetsMatchListIndex)
{
    Board::instance().add_uio("uioreg", {{"regs", kMem, 0, 0x1000}});
    // A true fourth argument puts the device under a class entry named after the device rather
    // than uioN, as name_path shows. Such devices are found by name and get their position in
    // g_uio_match_list as index.
    Board::instance().add_uio("nb_area", {{"m0", kMem + 0x10000, 0, 0x1000}, {"m1", kMem + 0x20000, 0x10, 0x800}},
                              "2.5", true);
    Board::instance().add_uio("nb_other", {{"m0", kMem + 0x30000, 0, 0x1000}}, "1.0", true);

    DevInfo info;
    EXPECT_EQ(uio_find_dev(0, "nb_area", &info), 0);
    EXPECT_EQ(info.index, 0);
    EXPECT_STREQ(info.name_path, "/sys/class/uio/nb_area/name");
    EXPECT_STREQ(info.version, "2.5");
    EXPECT_EQ(uio_find_dev(0, "nb_other", nullptr), 1);
    // A repeated lookup returns the same list position. The count stays 2, one entry per distinct
    // device.
    EXPECT_EQ(uio_find_dev(0, "nb_area", nullptr), 0);  // found again, not added twice
    EXPECT_EQ(g_uio_match_list.count, 2u);
    // A name carrying a path step is refused.
    EXPECT_EQ(uio_find_dev(0, "../uio/nb_area", nullptr), -1);
    EXPECT_EQ(uio_find_dev(0, "nb_missing", nullptr), -1);

    // Maps of a numbered device, then of a match-list device at the same index.
    MapInfo map;
    // Index 0 names both the numbered uio0 (uioreg) and match-list entry 0 (nb_area). The lookup
    // finds "m1" in nb_area and "regs" in uio0; dev_name tells which one answered.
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

    // -3 means the device exists but no map from the start index on has the name. -1 means the
    // device index, start or name is unusable, as with device 5, 512, a negative start or a null
    // name.
    EXPECT_EQ(uio_find_dev_map(0, 2, "m1", nullptr), -3);  // searching from map 2
    EXPECT_EQ(uio_find_dev_map(1, 0, "nothing", nullptr), -3);
    EXPECT_EQ(uio_find_dev_map(5, 0, "regs", nullptr), -1);
    EXPECT_EQ(uio_find_dev_map(512, 0, "regs", nullptr), -1);
    EXPECT_EQ(uio_find_dev_map(0, -1, "regs", nullptr), -1);
    EXPECT_EQ(uio_find_dev_map(0, 0, nullptr, nullptr), -1);

    int dev = -1;
    int m = -1;
    // uio_get_index resolves both names to indexes. It returns -1 for a null name, -2 for an
    // unknown device and -3 for an unknown map, printing for each.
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

// A map attribute is a number in C notation filling the text up to
// trailing blanks: a sign or any other text before it refuses the map, so
// that a minus hidden behind a line break cannot wrap round to a huge
// address.
TEST(UioFindDevMap, NumbersOfTheirShapeOnly)
{
    ASSERT_EQ(Board::instance().add_uio("numbers", {{"m", kMem, 0, 0x1000}}), 0);
    const std::string addr = "/sys/class/uio/uio0/maps/map0/addr";
    // Surrounding spaces, tabs and a trailing newline are accepted, and "010" reads as octal 8. A
    // leading newline, carriage return or vertical tab is refused, as are "0x" with no digits,
    // 2^64 (out of range) and empty text; a refused map keeps map_index -1.
    struct Case {
        const char *text;
        bool taken;
        uint64_t value;
    } cases[] = {
        {"0x90000000\n", true, 0x90000000},
        {"  0x10 \t\n", true, 0x10},
        {"010", true, 8},
        {"\n-1\n", false, 0},
        {"\r-1", false, 0},
        {"\v5", false, 0},
        {"-1", false, 0},
        {"0x", false, 0},
        {"18446744073709551616", false, 0},
        {"", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The addr attribute is rewritten before each lookup, truncating the previous case's text.
        std::ofstream(addr, std::ios::trunc) << c.text;
        MapInfo map;
        const int r = uio_find_dev_map(0, 0, "m", &map);
        if (c.taken) {
            EXPECT_EQ(r, 0);
            EXPECT_EQ(map.addr, c.value);
        } else {
            EXPECT_NE(r, 0);
            EXPECT_EQ(map.map_index, -1);
        }
    }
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
        // The same call maps a map of a numbered device and of a by-name device. A write through
        // the returned pointer must land at that map's physical address.
        ASSERT_EQ(uio_get_map_vaddr(c.dev, c.map, 0x1000, 0, &p), 0);
        std::memcpy(p, c.dev, std::strlen(c.dev));
        std::string seen(std::strlen(c.dev), '\0');
        ASSERT_TRUE(mem.read(c.phys, seen.data(), seen.size()));
        EXPECT_EQ(seen, c.dev);
        munmap(p, 0x1000);
    }

    void *p = nullptr;
    // A zero size or a null result pointer gives -1; an unknown map name gives -2.
    EXPECT_EQ(uio_get_map_vaddr("reserved_log", "log_map", 0, 0, &p), -1);
    EXPECT_EQ(uio_get_map_vaddr("reserved_log", "log_map", 0x1000, 0, nullptr), -1);
    EXPECT_EQ(uio_get_map_vaddr("reserved_log", "no_map", 0x1000, 1, &p), -2);
}

TEST(UioPhysAddr, RequestMustLieInsideOneMap)
{
    Board::instance().add_uio("first", {{"regs", 0x70000000, 0, 0x1000}});
    // The second device's maps are kMem..kMem+0x10000 and kMem+0x100000..kMem+0x200000.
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
        // The offset is the request's distance from the mapping base. For example, kMem+0x110000
        // lies 0x10000 into the high map. Requests that leave a map, start in a gap or wrap past
        // UINT64_MAX give -2, and a zero length gives -1.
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
        // Releases from the base through the end of the request.
        munmap(base, offset + c.len);
    }

    void *base = nullptr;
    uint64_t offset = 0;
    CaptureStdout();
    // A null offset pointer is refused with a message. A failed match prints the requested length
    // and -2.
    EXPECT_EQ(uio_get_vaddr_with_phy_addr(kMem, 0x10, 0, &base, nullptr), -1);
    EXPECT_EQ(uio_get_vaddr_with_phy_addr(kMem + 0x1FF000, 0x2000, 0, &base, &offset), -2);
    EXPECT_EQ(GetCapturedStdout(), "some par is illeagel.\n"
                                   "mathch uio map failed, len(0x2000), ret:-2.\n");
}

TEST(UioRealPath, ResolvesWithinLimit)
{
    Board::instance().add_uio("any", {{"m", kMem, 0, 0x1000}});
    // The result is heap memory the caller frees. ".." parts are resolved, so the path comes back
    // as /dev/uio0.
    char *p = get_real_path("/dev/../dev/uio0", 64);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "/dev/uio0");
    std::free(p);

    CaptureStdout();
    EXPECT_EQ(get_real_path(nullptr, 64), nullptr);
    // A length of 0, or a length below the path's 9 characters, is refused before resolving; a
    // path that does not exist fails the check.
    EXPECT_EQ(get_real_path("/dev/uio0", 0), nullptr);
    EXPECT_EQ(get_real_path("/dev/uio0", 8), nullptr);
    EXPECT_EQ(get_real_path("/dev/uio9", 64), nullptr);
    EXPECT_EQ(GetCapturedStdout(),
              "path is null, or len is 0\n"
              "path is null, or len is 0\n"
              "strlen(len)(9) > len (8)\n"
              "path check fail, /dev/uio9\n");
}


// True when [p, p + len) is mapped in this process.
bool mapped(const void *p, size_t len)
{
    // msync needs a page-aligned start, so the address is rounded down and the length runs from
    // there to p + len. It fails when any page in the span is unmapped, and MS_ASYNC keeps it from
    // waiting on writeback.
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    auto start = reinterpret_cast<uintptr_t>(p) & ~(page - 1);
    return msync(reinterpret_cast<void *>(start), reinterpret_cast<uintptr_t>(p) + len - start, MS_ASYNC) == 0;
}

TEST(UioMmap, OffsetIsAddedAndOffsetPlusSizeMapped)
{
    // The regs map starts 0x100 into its page.
    Board::instance().add_uio("offdev", {{"head", kMem, 0, 0x1000}, {"regs", kMem + 0x10000, 0x100, 0x1000}});
    MapInfo map;
    ASSERT_EQ(uio_find_dev_map(0, 0, "regs", &map), 1);
    void *p = nullptr;
    // The pointer returned is the mapping start plus the map's offset, and offset + size bytes are
    // mapped.
    ASSERT_EQ(uio_mmap(&map, &p), 0);
    char *bytes = static_cast<char *>(p);
    // The memory starts 0x100 into the map's first page and runs for size bytes.
    bytes[0] = 'A';
    EXPECT_TRUE(mapped(bytes, 0x1000));
    bytes[0xFFF] = 'Z';
    char got[2] = {};
    auto &mem = Board::instance().physmem();
    mem.read(kMem + 0x10100, &got[0], 1);
    mem.read(kMem + 0x10100 + 0xFFF, &got[1], 1);
    EXPECT_EQ(got[0], 'A');
    EXPECT_EQ(got[1], 'Z');
    // The whole mapping is 0x100 + 0x1000 = 0x1100 bytes from the page start.
    EXPECT_EQ(munmap(bytes - 0x100, 0x1100), 0);

    EXPECT_EQ(uio_mmap(nullptr, &p), -1);
    EXPECT_EQ(uio_mmap(&map, nullptr), -1);
}

TEST(UioMmap, DeviceFoundByNameMapsItsOwnNode)
{
    // The by-name device's record carries index 0, and uio0 has a map 1 too
    // (under another name).
    Board::instance().add_uio("numbered", {{"a", kMem, 0, 0x1000}, {"x", kMem + 0x10000, 0, 0x1000}});
    Board::instance().add_uio("nb_named", {{"a", kMem + 0x20000, 0, 0x1000}, {"b", kMem + 0x30000, 0, 0x1000}},
                              "1.0", true);
    uint32_t size = 0;
    // The size pointer receives the map size and may be null, as the second call shows.
    void *p = uio_mmap_by_devname("nb_named", "b", &size);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(size, 0x1000u);
    std::memcpy(p, "named", 5);
    char got[8] = {};
    Board::instance().physmem().read(kMem + 0x30000, got, 5);
    EXPECT_STREQ(got, "named");
    munmap(p, 0x1000);

    p = uio_mmap_by_devname("numbered", "x", nullptr);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "number", 6);
    Board::instance().physmem().read(kMem + 0x10000, got, 6);
    EXPECT_STREQ(got, "number");
    munmap(p, 0x1000);
}

TEST(UioMmap, FailuresAndTheirMessages)
{
    Board::instance().add_uio("dev0", {{"m", kMem, 0, 0x1000}});
    Board::instance().add_uio("gone", {{"m", kMem + 0x10000, 0, 0x1000}});
    // uio1 keeps its class entry but loses its /dev node, so the lookup succeeds and only the
    // mapping fails.
    Board::instance().remove("/dev/uio1");

    CaptureStdout();
    // Each failure prints its step: null name, unknown device, unknown map, then the mapping.
    EXPECT_EQ(uio_mmap_by_devname(nullptr, "m", nullptr), nullptr);
    EXPECT_EQ(uio_mmap_by_devname("ghost", "m", nullptr), nullptr);
    EXPECT_EQ(uio_mmap_by_devname("dev0", "x", nullptr), nullptr);
    EXPECT_EQ(uio_mmap_by_devname("gone", "m", nullptr), nullptr);
    EXPECT_EQ(GetCapturedStdout(), "[uio lib] param is NULL\n"
                                   "[uio lib] uio_find_dev ghost failed, -1\n"
                                   "[uio lib] uio_find_dev_map x fail\n"
                                   "[uio lib] uio_mmap m fail: -1\n");

    // More than the map holds: both nodes refuse the mapping.
    MapInfo map;
    ASSERT_EQ(uio_find_dev_map(0, 0, "m", &map), 0);
    // Asking for more than the map holds makes uio_mmap return -3.
    map.size = 0x100000;
    void *p = nullptr;
    EXPECT_EQ(uio_mmap(&map, &p), -3);
}

TEST(UioOpen, ByNumberAndByName)
{
    Board::instance().add_uio("dev0", {{"m", kMem, 0, 0x1000}});
    Board::instance().add_uio("nb_named", {{"m", kMem + 0x10000, 0, 0x1000}}, "1.0", true);
    int fd = uio_open_dev(0);
    EXPECT_GE(fd, 0);
    close(fd);
    // There is no uio1 here.
    EXPECT_EQ(uio_open_dev(1), -1);
    // The second argument may be 255 but not 256; that call returns -10 without printing.
    fd = uio_open_dev_with_name("nb_named", 255);
    EXPECT_GE(fd, 0);
    close(fd);

    CaptureStdout();
    EXPECT_EQ(uio_open_dev_with_name("nb_named", 256), -10);
    EXPECT_EQ(uio_open_dev_with_name(nullptr, 0), -1);
    EXPECT_EQ(uio_open_dev_with_name("nb_none", 0), -1);
    // A 300-character name cannot be formatted into the /dev path, and that failure is printed
    // with the name.
    EXPECT_LT(uio_open_dev_with_name(std::string(300, 'n').c_str(), 0), 0);
    EXPECT_EQ(GetCapturedStdout(), "param is NULL\n"
                                   "path error - /dev/nb_none\n"
                                   "sprintf_s failed, dev_name: " + std::string(300, 'n') + "\n");
}

TEST(UioSupport, DriverIsAskedOnceAfterAnAnswer)
{
    auto &drv = Board::instance().emplace<UioMmapDevice>("/dev/uio_mmap");
    // Once the driver answers, the result is kept: a second call neither opens the node nor sends
    // another request.
    EXPECT_EQ(is_uio_support(), 1);
    EXPECT_EQ(is_uio_support(), 1);
    EXPECT_EQ(drv.open_count, 1u);
    EXPECT_EQ(drv.requests, std::vector<int32_t>{2});  // the int goes in preset to 2
    EXPECT_EQ(drv.open_flags, std::vector<int>{O_RDWR | O_NOFOLLOW});
}

TEST(UioSupport, NoAnswerIsAskedAgain)
{
    // With no node, or when the ioctl fails, the call returns 0 and the next call asks again. An
    // answer other than 1 is kept as "not supported", so a later change to 1 is never seen; the
    // log holds only the failed ioctl and that answer.
    EXPECT_EQ(is_uio_support(), 0);  // no driver node
    auto &drv = Board::instance().emplace<UioMmapDevice>("/dev/uio_mmap");
    drv.faults.ioctl_errno = EIO;
    CaptureStdout();
    EXPECT_EQ(is_uio_support(), 0);
    EXPECT_EQ(GetCapturedStdout(), "ioctl UIO_GET_SUPPORT_FLAG_CMD ret:-1\n");
    drv.faults.ioctl_errno = 0;
    drv.support_flag = 5;  // anything but 1 means not supported
    EXPECT_EQ(is_uio_support(), 0);
    drv.support_flag = 1;
    EXPECT_EQ(is_uio_support(), 0);  // answered: not asked again
    EXPECT_EQ(drv.ioctl_log.size(), 2u);
}

TEST(UioUnregister, SendsBothNamesInTheRecord)
{
    Board::instance().emplace<UioMmapDevice>("/dev/uio_mmap");
    auto &pcie = Board::instance().emplace<PcieUioDevice>("/dev/pcie0");
    // A 63-character name fits with its terminating NUL at raw[63].
    const std::string longest(63, 'u');
    EXPECT_EQ(uio_unregister_dev(longest.c_str(), "map"), 0);
    ASSERT_EQ(pcie.requests.size(), 1u);
    EXPECT_EQ(pcie.requests[0].uio_name(), longest);
    EXPECT_EQ(pcie.requests[0].map_name(), "map");
    EXPECT_EQ(pcie.requests[0].raw[63], 0);
    EXPECT_EQ(pcie.open_flags, std::vector<int>{O_RDWR | O_NOFOLLOW});

    CaptureStdout();
    const std::string too_long(64, 'u');
    // A 64-character name in either field is refused with -3 before any request reaches the
    // driver.
    EXPECT_EQ(uio_unregister_dev(too_long.c_str(), "map"), -3);
    EXPECT_EQ(uio_unregister_dev("uio", too_long.c_str()), -3);
    EXPECT_EQ(pcie.ioctl_log.size(), 1u);  // no request for either
    pcie.result = 9;
    // A nonzero driver result gives -4. A null name gives -1 with the support message, and a
    // missing /dev/pcie0 gives -2 with errno 2.
    EXPECT_EQ(uio_unregister_dev("uio", "map"), -4);
    EXPECT_EQ(uio_unregister_dev(nullptr, "map"), -1);
    Board::instance().remove("/dev/pcie0");
    EXPECT_EQ(uio_unregister_dev("uio", "map"), -2);
    EXPECT_EQ(GetCapturedStdout(), "memcpy_s uio_name or map_name err, err:162\n"
                                   "memcpy_s uio_name or map_name err, err:162\n"
                                   "ioctl PCIE_CMD_UIO_REGISTER fails, ret:9\n"
                                   "not support uio, or input par is illegal, support flag(1).\n"
                                   "open /dev/pcie0 fails, errno:2\n");
}

TEST(UioUnregister, RefusedWhenNotSupported)
{
    auto &drv = Board::instance().emplace<UioMmapDevice>("/dev/uio_mmap");
    // Support is checked first, so with flag 0 the pcie node is never opened.
    drv.support_flag = 0;
    auto &pcie = Board::instance().emplace<PcieUioDevice>("/dev/pcie0");
    CaptureStdout();
    EXPECT_EQ(uio_unregister_dev("uio", "map"), -1);
    EXPECT_EQ(GetCapturedStdout(), "not support uio, or input par is illegal, support flag(0).\n");
    EXPECT_EQ(pcie.open_count, 0u);
}

TEST(UioAddrWin, MapsUpTo64KiBOfMapZero)
{
    // Map 0 of each device: one just over 64 KiB, one exactly 64 KiB, one empty.
    Board::instance().add_uio("win_big_regs", {{"m", kMem, 0, 0x10001}});
    Board::instance().add_uio("win_small_regs", {{"m", kMem + 0x100000, 0, 0x10000}});
    Board::instance().add_uio("win_empty", {{"m", kMem + 0x200000, 0, 0}});

    uint64_t addr = 0;
    uint32_t size = 0;
    // "win_small" reaches the win_small_regs device. Its map 0 is mapped whole, its address and
    // size come back, and the last byte at 0xFFFF lands in physical memory.
    void *p = dc_map_addrwin("win_small", PROT_READ | PROT_WRITE, MAP_SHARED, &addr, &size);
    ASSERT_NE(p, reinterpret_cast<void *>(-1));
    EXPECT_EQ(addr, kMem + 0x100000);
    EXPECT_EQ(size, 0x10000u);
    static_cast<char *>(p)[0xFFFF] = 'W';
    char got = 0;
    Board::instance().physmem().read(kMem + 0x10FFFF, &got, 1);
    EXPECT_EQ(got, 'W');
    EXPECT_EQ(dc_unmap_addrwin(p, size), 0);

    CaptureStdout();
    // A size above 0x10000 or of zero, and an unknown name, each print a message. A null name or
    // null addr pointer returns the failure value silently.
    EXPECT_EQ(dc_map_addrwin("win_big", PROT_READ, MAP_SHARED, &addr, &size), reinterpret_cast<void *>(-1));
    EXPECT_EQ(dc_map_addrwin("win_empty", PROT_READ, MAP_SHARED, &addr, &size), reinterpret_cast<void *>(-1));
    EXPECT_EQ(dc_map_addrwin("win_none", PROT_READ, MAP_SHARED, &addr, &size), reinterpret_cast<void *>(-1));
    EXPECT_EQ(dc_map_addrwin(nullptr, PROT_READ, MAP_SHARED, &addr, &size), reinterpret_cast<void *>(-1));
    EXPECT_EQ(dc_map_addrwin("win_small", PROT_READ, MAP_SHARED, nullptr, &size), reinterpret_cast<void *>(-1));
    EXPECT_EQ(GetCapturedStdout(), "size out of range 0x10001\n"
                                   "size should not be zero!\n"
                                   "failed to get addr win by name win_none\n");
    EXPECT_EQ(size, 0x10000u);  // untouched by the failures
}

TEST(UioAddrWin, UnreadableAttributeIsReported)
{
    Board::instance().add_uio("win_regs", {{"m", kMem, 0, 0x1000}});
    // Without map 0's size attribute the path check fails and the size cannot be read.
    std::filesystem::remove("/sys/class/uio/uio0/maps/map0/size");
    uint64_t addr = 0;
    uint32_t size = 0;
    CaptureStdout();
    EXPECT_EQ(dc_map_addrwin("win", PROT_READ, MAP_SHARED, &addr, &size), reinterpret_cast<void *>(-1));
    EXPECT_EQ(GetCapturedStdout(), "file_path check fail! \nfailed to get size!\n");
}

}  // namespace
