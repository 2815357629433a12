// Register lists: the register patrol maps the windows of its list once and
// snapshots every listed register into one record of the patrol area at
// each call; the register dump prints the windows of one section of its
// list, of all sections, or of one window given directly.
#include "../platform/raii.h"

#include <varda/diag.h>
#include <varda/log.h>
#include <varda/os.h>
#include <varda/print.h>
#include <varda/uio.h>

#include <brakset.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Log ids for the patrol, patrol-config and dump messages. The same value as kPatrolLog is also
// passed as the tag of the first table allocation in setup_patrol.
constexpr dc_log_id kPatrolLog = 0x1B40001;
constexpr dc_log_id kPatrolCfgLog = 0x1B40002;
constexpr dc_log_id kDfxLog = 0x1B30002;
constexpr dc_errcode kPatrolBadArg = 0x1B40001;
// Upper bound on the register total, so that total * 4 for the value buffer fits in 32 bits:
// 0x3FFFFFFF * 4 = 0xFFFFFFFC.
constexpr uint32_t kMaxTotal = 0x3FFFFFFF;
// Longest line read at once. fgets returns a longer line in pieces, and each piece is scanned as a
// line of its own.
constexpr std::size_t kLineSize = 256;

// The list the register patrol reads. dc_patrol_regs_config replaces it, but setup_patrol points
// it at the UIO list again before reading.
const char *g_patrol_regs_cfg_file = DC_PATROL_REGS_FILE;
// The list the dump reads. dc_dfx_regs_config and dc_dfx_regs_dump replace it, and
// dc_dfx_regs_show_modules reads whatever it holds at that moment.
const char *g_dfx_regs_cfg_file = DC_DFX_REGS_FILE;

// The register patrol's table, built once.
bool g_setup_tried = false;
// One row per full list entry, g_rows of them, each with its mapped window. drop_table frees it
// and resets it to null.
dc_patrol_regs_info *g_ppatrol_regs_info = nullptr;
uint32_t g_rows = 0;
// Snapshot buffer of g_total slots: one 32-bit slot per register, whatever the register's width.
// Each dc_patrol_regs call overwrites it.
uint32_t *g_values = nullptr;
uint32_t g_total = 0;

using varda::File;

// One entry of a list: device, map, offset, width, count.
struct Entry {
    std::array<char, 32> dev{};
    std::array<char, 32> map{};
    unsigned offset = 0;
    unsigned width = 0;
    unsigned count = 0;
};

// Patrol line format: offset and count in hex after a literal 0x, width in decimal. Returns how
// many fields sscanf filled, so only 5 is a full entry. Width is read as an int and then cast, so
// a negative width becomes a large unsigned value, which the width check in setup_patrol refuses.
int scan_patrol_line(const char *line, Entry &e)
{
    int width = 0;
    const int n = std::sscanf(line, "%31s %31s 0x%x %d 0x%x", e.dev.data(), e.map.data(), &e.offset, &width,
                              &e.count);
    e.width = static_cast<unsigned>(width);
    return n;
}

// Dump line format: offset, width and count are all hex, and %x accepts them with or without a 0x
// prefix.
int scan_dfx_line(const char *line, Entry &e)
{
    return std::sscanf(line, "%31s %31s %x %x %x", e.dev.data(), e.map.data(), &e.offset, &e.width, &e.count);
}

// The resolved path of a list; null when it is too long or does not resolve.
varda::MallocPtr<char> resolve(const char *path)
{
    // The bound of DC_PATH_MAX + 1 stops strnlen one character past the limit. A longer path is
    // refused without scanning the rest of it. realpath allocates the result, and MallocPtr owns
    // it.
    if (strnlen(path, DC_PATH_MAX + 1) > DC_PATH_MAX)
        return nullptr;
    return varda::MallocPtr<char>(realpath(path, nullptr));
}

