// The CPU isolation map (bit n: CPU n is kept apart from the general work)
// and the zq5105 configuration query through the board-services node.
//
// With dynamic CPU switching the map is the complement of the cpuset of
// /cgroup1/group0 and lives in one System V shared-memory word for all
// processes; otherwise it comes from the boot environment's isolate_cpus
// and each process keeps its own.
#include <varda/bootif.h>

#include <brakset.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "../platform/own_file.h"
#include "../platform/shared_names.h"
#include "bootenv_reply.h"
#include "bootif_files.h"
#include "bootif_log.h"
#include "env_value.h"

namespace varda::bootif {

namespace {

constexpr uint32_t kUnsetAll = 0xFFFFFFFF;
constexpr const char *kCgroupRoot = "/cgroup1";
constexpr const char *kCpusetCpus = "/cgroup1/group0/cpuset.cpus";
constexpr const char *kKeyFile = "/opt/zedi8/tmp/cpu_iso_map";
constexpr const char *kKeyFolder = varda::shared_names::kCpuMapKey.folder;
constexpr const char *kKeyName = varda::shared_names::kCpuMapKey.name;
constexpr int kKeyProject = 3;
// The key file and the segment are shared with the platform account by
// design.  A second name on the key file is no reason to replace it (a new
// key would split the map between processes), only not to give it away.
constexpr unsigned kMapNameRules = varda::shared_names::kCpuMapKey.rules;
constexpr unsigned kGiveAwayRules = varda::kSharedWithPlatform | varda::kOneName;
// What the map's segment records it holds.
constexpr uint64_t kMapKind = 0x4350554d;
constexpr int kShmMode = 0660;
constexpr uint32_t kMapBits = 32;

bool is_set(uint32_t map) { return map != 0 && map != kUnsetAll; }

// Bounded copy of the map word into the caller's output.
void store_out(uint32_t *out, std::size_t out_size, uint32_t value)
{
    const errno_t r = memcpy_s(out, out_size, &value, sizeof value);
    if (r != EOK)
        syslog(LOG_ERR, "get_cpu_iso_map error:err=%d", r);
}

// A decimal number; saturates far above any CPU count instead of wrapping.
uint32_t parse_number(const char *&p)
{
    uint32_t v = 0;
    while (std::isdigit(static_cast<unsigned char>(*p))) {
        v = v > 100000000u ? 1000000000u : v * 10 + static_cast<uint32_t>(*p - '0');
        ++p;
    }
    return v;
}

// The word in use, chosen as the first query does: the shared word with
// dynamic switching, else the process's own.  Null when the shared word
// cannot be attached.
uint32_t *choose_map_word()
{
    if (g_cpu_isolate_map != nullptr)
        return g_cpu_isolate_map;
    if (varda_is_sup_dyn_cpu_sw() != 0) {
        g_cpu_isolate_map = varda_cpu_iso_shm_init(sizeof(uint32_t));
        if (g_cpu_isolate_map == nullptr)
            syslog(LOG_ERR, "Fail to init cpu iso map share memory");
    } else {
        g_cpu_isolate_map = &cpu_isolate_map;
    }
    return g_cpu_isolate_map;
}

bool map_word_is_shared() { return g_cpu_isolate_map != &cpu_isolate_map; }

// Another user's segment at the map's key would be theirs to write the map
// every root process answers with; one too small answers nothing.
void note_foreign_map(const char *name, const shmid_ds &ds, bool removed)
{
    syslog(LOG_ERR, "cpu iso map share memory of %s made by uid %u, mode 0%o, size %zu: %s", name,
           static_cast<unsigned>(ds.shm_perm.cuid), static_cast<unsigned>(ds.shm_perm.mode & 0777),
           static_cast<size_t>(ds.shm_segsz), removed ? "removed" : "not ours to remove");
}

// Without dynamic switching: the complement of isolate_cpus, CPUs 0-7.
void map_from_env(uint32_t *out, std::size_t out_size)
{
    EnvValue buf;
    if (get_env_value("isolate_cpus", buf) != 0) {
        BOOTIF_INFO("env isolate_cpus is NULL, set default 0xf.\n");
        store_out(out, out_size, 0);
        return;
    }
    const auto isolate = static_cast<uint32_t>(std::strtoul(buf.data(), nullptr, 0));
    const uint32_t map = ~isolate & 0xFF;
    const errno_t r = memcpy_s(g_cpu_isolate_map, out_size, &map, sizeof map);
    if (r != EOK) {
        syslog(LOG_ERR, "g_cpu_isolate_map error:err=%d", r);
        return;
    }
    BOOTIF_INFO("cpu_isolate_map[0]=0x%x .\n", *g_cpu_isolate_map);
    store_out(out, out_size, *g_cpu_isolate_map);
}

// The 88-byte record of the board-services node's register commands, read
// and written little-endian at fixed offsets (its fields overlap).
constexpr std::size_t kHalArgSize = 88;
constexpr std::size_t kHalDevId = 0;
constexpr std::size_t kHalWidth = 4;
constexpr std::size_t kHalAddr = 8;
constexpr std::size_t kHalValue = 20;
constexpr unsigned long kHalPhysRead = 0xF0000004;
constexpr uint32_t kZq5105CfgReg = 0xF3E01090;

struct HalIoctlArg {
    std::array<uint8_t, kHalArgSize> b{};

