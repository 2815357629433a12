// Memory display and modify over physical addresses (/dev/mem or a UIO
// window) and through a caller's accessor; the number parser of the memory
// commands.  Every window is sized in 64 bits for the items the dump or
// the modify loop will really touch, and a window that does not fit is
// refused before anything is mapped.
#include "memory.h"

#include "../platform/raii.h"

#include <varda/diag.h>
#include <varda/os.h>
#include <varda/print.h>
#include <varda/uio.h>

#include <brakset.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>

namespace {

// Page size of the physical windows; every window starts at a multiple of it.
constexpr uint64_t kPage = 4096;

// The bytes a dump of count items of width from `lead` bytes into the
// window needs, as dc_d will walk them; nothing when it exceeds 32 bits.
std::optional<uint32_t> dump_window(uint64_t lead, uint32_t count, uint32_t width)
{
    // Summed in 64 bits, so a large count cannot wrap before the check.
    const uint64_t len = lead + uint64_t{varda::diag::dump_count(count)} * varda::diag::dump_width(width);
    if (len > UINT32_MAX || len > SIZE_MAX)
        return std::nullopt;
    return static_cast<uint32_t>(len);
}

// Width used by the modify loops: 8 becomes 4, 2 and 4 stay, anything else becomes 1, e.g. 3 gives
// 1.
uint32_t modify_width(uint32_t width)
{
    if (width == 8)
        return 4;
    return width == 2 || width == 4 ? width : 1;
}

// One access of the width when aligned; a plain copy otherwise.
template <class T>
void store(uintptr_t addr, uint64_t value)
{
    const T v = static_cast<T>(value);
    // An aligned store is one volatile access of the full width; an unaligned one goes through
    // memcpy, with no promise about access size.
    if (addr % sizeof(T) == 0)
        *reinterpret_cast<volatile T *>(addr) = v;
    else
        std::memcpy(reinterpret_cast<void *>(addr), &v, sizeof v);
}

void store_width(uintptr_t addr, uint32_t width, uint64_t value)
{
    switch (width) {
    case 1:
        store<uint8_t>(addr, value);
        break;
    case 2:
        store<uint16_t>(addr, value);
        break;
    case 4:
        store<uint32_t>(addr, value);
        break;
    default:
        break;
    }
}

// Any width other than 2 or 4 reads one byte; modify_loop passes addresses already aligned to the
// width.
uint32_t load_width(uintptr_t addr, uint32_t width)
{
    switch (width) {
    case 2:
        return *reinterpret_cast<const volatile uint16_t *>(addr);
    case 4:
        return *reinterpret_cast<const volatile uint32_t *>(addr);
    default:
        return *reinterpret_cast<const volatile uint8_t *>(addr);
    }
}

// Pads to the width in hex digits, 2, 4 or 8; prefixed adds 0x.
void print_value(uint32_t value, uint32_t width, bool prefixed)
{
    switch (width) {
    case 2:
        dc_mml_scmd_printf(prefixed ? "0x%04x" : "%04x", value);
        break;
    case 4:
        dc_mml_scmd_printf(prefixed ? "0x%08x" : "%08x", value);
        break;
    default:
        dc_mml_scmd_printf(prefixed ? "0x%02x" : "%02x", value);
        break;
    }
}

// What one line of input asks for at the current location.
enum class Answer { Stop, Keep, Write };

// One input line decides the step: end of input or a line starting with 'q' stops, a bare newline
// keeps the value, anything else is parsed as hex and written. Lines longer than 63 characters are
// read in pieces by later calls.
Answer next_answer(uint64_t &value)
{
    std::array<char, 64> line;
    if (std::fgets(line.data(), static_cast<int>(line.size()), stdin) == nullptr) {
        dc_mml_scmd_printf("fgets fail");
        return Answer::Stop;
    }
    if (line[0] == 'q')
        return Answer::Stop;
    if (std::strcmp(line.data(), "\n") == 0 || std::strcmp(line.data(), "\r\n") == 0)
        return Answer::Keep;
    value = str2int(line.data(), DC_STR2INT_HEX);
    return Answer::Write;
}

uint64_t cut_to_width(uint64_t value, uint32_t width)
{
    // Keeps the low 8 * width bits, e.g. width 2 turns 0x12345 into 0x2345; width 8 or more is
    // returned whole, which also avoids a 64-bit shift.
    return width >= 8 ? value : value & ((uint64_t{1} << (8 * width)) - 1);
}

// The modify loop over [addr, end): it ends at the window's end.
void modify_loop(uintptr_t addr, uintptr_t end, uint32_t width, uint64_t display_base)
{
    width = modify_width(width);
    // addr is rounded down to the width, e.g. 0x1003 with width 4 becomes 0x1000.
    addr &= ~static_cast<uintptr_t>(width - 1);
    dc_mml_scmd_printf("NOTE: addr and input value are hex mode\n");
    // An item is used only when all its bytes lie before end; addr < end keeps end - addr from
    // wrapping. With end = page + 4096, the item at page + 4092 is the last for width 4.
    for (; end - addr >= width && addr < end; addr += width) {
        // display_base is the physical base minus the mapped base, so the sum prints the physical
        // address, shown as two 32-bit halves.
        const uint64_t display = display_base + addr;
        dc_mml_scmd_printf("%08x-%08x: ", static_cast<unsigned>(display >> 32), static_cast<unsigned>(display));
        print_value(load_width(addr, width), width, false);
        dc_mml_scmd_printf("-");
        uint64_t value = 0;
        const Answer a = next_answer(value);
        if (a == Answer::Stop)
            return;
        if (a == Answer::Write)
            store_width(addr, width, cut_to_width(value, width));
    }
}

// A UIO mapping of the page window around phys; unmapped when it goes.
struct PhysWindow {
    void *base = nullptr;
    uint64_t offset = 0;  // of the page inside the map
    // Bytes requested from the map, not counting offset.
    uint32_t size = 0;
    // Result of the mapping call; only 0 means base is valid.
    int rc = -1;