void drop_table()
{
    // Unmaps each of the first g_rows rows. A row whose mapping failed still has the null va from
    // the zeroed allocation and is skipped.
    for (uint32_t i = 0; i < g_rows; ++i)
        if (g_ppatrol_regs_info[i].va != nullptr)
            munmap(const_cast<void *>(g_ppatrol_regs_info[i].va), g_ppatrol_regs_info[i].size);
    dc_free(g_ppatrol_regs_info);
    dc_free(g_values);
    // Back to the empty state: dc_patrol_regs then reads nothing, and dc_patrol_regs_show reports
    // no rows.
    g_ppatrol_regs_info = nullptr;
    g_values = nullptr;
    g_rows = 0;
    g_total = 0;
}

// Maps one row's window; 0 or -1 to -5 as the failing step.
int map_row(const Entry &e, dc_patrol_regs_info &row)
{
    // The steps run in this order: find the UIO device by name, find its map by name, fill the
    // row, open the device node, then mmap. Each failing step returns its own code.
    const int dev = uio_find_dev(0, e.dev.data(), nullptr);
    if (dev < 0) {
        dc_log_msg(kPatrolLog, "find uio dev(%s) failed, _uioIndex[%d]\n", e.dev.data(), dev);
        return -1;
    }
    uio_map_info info;
    init_uio_map_info(&info);
    const int map = uio_find_dev_map(static_cast<uint32_t>(dev), 0, e.map.data(), &info);
    // The address is copied out before destroy_uio_map_info releases the struct.
    const uint64_t addr = info.addr;
    destroy_uio_map_info(&info);
    if (map < 0) {
        dc_log_msg(kPatrolLog, "find map(%s) of uio dev(%s) failed, _mapIndex[%d]\n", e.map.data(), e.dev.data(),
                   map);
        return -2;
    }
    // The window runs from the map's start to the end of the last register. For example, offset
    // 0x100, width 4 and count 8 give 0x100 + 32 = 0x120 bytes. The sum is done in 64 bits so the
    // size check below sees values past 32 bits.
    const uint64_t size = uint64_t{e.offset} + uint64_t{e.width} * e.count;
    row.phys = static_cast<uint32_t>(addr + e.offset);
    row.width = e.width;
    row.count = e.count;
    row.size = static_cast<uint32_t>(size);
    row.offset = e.offset;
    char node[32];
    const int n = snprintf_s(node, sizeof node, sizeof node - 1, "/dev/uio%d", dev);
    if (n < 0) {
        std::printf("snprintf_s err, ret:%d, errno:%d\n", n, errno);
        return -3;
    }
    varda::Fd fd(open(node, O_RDWR | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) {
        std::printf("open %s err, fd:%d, errno:%d\n", node, fd.get(), errno);
        return -4;
    }
    if (size == 0 || size > UINT32_MAX || size > SIZE_MAX) {
        std::printf("mmap size error :%u\n", static_cast<unsigned>(size));
        return -5;
    }
    // With UIO, an mmap offset of N pages selects map N. The window therefore starts at the map's
    // base, and reads add row.offset to it.
    void *p = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(),
                   static_cast<off_t>(map) * sysconf(_SC_PAGESIZE));
    if (p == MAP_FAILED) {
        std::printf("mmap fails, errno:%d\n", errno);
        return -5;
    }
    // va is set only after a successful mmap, so drop_table unmaps only windows that exist.
    row.va = p;
    return 0;
}

