// Patch messages: the record handlers, the MPU patch install and the
// preload, fed an arbitrary message and an arbitrary patchfile.md5, and
// checked for what must hold whatever the input: results within their
// codes, check files kept whole, and nothing written outside the patch
// trees.
//
// Input: the 837 data bytes of an 845-byte message, up to 64 bytes of
// file-type text (terminated at the end of the buffer, as callers do), then
// the old /boot/nextpatch/root/patchfile.md5.
#include <varda/bootif.h>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dranta_sim.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "files.h"
#include "fuzz.h"

namespace {

constexpr std::size_t kDataBytes = 837;
constexpr std::size_t kOwnerMax = 64;
constexpr const char *kM = "/boot/nextpatch/root/patchfile.md5";

// Where the handlers may write: the two patch trees, the check files of the
// patch tree, the update lock and the boot environment's own files.
const char *const kWatched[] = {"/", "/boot", "/boot/nextpatch", "/bootbak", "/bootbak/nextpatch", "/opt",
                                "/opt/rel2R015p03", "/etc", "/temp", "/temp/patch_temp_mnt", "/mnt",
                                "/mnt/opt"};

using Snapshot = std::map<std::string, std::pair<off_t, long>>;

// Names, sizes and change times of the watched directories' entries.
Snapshot snapshot()
{
    Snapshot snap;
    for (const char *dir : kWatched) {
        DIR *d = ::opendir(dir);
        if (d == nullptr)
            continue;
        while (const dirent *e = ::readdir(d)) {
            const std::string path = std::string(dir == std::string("/") ? "" : dir) + "/" + e->d_name;
            struct stat st {};
            if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                snap[path] = {st.st_size, st.st_mtim.tv_nsec ^ st.st_mtim.tv_sec};
            else
                snap[path] = {-1, 0};
        }
        ::closedir(d);
    }
    return snap;
}

int remove_entry(const char *path, const struct stat *, int, FTW *)
{
    return ::remove(path);
}

void remove_tree(const char *path) { ::nftw(path, remove_entry, 16, FTW_DEPTH | FTW_PHYS); }

using varda_fuzz::read_file;
using varda_fuzz::write_file;

bool is_hex_line_start(const std::string &text)
{
    if (text.size() < 34)
        return false;
    for (std::size_t i = 0; i < 32; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i])) || std::isupper(static_cast<unsigned char>(text[i])))
            return false;
    return text.compare(32, 2, "  ") == 0;
}

// The same board for every input: a patch tree, an unpacked package file,
// and patch trees that start empty.
void set_up(const std::uint8_t *old_md5, std::size_t len)
{
    static bool once = false;
    if (!once) {
        once = true;
        for (const char *dir : {"/opt/rel2R015p03", "/opt/rel2R015p03/nextpatch", "/opt/rel2R015p03/nextpatch/boot",
                                "/opt/rel2R015p03/nextpatch/lib", "/temp", "/temp/patch_temp_mnt", "/bootbak"})
            ::mkdir(dir, 0755);
        write_file("/opt/rel2R015p03/nextpatch/boot/a.bin", "boot a\n");
        write_file("/opt/rel2R015p03/nextpatch/lib/b.so", "lib b\n");
        write_file("/temp/patch_temp_mnt/a.bin", "new a\n");
        dranta_sim::set_env("cur_version", "/opt/rel2R015p03/");
    }
    remove_tree("/boot/nextpatch");
    remove_tree("/bootbak/nextpatch");
    ::mkdir("/boot/nextpatch", 0755);
    ::mkdir("/boot/nextpatch/root", 0755);
    write_file(kM, std::string_view(reinterpret_cast<const char *>(old_md5), len));
    // No partitions to write: the flash step is skipped.
    g_fun_list_intf.get_mtd_num_by_type = nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    varda_fuzz::Input in(data, size);
    const auto body = in.bytes(kDataBytes);
    const auto owner = in.bytes(kOwnerMax);
    const auto old_md5 = in.rest();

    // id, length, data, file-type text and the terminator the caller puts at
    // the end of its buffer.
    std::vector<std::uint32_t> words((8 + kDataBytes + kOwnerMax + 1 + 3) / 4, 0);
    std::vector<std::uint8_t> message(8 + kDataBytes + kOwnerMax + 1, 0);
    std::memcpy(message.data() + 8, body.data(), body.size());
    std::memcpy(message.data() + 8 + kDataBytes, owner.data(), owner.size());

    set_up(old_md5.data(), old_md5.size());
    const Snapshot before = snapshot();

    struct Call {
        pdtif_handler handler;
        std::initializer_list<int> results;
    };
    const Call calls[] = {
        {SetPrePatchinfo, {0, -1}},
        {SetNextPatchinfo, {0, -1}},
        {SetMpuPatchFlag, {0, -1}},
        {set_mpu_preload_patch_flag, {0, 1}},
    };
    for (const Call &c : calls) {
        std::memcpy(words.data(), message.data(), message.size());
        auto *msg = reinterpret_cast<pdtif_msg *>(words.data());
        const std::string md5_before = read_file(kM);
        const int r = c.handler(-1, msg);
        FUZZ_CHECK(std::find(c.results.begin(), c.results.end(), r) != c.results.end(), "result %d", r);
        if (c.handler == set_mpu_preload_patch_flag) {
            const std::string md5_after = read_file(kM);
            // The old check file, or a new one headed by the file's line.
            FUZZ_CHECK(md5_after == md5_before || is_hex_line_start(md5_after), "check file cut: %zu bytes",
                       md5_after.size());
            FUZZ_CHECK(r != 0 || is_hex_line_start(md5_after), "preloaded without its line");
            FUZZ_CHECK(::access("/boot/nextpatch/root/patchfile.md5_tmp", F_OK) != 0, "temporary file left");
        }
    }

    // Outside the patch trees only the lock file may have appeared.
    const Snapshot after = snapshot();
    for (const auto &[path, info] : after) {
        if (path == "/tmp" || path.rfind("/boot/nextpatch", 0) == 0 || path.rfind("/bootbak/nextpatch", 0) == 0 ||
            path == "/opt/rel2R015p03/nextpatch")
            continue;
        const auto was = before.find(path);
        FUZZ_CHECK(was != before.end(), "new entry outside the patch trees: %s", path.c_str());
        FUZZ_CHECK(was->second == info, "changed outside the patch trees: %s", path.c_str());
    }
    return 0;
}
