// UIO devices and their maps: lookup under /sys/class/uio by number, by
// class-entry name or by physical address, and mapping through the device
// node (map N lives at offset N * page size).
#include <varda/uio.h>

#include <brakset.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>

extern "C" {
uio_match_list g_uio_match_list;
}

namespace {

constexpr const char *kClassDir = "/sys/class/uio";
constexpr int kMaxDevices = UIO_MAX_DEVICES;
constexpr int kMaxMaps = UIO_MAX_MAPS;
constexpr int kMaxMapsByAddr = 256;
constexpr size_t kAttrPathLen = 256;
constexpr size_t kNodePathLen = 64;
constexpr size_t kAttrTextMax = 4095;
constexpr size_t kPathMax = 4096;

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
using CStr = std::unique_ptr<char, FreeDeleter>;

struct Dir {
    DIR *d;
    ~Dir() { if (d) closedir(d); }
};

struct Fd {
    int fd;
    ~Fd() { if (fd >= 0) close(fd); }
};

bool same(const char *a, const char *b) { return std::strcmp(a, b) == 0; }

// The text of a sysfs attribute, trailing newlines removed; null when the
// path does not resolve or the file cannot be read.
CStr read_attr(const char *path)
{
    CStr real(realpath(path, nullptr));
    if (!real)
        return nullptr;
    std::FILE *f = std::fopen(real.get(), "r");
    if (!f)
        return nullptr;
    CStr text(static_cast<char *>(std::malloc(kAttrTextMax + 1)));
    size_t n = text ? std::fread(text.get(), 1, kAttrTextMax, f) : 0;
    bool failed = !text || std::ferror(f);
    std::fclose(f);
    if (failed)
        return nullptr;
    while (n > 0 && text.get()[n - 1] == '\n')
        --n;
    text.get()[n] = '\0';
    return text;
}

// One numeric attribute (addr, offset, size) of a map; base 0 so that a
// 0x prefix reads as hexadecimal.
std::optional<uint64_t> read_map_number(const char *dev, int map, const char *attr, bool wide)
{
    char path[kAttrPathLen];
    if (sprintf_s(path, sizeof path, "%s/%s/maps/map%d/%s", kClassDir, dev, map, attr) < 0) {
        std::printf("sprintf_s failed, uio_name(%s), map_id(%d)\n", dev, map);
        return std::nullopt;
    }
    CStr text = read_attr(path);
    if (!text)
        return std::nullopt;
    errno = 0;
    char *end = nullptr;
    unsigned long long v = std::strtoull(text.get(), &end, 0);
    if (end == text.get() || errno == ERANGE || (!wide && v > UINT32_MAX))
        return std::nullopt;
    return v;
}

char *heap_copy(const char *s) { return s ? strdup(s) : nullptr; }

// Fill a map record from the map's attributes; the record is touched only
// when every attribute was read.
bool fill_map(uio_map_info *info, const char *sysname, int32_t dev_index, int map,
              const char *map_name)
{
    auto offset = read_map_number(sysname, map, "offset", false);
    auto addr = read_map_number(sysname, map, "addr", true);
    auto size = read_map_number(sysname, map, "size", false);
    if (!offset || !addr || !size)
        return false;
    CStr name(heap_copy(map_name));
    CStr dev(heap_copy(sysname));
    if (!name || !dev)
        return false;
    info->dev_index = dev_index;
    info->map_index = map;
    info->map_name = name.release();
    info->addr = *addr;
    info->offset = static_cast<uint32_t>(*offset);
    info->size = static_cast<uint32_t>(*size);
    info->dev_name = dev.release();
    return true;
}

void fill_dev(uio_dev_info *info, int32_t index, const char *name_path, const char *name,
              const char *version_path)
{
    info->index = index;
    info->name_path = heap_copy(name_path);
    info->name = heap_copy(name);
    info->version = version_path ? read_attr(version_path).release() : nullptr;
}

bool prepare_match_list()
{
    static std::once_flag once;
    std::call_once(once, [] {
        g_uio_match_list.count = 0;
        if (pthread_mutex_init(&g_uio_match_list.lock, nullptr) == 0)
            g_uio_match_list.lock_ready = 1;
    });
    return g_uio_match_list.lock_ready != 0;
}

struct MatchListLock {
    MatchListLock() { pthread_mutex_lock(&g_uio_match_list.lock); }
    ~MatchListLock() { pthread_mutex_unlock(&g_uio_match_list.lock); }
};

// Index of `name` in the match list, added when new: -1 when the list
// cannot be prepared, -2 when it is full.
int match_list_index(const char *name)
{
    if (!prepare_match_list())
        return -1;
    MatchListLock lock;
    auto &list = g_uio_match_list;
    for (uint32_t i = 0; i < list.count; ++i)
        if (same(list.names[i], name))
            return static_cast<int>(i);
    if (list.count >= kMaxDevices)
        return -2;
    char *copy = heap_copy(name);
    if (!copy)
        return -2;
    list.names[list.count] = copy;
    return static_cast<int>(list.count++);
}

// The name the match list holds at `index`, or null.
CStr match_list_name(uint32_t index)
{
    if (!g_uio_match_list.lock_ready)
        return nullptr;
    MatchListLock lock;
    if (index >= g_uio_match_list.count)
        return nullptr;
    return CStr(heap_copy(g_uio_match_list.names[index]));
}

int open_flags(uint32_t flags)
{
    return (flags & 1u) ? O_RDWR | O_NOFOLLOW : O_RDWR | O_SYNC | O_NOFOLLOW;
}

off_t map_offset(int map) { return static_cast<off_t>(map) * sysconf(_SC_PAGESIZE); }

// Overflow-free form of addr <= phys && phys + len <= addr + size.
bool covers(uint64_t addr, uint64_t size, uint64_t phys, uint64_t len)
{
    return phys >= addr && phys - addr <= size && len <= size - (phys - addr);
}

struct PhysMatch {
    std::array<char, NAME_MAX + 1> entry;
    int map;
    uint64_t addr;
};

// The first map of any class entry whose range covers [phys, phys + len).
std::optional<PhysMatch> find_map_by_phys(uint64_t phys, uint32_t len)
{
    Dir dir{opendir(kClassDir)};
    if (!dir.d) {
        std::printf("open %s err, errno:%d\n", kClassDir, errno);
        return std::nullopt;
    }
    while (const dirent *de = readdir(dir.d)) {
        if (same(de->d_name, ".") || same(de->d_name, ".."))
            continue;
        for (int i = 0; i < kMaxMapsByAddr; ++i) {
            auto addr = read_map_number(de->d_name, i, "addr", true);
            auto size = addr ? read_map_number(de->d_name, i, "size", false) : std::nullopt;
            if (!addr || !size || !covers(*addr, *size, phys, len))
                continue;
            PhysMatch m{{}, i, *addr};
            int rt = memcpy_s(m.entry.data(), m.entry.size(), de->d_name, std::strlen(de->d_name) + 1);
            if (rt != EOK) {
                std::printf("memcpy_s err, d_name:%s, err:%d\n", de->d_name, rt);
                std::printf("reset action err, ret:%d\n", rt);
                return std::nullopt;
            }
            return m;
        }
    }
    return std::nullopt;
}

}  // namespace