// The set-up of the register patrol; 0 with the table built, else an error
// code with no rows.
int setup_patrol()
{
    // Points g_patrol_regs_cfg_file at the UIO list before resolving it. Any path set earlier
    // through dc_patrol_regs_config is replaced here.
    dc_patrol_regs_config(DC_PATROL_REGS_UIO_FILE);
    dc_log_msg(kPatrolLog, "UIO mode and set g_patrol_regs_cfg_file to be %s \n", g_patrol_regs_cfg_file);
    varda::MallocPtr<char> path = resolve(g_patrol_regs_cfg_file);
    if (!path)
        return static_cast<int>(DC_MML_ERR_PARAM);
    File in(std::fopen(path.get(), "rb"));
    if (!in) {
        dc_log_msg(kPatrolLog, "Cannot open cfg file {%s}\n", path.get());
        return static_cast<int>(kPatrolBadArg);
    }

    std::array<char, kLineSize> line;
    uint64_t rows = 0, total = 0;
    // The first pass only counts. rows is the number of lines that scan to five fields, and total
    // is the sum of their counts. Any width other than 1, 2 or 4 fails the whole set-up before
    // anything is allocated.
    while (std::fgets(line.data(), static_cast<int>(line.size()), in.get()) != nullptr) {
        Entry e;
        if (scan_patrol_line(line.data(), e) != 5)
            continue;
        if (e.width != 1 && e.width != 2 && e.width != 4) {
            dc_log_msg(kPatrolLog, "reg_width=%d err!\r\n", static_cast<int>(e.width));
            return static_cast<int>(DC_MML_ERR_PARAM);
        }
        ++rows;
        total += e.count;
        std::printf("regs_info_num=%u, regs_num=%u\r\n", static_cast<unsigned>(rows), static_cast<unsigned>(total));
    }
    if (rows > DC_PATROL_REGS_MAX_ROWS) {
        dc_log_msg(kPatrolLog, "patrol reg item overflow(%u)\n", static_cast<unsigned>(rows));
        return static_cast<int>(DC_MML_ERR_PARAM);
    }
    // The record's data length is 16 bits: a longer list cannot be carried.
    if (total > DC_PATROL_REGS_MAX) {
        dc_log_msg(kPatrolLog, "patrol regs too many for one record(%llu)\n", static_cast<unsigned long long>(total));
        return static_cast<int>(DC_MML_ERR_PARAM);
    }
    if (total == 0 || total > kMaxTotal) {
        dc_log_msg(kPatrolLog, "malloc regs buf err!");
        return static_cast<int>(DC_MML_ERR_PARAM);
    }
    // Both allocations are zeroed, so every row's va starts null until map_row succeeds. Because
    // total <= kMaxTotal, total * 4 fits in the 32-bit size.
    g_ppatrol_regs_info = static_cast<dc_patrol_regs_info *>(
        dc_malloc_zero(static_cast<uint32_t>(rows * sizeof(dc_patrol_regs_info)), 0x1B40001));
    g_values = static_cast<uint32_t *>(dc_malloc_zero(static_cast<uint32_t>(total * 4), 0x1B40002));
    if (g_ppatrol_regs_info == nullptr || g_values == nullptr) {
        dc_log_msg(kPatrolLog, g_ppatrol_regs_info == nullptr ? "malloc regs info buf err!" : "malloc regs buf err!");
        drop_table();
        return static_cast<int>(DC_MML_ERR_PARAM);
    }

    // The second pass rereads the same lines in the same order. It stops after rows entries, so
    // the table cannot be overrun even if the file has more full lines now.
    std::rewind(in.get());
    unsigned line_no = 0;
    while (g_rows < rows && std::fgets(line.data(), static_cast<int>(line.size()), in.get()) != nullptr) {
        Entry e;
        const int n = scan_patrol_line(line.data(), e);
        std::printf("[%u]sscanf_s ret:%u, uioname:%s, mapName:%s, offset:0x%x, reg_width:%u, reg_num:%u\n", line_no++,
                    static_cast<unsigned>(n), e.dev.data(), e.map.data(), e.offset, e.width, e.count);
        if (n != 5)
            continue;
        const int rc = map_row(e, g_ppatrol_regs_info[g_rows]);
        // g_rows counts the failing row too, so drop_table also visits it. Its va is still null,
        // so only the rows before it are unmapped.
        ++g_rows;
        if (rc != 0) {
            dc_log_msg(kPatrolLog, "goto errorexit, ret = %d", rc);
            drop_table();
            return static_cast<int>(DC_MML_ERR_PARAM);
        }
    }
    // g_total is set only on success. On every failure path it stays 0, together with g_rows.
    g_total = static_cast<uint32_t>(total);
    return 0;
}

// One access of the register's width each, zero-extended.
template <class T>
uint32_t *read_regs(const volatile char *base, uint32_t count, uint32_t *out)
{
    // Through volatile, each register is read once, in order, at its own width. For example, width
    // 2 and count 3 give three 16-bit reads into three 32-bit slots.
    const auto *reg = reinterpret_cast<const volatile T *>(base);
    for (uint32_t i = 0; i < count; ++i)
        *out++ = reg[i];
    return out;
}

// ---- The register dump ----