    void put32(std::size_t off, uint32_t v)
    {
        for (std::size_t i = 0; i < 4; ++i)
            b[off + i] = static_cast<uint8_t>(v >> (8 * i));
    }
    uint32_t get32(std::size_t off) const
    {
        return uint32_t{b[off]} | uint32_t{b[off + 1]} << 8 | uint32_t{b[off + 2]} << 16 |
               uint32_t{b[off + 3]} << 24;
    }
};
static_assert(sizeof(HalIoctlArg) == kHalArgSize);

}  // namespace

}  // namespace varda::bootif

using namespace varda::bootif;  // NOLINT: this file's own helpers

extern "C" {

uint32_t cpu_isolate_map = kUnsetAll;
uint32_t *g_cpu_isolate_map = nullptr;

void bitmap_parselist(const char *list, uint32_t *mask, uint32_t nbits)
{
    if (list == nullptr) {
        syslog(LOG_ERR, "bit map parselist para is NULL\n");
        return;
    }
    if (mask == nullptr) {
        syslog(LOG_ERR, "maskp is NULL\n");
        return;
    }
    const char *p = list;
    for (;;) {
        if (!std::isdigit(static_cast<unsigned char>(*p))) {
            syslog(LOG_ERR, "bit map parselist para error\n");
            return;
        }
        const uint32_t a = parse_number(p);
        uint32_t b = a;
        if (*p == '-') {
            ++p;
            if (!std::isdigit(static_cast<unsigned char>(*p))) {
                syslog(LOG_ERR, "bit map parselist para error\n");
                return;
            }
            b = parse_number(p);
        }
        if (b < a || b >= nbits) {
            syslog(LOG_ERR, "bit map parselist para check error\n");
            return;
        }
        for (uint32_t bit = a; bit <= b; ++bit)
            mask[bit / 32] |= 1u << (bit % 32);
        if (*p == ',')
            ++p;
        if (*p == '\0' || *p == '\n')
            return;
    }
}

int update_cpu_iso_map(const char *path, const char *pattern, int invert)
{
    if (path == nullptr) {
        syslog(LOG_ERR, "update_cpu_iso_map filename is NULL.");
        return -1;
    }
    std::array<char, 1024> text{};
    std::array<char, kPathMax + 1> resolved{};
    if (!resolve_path(path, resolved.data())) {
        syslog(LOG_ERR, "file name %s error:len=%u", path, static_cast<unsigned>(strnlen(path, kPathMax + 1)));
        return -1;
    }
    UniqueFd fd(::open(resolved.data(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) {
        if (errno != ENOENT)
            syslog(LOG_ERR, "open %s for cpu iso map error:%d", resolved.data(), errno);
        return -1;
    }
    const ssize_t n = ::read(fd.get(), text.data(), text.size() - 1);
    if (n <= 0) {
        syslog(LOG_ERR, "read update iso name error:len=%d", static_cast<int>(n));
        return -1;
    }
    if (text[0] == '\0') {
        syslog(LOG_ERR, "read update iso name error:ln=%d, len=%d", static_cast<int>(std::strlen(text.data())),
               static_cast<int>(n));
        return -1;
    }
    uint32_t *word = choose_map_word();
    if (word == nullptr)
        return -1;
    const char *list = text.data();
    if (pattern != nullptr && pattern[0] != '\0') {
        list = std::strstr(text.data(), pattern);
        if (list == nullptr) {
            *word = 0;
            syslog(LOG_ERR, "The cpu isolate map set to default.");
            return 0;
        }
        list += std::strlen(pattern);
    }
    uint32_t map = 0;
    bitmap_parselist(list, &map, kMapBits);
    if (invert != 0)
        map = ~map;
    if (map != *word) {
        *word = map;
        syslog(LOG_ERR, "The cpu isolate map update to 0x%x.", map);
    }
    return 0;
}

int varda_is_dir(const char *path)
{
    if (path == nullptr) {
        syslog(LOG_ERR, "%s: param is NULL\n", "varda_is_dir");
        return 0;
    }
    struct stat st {};
    if (::stat(path, &st) != 0) {
        if (errno != ENOENT)
            syslog(LOG_ERR, "Fail to stat %s, errno %d.", path, errno);
        return 0;
    }
    return S_ISDIR(st.st_mode) ? 1 : 0;
}

int varda_is_sup_dyn_cpu_sw(void) { return varda_is_dir(kCgroupRoot); }

}  // extern "C"

namespace {

// The key file's folder, or false after logging.
bool open_key_folder(varda::SharedDir *dir)
{
    if (dir->open(kKeyFolder, kMapNameRules))
        return true;
    syslog(LOG_ERR, "Fail to open %s,fd=%d,errno=%d", kKeyFile, -1, errno);
    return false;
}

// Gives the key file open at `fd` to the platform account: one already
// the account's is kept as it is; one of root's with a second name is
// used but not given away, as the other name could be any file of root's.
int give_key_file_away(int fd, const struct stat &st)
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (!varda::platform_account(&uid, &gid)) {
        syslog(LOG_ERR, "[CPU_ISO_MAP]PW Is Null");
        return 1;
    }
    if (st.st_uid == uid && S_ISREG(st.st_mode))
        return 0;
    int ret = varda::trusted_entry(st, S_IFREG, kGiveAwayRules) ? ::fchown(fd, uid, gid) : -1;
    if (ret == 0)
        ret = ::fchmod(fd, 0640);
    if (ret != 0) {
        syslog(LOG_ERR, "[CPU_ISO_MAP]set file own or mod unsuccess(ret:%d)", ret);
        return 1;
    }
    return 0;
}

void give_away_when_opened(int fd, const struct stat &st)
{
    if (give_key_file_away(fd, st) != 0)
        syslog(LOG_ERR, "change file own or mod unsuccess");
}

}  // namespace

extern "C" {

// The key follows the file's inode: only a plain file of root, ours or the
// platform account, made afresh otherwise.  Opened under the key's lock, as
// a peer attaching the map may be putting another file back at the name.
int varda_create_cpu_ios_map(void)
{
    varda::SharedDir dir;
    if (!open_key_folder(&dir))
        return 0;
    varda::NameLock lock;
    const int fd = lock.take_key(kKeyName, kMapNameRules)
                       ? dir.open_file(kKeyName, O_RDWR | O_CLOEXEC, 0660, kMapNameRules)
                       : -1;
    if (fd < 0) {
        syslog(LOG_ERR, "Fail to open %s,fd=%d,errno=%d", kKeyFile, fd, errno);
        return 0;
    }
    ::close(fd);
    return 1;
}

// Through a descriptor of the key file as made, so that a link put at its
// path gives nothing away.
int varda_cpuisomap_file_changeown(void)
{
    varda::SharedDir dir;
    if (!open_key_folder(&dir))
        return 1;
    varda::NameLock lock;
    UniqueFd fd(lock.take_key(kKeyName, kMapNameRules)
                    ? dir.open_file(kKeyName, O_RDONLY | O_CLOEXEC, 0660, kMapNameRules)
                    : -1);
    struct stat st {};
    if (!fd.ok() || ::fstat(fd.get(), &st) != 0) {
        syslog(LOG_ERR, "[CPU_ISO_MAP]set file own or mod unsuccess(ret:%d)", -1);
        return 1;
    }
    return give_key_file_away(fd.get(), st);
}

uint32_t *varda_cpu_iso_shm_init(size_t size)
{
    if (varda_create_cpu_ios_map() == 0)
        return nullptr;
    varda::SharedDir dir;
    if (!open_key_folder(&dir))
        return nullptr;
    const varda::SegmentRequest req{kKeyProject, 0660, size, kShmMode, {kMapKind, 0, 0},
                                    varda::shared_names::kCpuMapWord.rules, note_foreign_map,
                                    give_away_when_opened};
    varda::KeyedSegment map;
    if (!varda::attach_keyed_segment(dir, kKeyName, req, &map)) {
        syslog(LOG_ERR, "get shm_id fail,key file:%s,errno=%d", kKeyFile, errno);
        return nullptr;
    }
    auto *word = static_cast<uint32_t *>(map.addr);
    *word = kUnsetAll;
    return word;
}

void get_cpu_iso_map(uint32_t *out, size_t out_size)
{
    if (out == nullptr) {
        syslog(LOG_ERR, "iso_map is NULL");
        return;
    }
    if (g_cpu_isolate_map != nullptr && is_set(*g_cpu_isolate_map)) {
        store_out(out, out_size, *g_cpu_isolate_map);
        return;
    }
    if (choose_map_word() == nullptr) {
        store_out(out, out_size, 0);
        return;
    }
    if (!map_word_is_shared()) {
        map_from_env(out, out_size);
        return;
    }
    const bool ok = update_cpu_iso_map(kCpusetCpus, nullptr, 1) == 0;
    store_out(out, out_size, ok ? *g_cpu_isolate_map : 0);
}

int GetIsolateCpuMap(int, pdtif_msg *msg)
{
    if (msg == nullptr)
        return -1;
    uint32_t map = 0;
    get_cpu_iso_map(&map, sizeof map);
    const errno_t r = memcpy_s(msg->data, sizeof map, &map, sizeof map);
    if (r != EOK) {
        syslog(LOG_ERR, "GetIsolateCpuMap error:err=%d", r);
        return -1;
    }
    msg->length = 4;
    return 0;
}

void bsp_cpu_deploy_update(void)
{
    if (update_cpu_iso_map(kCpusetCpus, "", 1) != 0)
        BOOTIF_INFO("bsp cpu deploy update fail\n");
}

int varda_get_zq5105_cfg(const char *dev_path, uint32_t *value)
{
    if (dev_path == nullptr || value == nullptr) {
        BOOTIF_ERR("varda_get_zq5105_cfg input null\r\n");
        return -1;
    }
    std::array<char, kPathMax + 1> resolved{};
    if (!resolve_path(dev_path, resolved.data())) {
        BOOTIF_ERR("realpath failed\r\n");
        return 1;
    }
    UniqueFd fd(::open(resolved.data(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok()) {
        BOOTIF_ERR("[varda_vesk_dev_ctl] open failed %s\r\n", resolved.data());
        return 1;
    }
    HalIoctlArg arg;
    arg.put32(kHalDevId, 0);
    arg.put32(kHalWidth, 4);
    arg.put32(kHalAddr, kZq5105CfgReg);
    const int r = ::ioctl(fd.get(), kHalPhysRead, arg.b.data());
    if (r < 0)
        BOOTIF_ERR("[varda_vesk_dev_ctl] ioctl failed: %d\r\n", r);
    *value = arg.get32(kHalValue);
    return r;
}

}  // extern "C"