extern "C" {

void init_uio_dev_info(uio_dev_info *info)
{
    if (!info) {
        std::printf("[init_uio_dev_info error]:info is NULL\n");
        return;
    }
    info->index = -1;
    info->name_path = nullptr;
    info->name = nullptr;
    info->version = nullptr;
}

void destroy_uio_dev_info(uio_dev_info *info)
{
    if (!info) {
        std::printf("destroy_uio_dev_info para is NULL\n");
        return;
    }
    std::free(info->name_path);
    std::free(info->name);
    std::free(info->version);
    info->name_path = nullptr;
    info->name = nullptr;
    info->version = nullptr;
}

void init_uio_map_info(uio_map_info *info)
{
    if (!info) {
        std::printf("init_uio_map_info para is NULL\n");
        return;
    }
    info->map_index = -1;
    info->map_name = nullptr;
    info->addr = 0;
    info->offset = 0;
    info->size = 0;
    info->dev_name = nullptr;
}

void destroy_uio_map_info(uio_map_info *info)
{
    if (!info) {
        std::printf("destroy_uio_map_info para is NULL\n");
        return;
    }
    std::free(info->map_name);
    std::free(info->dev_name);
    info->map_name = nullptr;
    info->dev_name = nullptr;
}

int uio_find_dev(int start, const char *name, uio_dev_info *info)
{
    if (!name || start < 0)
        return -1;

    char path[kAttrPathLen];
    for (int n = start; n < kMaxDevices; ++n) {
        sprintf_s(path, sizeof path, "%s/uio%d/name", kClassDir, n);
        CStr text = read_attr(path);
        if (!text)
            break;
        if (same(text.get(), name)) {
            if (info) {
                char version[kAttrPathLen];
                sprintf_s(version, sizeof version, "%s/uio%d/version", kClassDir, n);
                fill_dev(info, n, path, name, version);
            }
            return n;
        }
    }

    // A class entry called like the device.  A name with a slash would
    // reach outside the class directory.
    if (std::strchr(name, '/') != nullptr)
        return -1;
    if (sprintf_s(path, sizeof path, "%s/%s/name", kClassDir, name) < 0) {
        std::printf("sprintf_s failed, uio_name = %s\n", name);
        return -1;
    }
    CStr text = read_attr(path);
    if (!text || !same(text.get(), name))
        return -1;
    if (info) {
        char version[kAttrPathLen];
        if (sprintf_s(version, sizeof version, "%s/%s/version", kClassDir, name) < 0) {
            std::printf("sprintf_s path fialed, uio_name = %s\n", name);
            fill_dev(info, 0, path, name, nullptr);
            return -2;
        }
        fill_dev(info, 0, path, name, version);
    }
    return match_list_index(name);
}

int uio_find_dev_map(uint32_t dev_index, int start, const char *map_name, uio_map_info *info)
{
    if (dev_index >= kMaxDevices || !map_name || start < 0)
        return -1;

    char path[kAttrPathLen];
    for (int i = start; i < kMaxMaps; ++i) {
        sprintf_s(path, sizeof path, "%s/uio%u/maps/map%d/name", kClassDir, dev_index, i);
        CStr text = read_attr(path);
        if (!text)
            break;
        if (!same(text.get(), map_name))
            continue;
        if (!info)
            return i;
        char dev[16];
        if (sprintf_s(dev, sizeof dev, "uio%u", dev_index) < 0)
            std::printf("sprintf_s path falied, dev_index = %d\n", static_cast<int>(dev_index));
        else if (fill_map(info, dev, static_cast<int32_t>(dev_index), i, map_name))
            return i;
        break;
    }

    CStr name = match_list_name(dev_index);
    if (!name)
        return -1;
    for (int i = start; i < kMaxMaps; ++i) {
        int rt = sprintf_s(path, sizeof path, "%s/%s/maps/map%d/name", kClassDir, name.get(), i);
        if (rt < 0) {
            std::printf("sprintf_s %s failed, rt = %d\r\n", name.get(), rt);
            return rt;
        }
        CStr text = read_attr(path);
        if (!text)
            break;
        if (!same(text.get(), map_name))
            continue;
        if (info && !fill_map(info, name.get(), 0, i, map_name))
            return -2;
        return i;
    }
    return -3;
}

int uio_get_index(const char *dev_name, const char *map_name, int *dev_index, int *map_index)
{
    if (!dev_name || !map_name || !dev_index || !map_index) {
        std::printf("Some parameter is illegal\n");
        return -1;
    }
    int dev = uio_find_dev(0, dev_name, nullptr);
    if (dev < 0) {
        std::printf("find uio dev(%s) failed, _uio_index[%d]\n", dev_name, dev);
        return -2;
    }
    int map = uio_find_dev_map(static_cast<uint32_t>(dev), 0, map_name, nullptr);
    if (map < 0) {
        std::printf("find map(%s) of uio dev(%s) failed, _map_index[%d]\n", map_name, dev_name, map);
        return -3;
    }
    *dev_index = dev;
    *map_index = map;
    return 0;
}

char *get_real_path(const char *path, uint32_t limit)
{
    if (!path || limit == 0) {
        std::printf("path is null, or len is 0\n");
        return nullptr;
    }
    size_t len = strnlen(path, static_cast<size_t>(limit) + 1);
    if (len > limit) {
        std::printf("strlen(len)(%zu) > len (%zu)\n", std::strlen(path), static_cast<size_t>(limit));
        return nullptr;
    }
    CStr out(static_cast<char *>(std::malloc(kPathMax)));
    if (!out) {
        std::printf("malloc fails, errno:%d\n", errno);
        return nullptr;
    }
    static_assert(kPathMax >= PATH_MAX, "realpath needs PATH_MAX bytes");
    if (len > kPathMax || realpath(path, out.get()) == nullptr) {
        std::printf("path check fail, %s\n", path);
        return nullptr;
    }
    return out.release();
}

int uio_get_map_vaddr(const char *dev_name, const char *map_name, uint32_t length, uint32_t flags,
                      void **out)
{
    if (!dev_name || !map_name || !out || length == 0) {
        std::printf("para is NULL\n");
        return -1;
    }
    int dev = -1;
    int map = -1;
    int ret = uio_get_index(dev_name, map_name, &dev, &map);
    if (ret != 0) {
        std::printf("uio_get_index %s/%s err, ret:%x\n", dev_name, map_name, static_cast<unsigned>(ret));
        return -2;
    }

    char node[kNodePathLen];
    CStr listed = match_list_name(static_cast<uint32_t>(dev));
    if (listed && same(listed.get(), dev_name)) {
        ret = snprintf_s(node, sizeof node, sizeof node - 1, "/dev/%s", dev_name);
        if (ret < 0)
            std::printf("snprintf_s err, /dev/%s, ret:%d\n", dev_name, ret);
    } else {
        ret = snprintf_s(node, sizeof node, sizeof node - 1, "/dev/uio%d", dev);
        if (ret < 0)
            std::printf("snprintf_s err, /dev/uio%d, ret:%d\n", dev, ret);
    }
    if (ret < 0) {
        std::printf("get adapt uio full-path name(%s) err, ret:%x\n", dev_name, static_cast<unsigned>(ret));
        return -3;
    }

    CStr real(get_real_path(node, kNodePathLen));
    if (!real) {
        std::printf("get real path(%s) err\n", node);
        return -4;
    }
    Fd fd{open(real.get(), open_flags(flags))};
    if (fd.fd < 0) {
        std::printf("open %s err, errno:%d\n", real.get(), errno);
        return -5;
    }
    void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd.fd, map_offset(map));
    if (p == MAP_FAILED || p == nullptr) {
        std::printf("mmap fails, errno:%d\n", errno);
        return -6;
    }
    *out = p;
    return 0;
}