// A section header: the first '[', a name, the first ']' after it; blanks
// and control characters around the name do not count.
bool section_name(const char *line, std::string &name)
{
    // For example, "  [ core0 ]" yields "core0". "[]" and "[  ]" have no name and return false, as
    // does a '[' with no ']' after it.
    const char *open_at = std::strchr(line, '[');
    if (open_at == nullptr || open_at[1] == '\0')
        return false;
    const char *close_at = std::strchr(open_at + 1, ']');
    if (close_at == nullptr)
        return false;
    const char *b = open_at + 1;
    const char *e = close_at;
    while (b < e && static_cast<unsigned char>(*b) < '!')
        ++b;
    while (e > b && static_cast<unsigned char>(e[-1]) < '!')
        --e;
    if (b == e)
        return false;
    name.assign(b, static_cast<std::size_t>(e - b));
    return true;
}

void dump_entry(const Entry &e)
{
    // Read as int, any value with the top bit set counts as nonpositive. The check only prints the
    // three values; the dump below runs either way.
    if (static_cast<int>(e.count) <= 0 || static_cast<int>(e.offset) <= 0 || static_cast<int>(e.width) <= 0)
        std::printf("sscanf_s reg_num is {%d}, offset is {%d}, reg_width is {%d}\n", static_cast<int>(e.count),
                    static_cast<int>(e.offset), static_cast<int>(e.width));
    const int rc = dc_d_phy_uio(e.dev.data(), e.map.data(), e.offset, e.count, e.width);
    if (rc != 0)
        std::printf("dc_d_phy_uio return error ret:%d\n", rc);
}

}  // namespace