    // Maps len bytes from the page address through UIO; a failure is logged and kept in rc, which
    // callers must test before use.
    PhysWindow(uint64_t page, uint32_t len) : size(len)
    {
        rc = uio_get_vaddr_with_phy_addr(page, len, 0, &base, &offset);
        if (rc != 0)
            dc_mml_scmd_printf("get uio vaddr by phy addr(0x%llx) size(0x%x) err, ret<%d>\n",
                               static_cast<unsigned long long>(page), len, rc);
    }
    ~PhysWindow() { unmap(); }
    // Copying is removed so two objects never unmap the same mapping.
    PhysWindow(const PhysWindow &) = delete;
    PhysWindow &operator=(const PhysWindow &) = delete;

    // Virtual address of the requested page: the map base plus the page's offset inside it.
    uintptr_t page() const { return reinterpret_cast<uintptr_t>(base) + static_cast<uintptr_t>(offset); }
    // Unmaps size + offset bytes from base once; clearing base makes a second call, including the
    // destructor's, return 0.
    int unmap()
    {
        if (rc != 0 || base == nullptr)
            return 0;
        const int r = static_cast<int>(dc_munmap(base, static_cast<uint32_t>(size + offset)));
        base = nullptr;
        return r;
    }
};

// ---- dc_d_phy_uio's steps ----

struct UioRecords {
    // Filled by uio_find_dev and uio_find_dev_map; the constructor and destructor pair their init
    // and destroy calls on every return path.
    uio_dev_info dev;
    uio_map_info map;
    UioRecords()
    {
        init_uio_dev_info(&dev);
        init_uio_map_info(&map);
    }
    ~UioRecords()
    {
        destroy_uio_dev_info(&dev);
        destroy_uio_map_info(&map);
    }
    UioRecords(const UioRecords &) = delete;
    UioRecords &operator=(const UioRecords &) = delete;
};

// Maps the first len bytes of the map; -1 to -4 as the failing step.
int map_uio_window(const char *uio_name, const UioRecords &rec, int dev, uint64_t len, void **out)
{
    // len is 0 when dump_window failed; a name over 255 characters is refused so "/dev/" plus the
    // name fits the 300-byte node.
    if (len == 0 || len > UINT32_MAX || len > SIZE_MAX || std::strlen(uio_name) > 255)
        return -1;
    std::array<char, 300> node;
    // A device whose class entry carries its own name has its node by name.
    const bool by_name = rec.map.dev_name != nullptr && std::strcmp(rec.map.dev_name, uio_name) == 0;
    // Otherwise the node is found by number, e.g. device 2 gives /dev/uio2.
    const int n = by_name ? snprintf_s(node.data(), node.size(), node.size() - 1, "/dev/%s", uio_name)
                          : snprintf_s(node.data(), node.size(), node.size() - 1, "/dev/uio%d", dev);
    if (n < 0) {
        dc_mml_scmd_printf("snprintf_s error ret:%d\n", n);
        return -2;
    }
    varda::Fd fd(dc_open2_s(node.data(), static_cast<uint32_t>(std::strlen(node.data())), O_RDWR | O_NOFOLLOW));
    if (!fd.ok()) {
        dc_mml_scmd_printf("open %s, errno:%d\n", node.data(), errno);
        return -3;
    }
    // Under the UIO convention, map N is selected by mmap offset N times the page size; a mapping
    // stays valid after its descriptor is closed.
    void *p = mmap(nullptr, static_cast<size_t>(len), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(),
                   static_cast<off_t>(rec.map.map_index) * sysconf(_SC_PAGESIZE));
    if (p == MAP_FAILED) {
        dc_mml_scmd_printf("mmap error, errno:%d\n", errno);
        return -4;
    }
    *out = p;
    return 0;
}

}  // namespace