int uio_get_vaddr_with_phy_addr(uint64_t phys, uint32_t length, uint32_t flags, void **base,
                                uint64_t *offset)
{
    if (length == 0 || !base || !offset) {
        std::printf("some par is illeagel.\n");
        return -1;
    }

    auto found = find_map_by_phys(phys, length);
    if (!found) {
        std::printf("mathch uio map failed, len(0x%x), ret:%d.\n", length, -2);
        return -2;
    }
    const char *entry = found->entry.data();
    uint64_t addr = found->addr;

    char node[kNodePathLen];
    int rt = snprintf_s(node, sizeof node, sizeof node - 1, "/dev/%s", entry);
    if (rt < 0) {
        std::printf("snprintf_s err, ret:%d, uio name:%s\n", rt, entry);
        return -3;
    }
    CStr real(get_real_path(node, kNodePathLen));
    if (!real) {
        std::printf("get real path err, %s\n", node);
        return -4;
    }
    Fd fd{open(real.get(), open_flags(flags))};
    if (fd.fd < 0) {
        std::printf("open %s failed, errno:%d\n", real.get(), errno);
        return -5;
    }
    uint64_t span = phys + length - addr;
    void *p = span <= SIZE_MAX
                  ? mmap(nullptr, static_cast<size_t>(span), PROT_READ | PROT_WRITE, MAP_SHARED, fd.fd,
                         map_offset(found->map))
                  : MAP_FAILED;
    if (p == MAP_FAILED) {
        std::printf("mmap failed, errno:%d\n", span <= SIZE_MAX ? errno : EOVERFLOW);
        return -6;
    }
    *base = p;
    *offset = phys - addr;
    return 0;
}

}  // extern "C"