extern "C" {

int dc_patrol_regs_config(const char *path)
{
    if (path == nullptr)
        return static_cast<int>(kPatrolBadArg);
    dc_log_msg(kPatrolCfgLog, "reg cfg file{%s}\n", path);
    g_patrol_regs_cfg_file = path;
    return 0;
}

int dc_patrol_regs(void)
{
    // Set-up runs on the first call only, whether or not it succeeds. After a failure g_rows stays
    // 0, and every later call records an empty record.
    if (!g_setup_tried) {
        const int rc = setup_patrol();
        if (rc != 0)
            dc_log_msg(kPatrolLog, "dc_patrol_regs_init err!rt=0x%x\r\n", static_cast<unsigned>(rc));
        g_setup_tried = true;
    }
    uint32_t *out = g_values;
    for (uint32_t r = 0; r < g_rows; ++r) {
        const dc_patrol_regs_info &row = g_ppatrol_regs_info[r];
        // Registers begin offset bytes into the window, because the window starts at the map base.
        const auto *base = static_cast<const volatile char *>(row.va) + row.offset;
        switch (row.width) {
        case 1:
            out = read_regs<uint8_t>(base, row.count, out);
            break;
        case 2:
            out = read_regs<uint16_t>(base, row.count, out);
            break;
        // Width 4, and any other width, is read as 32 bits. setup_patrol admits only widths 1, 2
        // and 4 into the table.
        default:
            out = read_regs<uint32_t>(base, row.count, out);
            break;
        }
    }
    dc_patrol_rec rec{};
    std::memcpy(rec.name, "PATROLREGS", sizeof "PATROLREGS");
    // With no rows, the record carries a null data pointer and length 0. Otherwise the length is
    // four bytes per register.
    rec.len = static_cast<uint16_t>(g_rows != 0 ? g_total * 4 : 0);
    rec.data = g_rows != 0 ? g_values : nullptr;
    return dc_patrol_record(&rec);
}

int dc_patrol_regs_show(void)
{
    // This tells a set-up that never ran apart from one that ran and built no rows.
    if (!g_setup_tried) {
        dc_log_msg(kPatrolLog, "patrol regs is not init\n");
        return static_cast<int>(kPatrolBadArg);
    }
    if (g_rows == 0) {
        dc_log_msg(kPatrolLog, "get patrol regs info err\n");
        return static_cast<int>(kPatrolBadArg);
    }
    for (uint32_t r = 0; r < g_rows; ++r) {
        const dc_patrol_regs_info &row = g_ppatrol_regs_info[r];
        std::printf("phy_addr:0x%08x, width:%u, length:0x%x, virt_addr= , map_size:0x%x, map_offset:0x%x\n", row.phys,
                    row.width, row.count, row.size, row.offset);
    }
    return 0;
}

int dc_dfx_regs_config(const char *path)
{
    if (path == nullptr)
        return static_cast<int>(DC_MML_ERR_PARAM);
    dc_log_msg(kDfxLog, "reg cfg file{%s}\n", path);
    g_dfx_regs_cfg_file = path;
    return 0;
}

int dc_dfx_regs_dump(const char *arg)
{
    Entry direct;
    // An argument that scans to five dump fields is dumped directly, without reading any list. Any
    // other argument is a section name, and null means every section.
    if (arg != nullptr && scan_dfx_line(arg, direct) == 5) {
        dump_entry(direct);
        return 0;
    }
    // The dump always switches to the UIO list. After any dump that reads a list,
    // dc_dfx_regs_show_modules reads the UIO list too, until dc_dfx_regs_config sets another.
    g_dfx_regs_cfg_file = DC_DFX_REGS_UIO_FILE;
    dc_log_msg(kDfxLog, "UIO mode and g_dfx_regs_cfg_file is setted to be {%s}\n", g_dfx_regs_cfg_file);
    varda::MallocPtr<char> path = resolve(g_dfx_regs_cfg_file);
    if (!path)
        return 7;
    File in(std::fopen(path.get(), "rb"));
    if (!in) {
        std::printf("Cannot open cfg file {%s}\n", path.get());
        return static_cast<int>(DC_MML_ERR_PARAM);
    }
    const bool every = arg == nullptr || arg[0] == '\0';
    std::array<char, kLineSize> line;
    bool taken = false;
    std::string name;
    while (std::fgets(line.data(), static_cast<int>(line.size()), in.get()) != nullptr) {
        // Any line containing '[' is a header. A header with no usable name, or a name that is not
        // wanted, turns dumping off until the next header. Entries before the first header are
        // never dumped.
        if (std::strchr(line.data(), '[') != nullptr) {
            // A section is taken when its name equals arg exactly, case included, or when every
            // section is wanted.
            taken = section_name(line.data(), name) && (every || name == arg);
            if (taken)
                std::printf("----%s----\n", name.c_str());
            continue;
        }
        if (!taken)
            continue;
        Entry e;
        const int n = scan_dfx_line(line.data(), e);
        if (n == 5)
            dump_entry(e);
        else
            dc_log_msg(kDfxLog, "UIO mode and sscanf_s error ret:%d\n", n);
    }
    return 0;
}

int dc_dfx_regs_show_modules(void)
{
    if (g_dfx_regs_cfg_file == nullptr)
        return static_cast<int>(DC_MML_ERR_PARAM);
    varda::MallocPtr<char> path = resolve(g_dfx_regs_cfg_file);
    if (!path)
        return static_cast<int>(DC_MML_ERR_OPEN);
    File in(std::fopen(path.get(), "rb"));
    if (!in) {
        std::printf("Cannot open cfg file {%s}\n", path.get());
        return static_cast<int>(DC_MML_ERR_PARAM);
    }
    std::array<char, kLineSize> line;
    std::string name;
    // Prints every section name in file order, duplicates included. Lines without a header are
    // ignored.
    while (std::fgets(line.data(), static_cast<int>(line.size()), in.get()) != nullptr)
        if (section_name(line.data(), name))
            std::printf("%s\n", name.c_str());
    return 0;
}

int dc_dfx_regs_show(const char *args)
{
    if (args == nullptr || args[0] == '\0') {
        dc_dfx_regs_dump(nullptr);
        return 0;
    }
    // A nonempty argument that does not start with ':' does nothing and still returns 0.
    if (args[0] != ':')
        return 0;
    // A failed pattern check returns before any list is read.
    if (dc_regex_verify(args, "^:[a-zA-Z0-9_ _-]\\+$") != 0)
        return static_cast<int>(DC_MML_ERR_PATTERN);
    // The ':' is skipped so the bare name is compared. The dump's own return value is not passed
    // on.
    dc_dfx_regs_dump(args + 1);
    return 0;
}

}  // extern "C"