extern "C" {

// Parses up to 20 digits after skipping bytes 1 to 32. In DC_STR2INT_AUTO mode hex letters or a 0x
// prefix make it hex, e.g. "1a" and "0x1A" both give 26 while "12" gives 12; DC_STR2INT_HEX reads
// "10" as 16; DC_STR2INT_DEC returns 0 for hex. Text that does not start with a digit gives 0.
uint64_t str2int(const char *text, uint32_t mode)
{
    if (text == nullptr)
        return 0;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    while (*p >= 1 && *p <= 32)
        ++p;
    constexpr int kMaxDigits = 20;
    std::array<uint8_t, kMaxDigits> digits{};
    int n = 0;
    bool hex = mode == DC_STR2INT_HEX;
    for (; n < kMaxDigits; ++p) {
        const unsigned char c = *p;
        if (c >= '0' && c <= '9') {
            digits[n++] = static_cast<uint8_t>(c - '0');
        } else if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) {
            digits[n++] = static_cast<uint8_t>((c | 0x20) - 'a' + 10);
            hex = true;
        } else if (c == 'x' || c == 'X') {
            // An x with no digit before it, as in "x5", is no number.
            if (n == 0)
                return 0;
            // An x counts as a prefix only after a lone 0; "10x" stops at the x and reads as 10.
            if (n != 1 || digits[0] != 0)
                break;
            hex = true;  // the prefix 0x: the digits start again
            n = 0;
        } else {
            if (n == 0)
                return 0;
            break;
        }
    }
    uint64_t value = 0;
    if (hex) {
        if (mode == DC_STR2INT_DEC)
            return 0;
        // Hex takes at most 16 digits, as many as a 64-bit value holds; any further digits are
        // dropped.
        for (int i = 0; i < n && i < 16; ++i)
            value = value * 16 + digits[i];
    } else {
        for (int i = 0; i < n; ++i)
            value = value * 10 + digits[i];
    }
    return value;
}

// Maps the page-aligned window holding the dump, dumps from phys and unmaps. E.g. phys 0x80001010
// has lead 0x10, so the map starts at 0x80001000 and the dump begins 0x10 bytes into it.
int dc_d_phy(uint64_t phys, uint32_t count, uint32_t width)
{
    const uint64_t lead = phys % kPage;
    const auto len = dump_window(lead, count, width);
    if (!len)
        return static_cast<int>(DC_OS_MMAP);
    void *va = nullptr;
    const dc_errcode rc = dc_mmap(phys - lead, *len, &va);
    if (rc != DC_OK)
        return static_cast<int>(rc);
    // The last argument is the distance from the virtual to the physical page, so dc_d can print
    // physical addresses.
    dc_d(static_cast<char *>(va) + lead, count, width, (phys - lead) - reinterpret_cast<uintptr_t>(va));
    // The result is that of dc_munmap.
    return static_cast<int>(dc_munmap(va, *len));
}

int dc_d_phy_uio(const char *uio_name, const char *map_name, uint32_t offset, uint32_t count, uint32_t width)
{
    if (uio_name == nullptr || map_name == nullptr) {
        std::printf("%s: param is NULL\n", "dc_d_phy_uio");
        return -1;
    }
    UioRecords rec;
    // The device is found by name, then the named map inside it; both fill rec, which releases
    // them on every return.
    const int dev = uio_find_dev(0, uio_name, &rec.dev);
    if (dev < 0) {
        dc_mml_scmd_printf("find uio dev(%s) failed, _uioIndex[%d]\n", uio_name, dev);
        dc_mml_scmd_printf("get_uio_dev_info err, ret:%d\n", -1);
        return -1;
    }
    const int map = uio_find_dev_map(static_cast<uint32_t>(dev), 0, map_name, &rec.map);
    if (map < 0) {
        dc_mml_scmd_printf("find map(%s) of uio dev(%s) failed, _mapIndex[%d]\n", map_name, uio_name, map);
        dc_mml_scmd_printf("get_uio_dev_info err, ret:%d\n", -2);
        return -1;
    }
    // The window runs from the map's start to the last dumped byte, so offset needs no page
    // alignment here.
    const auto len = dump_window(offset, count, width);
    void *va = nullptr;
    // A failed dump_window passes 0, which map_uio_window refuses, so *len below is read only when
    // it holds a value.
    const int rc = map_uio_window(uio_name, rec, dev, len ? *len : 0, &va);
    if (rc != 0) {
        dc_mml_scmd_printf("get_uio_vaddr err, ret:%d\n", rc);
        return -2;
    }
    char *first = static_cast<char *>(va) + offset;
    // Display offset from the dumped bytes to the map's physical address plus offset.
    dc_d(first, count, width, rec.map.addr + offset - reinterpret_cast<uintptr_t>(first));
    if (munmap(va, *len) != 0) {
        dc_mml_scmd_printf("munmap err ret:%d\n", -1);
        return -3;
    }
    return 0;
}

int dc_cmd_d(int argc, char **argv)
{
    if (argv == nullptr) {
        dc_mml_scmd_printf("dc_cmd_d para is NULL\n");
        return 1;
    }
    if (argc < 2) {
        dc_mml_scmd_printf("args: <addr> [num] [width:1/2/4]\n");
        return 1;
    }
    // Defaults are one item of width 4, and each argument may be decimal or hex, e.g. "d 0x1000 8
    // 2" dumps eight 2-byte items from 0x1000.
    const uint64_t addr = str2int(argv[1], DC_STR2INT_AUTO);
    const auto num = argc > 2 ? static_cast<uint32_t>(str2int(argv[2], DC_STR2INT_AUTO)) : 1u;
    const auto width = argc > 3 ? static_cast<uint32_t>(str2int(argv[3], DC_STR2INT_AUTO)) : 4u;
    dc_mml_scmd_printf("display memory: start:0x%llx num:%d width:%d\n", static_cast<unsigned long long>(addr),
                       static_cast<int>(num), static_cast<int>(width));
    return dc_d_phy(addr, num, width);
}

void dc_m(void *addr, uint32_t width, uint64_t display_base)
{
    if (addr == nullptr) {
        dc_mml_scmd_printf("adrs NULL\r\n");
        return;
    }
    // Without a length the walk may go on to the top of the address space.
    modify_loop(reinterpret_cast<uintptr_t>(addr), UINTPTR_MAX, width, display_base);
}

int dc_m_phy(uint64_t phys, uint32_t width)
{
    const uint64_t lead = phys % kPage;
    // One page, or two when phys lies past the page's middle, so the walk always has at least 2048
    // bytes; e.g. lead 0xF00 maps 8192 bytes and allows 4352 bytes of edits.
    const uint32_t len = lead > 2048 ? 2 * kPage : kPage;
    PhysWindow win(phys - lead, len);
    if (win.rc != 0)
        return win.rc;
    const uintptr_t page = win.page();
    modify_loop(page + lead, page + len, width, (phys - lead) - page);
    // Returns the unmap result; the destructor then does nothing.
    return win.unmap();
}

int dc_m_phy_one(uint64_t phys, uint32_t width, uint32_t value)
{
    const uint64_t lead = phys % kPage;
    // An access that crosses the page end gets the next page too.
    const uint32_t len = lead + modify_width(width) > kPage ? 2 * kPage : kPage;
    // E.g. lead 4094 with width 4 needs 4098 bytes, so two pages are mapped.
    PhysWindow win(phys - lead, len);
    if (win.rc != 0)
        return win.rc;
    // Other widths map and unmap without writing and still return 0.
    if (width == 1 || width == 2 || width == 4)
        store_width(win.page() + lead, width, value);
    win.unmap();
    return 0;
}

int dc_cmd_m(int argc, char **argv)
{
    if (argv == nullptr) {
        dc_mml_scmd_printf("argv NULL\r\n");
        return 1;
    }
    if (argc < 2) {
        dc_mml_scmd_printf("args: <addr> [bytes_width:1/2/4] [value]\n");
        return 1;
    }
    const uint64_t addr = str2int(argv[1], DC_STR2INT_AUTO);
    const auto width = argc > 2 ? static_cast<uint32_t>(str2int(argv[2], DC_STR2INT_AUTO)) : 4u;
    // A value argument makes one write; without one the interactive loop starts.
    if (argc > 3) {
        const auto value = static_cast<uint32_t>(str2int(argv[3], DC_STR2INT_AUTO));
        dc_mml_scmd_printf("[0x%llx].%d = 0x%x\n", static_cast<unsigned long long>(addr), static_cast<int>(width),
                           value);
        return dc_m_phy_one(addr, width, value);
    }
    dc_mml_scmd_printf("modify memory: start:0x%llx width:%d\n", static_cast<unsigned long long>(addr),
                       static_cast<int>(width));
    return dc_m_phy(addr, width);
}

int dc_m_ext(const dc_mem_accessor *acc, uint32_t addr, uint32_t width)
{
    // The accessor is replaced by what accessor_or_plain returns; one lacking any of the three
    // callbacks makes the call do nothing and return 0.
    acc = varda::diag::accessor_or_plain(acc);
    if (acc->validate == nullptr || acc->read == nullptr || acc->write == nullptr)
        return 0;
    if (addr == 0) {
        std::printf("%s: param is NULL\n", "dc_m_ext");
        return 0;
    }
    width = modify_width(width);
    // Aligned down like modify_loop, e.g. 0x1003 with width 2 gives 0x1002.
    addr &= ~(width - 1);
    // The walk ends where the accessor's 32-bit addresses would wrap.
    for (uint64_t a = addr; a + width - 1 <= UINT32_MAX; a += width) {
        std::array<uint8_t, 4> bytes{};
        // Bytes arrive in the accessor's order and are read as a host-order integer of the width.
        acc->read(static_cast<uint32_t>(a), bytes.data(), width, acc);
        uint32_t value = 0;
        if (width == 1) {
            value = bytes[0];
        } else if (width == 2) {
            uint16_t v;
            std::memcpy(&v, bytes.data(), 2);
            value = v;
        } else {
            std::memcpy(&value, bytes.data(), 4);
        }
        print_value(value, width, true);
        dc_mml_scmd_printf("-");
        uint64_t in = 0;
        const Answer ans = next_answer(in);
        if (ans == Answer::Stop)
            break;
        if (ans == Answer::Write) {
            const uint64_t cut = cut_to_width(in, width);
            // The cut value goes back as host-order bytes of the width.
            std::array<uint8_t, 8> out{};
            if (width == 1) {
                out[0] = static_cast<uint8_t>(cut);
            } else if (width == 2) {
                const auto v = static_cast<uint16_t>(cut);
                std::memcpy(out.data(), &v, 2);
            } else {
                const auto v = static_cast<uint32_t>(cut);
                std::memcpy(out.data(), &v, 4);
            }
            acc->write(static_cast<uint32_t>(a), out.data(), width, acc);
        }
    }
    return 0;
}

}  // extern "C"
