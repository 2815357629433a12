// Every fixed shared name root keeps for its peers, against every plant
// another local user can put there: root uses none of them, is never
// blocked, keeps one file or segment for all its processes and loses
// nothing.  A row is one line in kRows and one small function.
#include "../../lib/platform/raii.h"
#include "../../lib/platform/sem_impl.h"
#include "../../lib/platform/shared_names.h"

#include <varda/bootif.h>
#include <varda/diag.h>
#include <varda/diag_console.h>
#include <varda/flash_param.h>
#include <varda/os.h>
#include <varda/print.h>
#include <varda/sem.h>

#include <gtest/gtest.h>
#include <test_util.h>

#include "../bootif/spk_builder.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace names = varda::shared_names;
using namespace std::chrono_literals;

// ---- root's uses of the names ----------------------------------------------

// What root holds while it uses a name; `shared` tells, in a process forked
// meanwhile that uses the name afresh, whether it reached the same file or
// segment (and what root put there is still there).
struct Use {
    bool ok = false;
    std::function<bool()> shared;
    std::function<void()> release;
};

Use update_lock_use()
{
    const int fd = update_lock(-1, LOCK_EX);
    if (fd < 0)
        return {};
    // Another process that opens the name is held off by root's lock.
    return {true,
            [] {
                const int probe = open("/tmp/tmp_for_bsp_sync", O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
                const bool held = probe >= 0 && flock(probe, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
                close(probe);
                return held;
            },
            [fd] { update_lock(fd, LOCK_UN); }};
}

constexpr uint32_t kShare = 0x5A;

// A cross-process semaphore of `family` taken; a later process's own
// record on the same share id must find it held.
Use lock_use(varda::sem::Family &family)
{
    auto *rec = new dc_sem_rec{};
    if (!varda::sem::create_record(family, *rec, DC_SEM_CROSS_PROCESS, 1, kShare) || dc_sem_down(rec) != DC_OK) {
        delete rec;
        return {};
    }
    return {true,
            [&family] {
                // Its own record opens its own description of the lock file,
                // which root's lock holds off.
                dc_sem_rec mine{};
                return varda::sem::create_record(family, mine, DC_SEM_CROSS_PROCESS, 1, kShare) &&
                       flock(mine.flock_fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
            },
            [&family, rec] {
                dc_sem_up(rec);
                varda::sem::delete_record(family, rec);  // records are never freed
            }};
}

varda::sem::Family g_sem_family{{names::kSemLockFolder.folder, names::kSemLockFolder.name, 0770}};
varda::sem::Family g_log_family{{names::kLogLockFolder.folder, names::kLogLockFolder.name, 0750}};

Use sem_lock_use() { return lock_use(g_sem_family); }
Use log_lock_use() { return lock_use(g_log_family); }

int no_flash(uint32_t, uint32_t, uint32_t, void *) { return -1; }
int no_write(uint32_t, uint32_t, uint32_t, const void *) { return -1; }
int no_erase(uint32_t, uint32_t, uint32_t) { return -1; }
constexpr dc_flash_para_info kArea{no_flash, no_write, no_erase, 0x200, 1, 0x800, 1, 64};

// The area's image with a mark in it: a later process's image is the
// same segment and shows the mark.
Use flash_area_use()
{
    dc_flash_para_handle *h = dc_new_flash_para(&kArea);
    if (h == nullptr)
        return {};
    std::memset(h->main, 0x6B, kArea.len);
    return {true,
            [h] {
                dc_flash_para_handle *mine = dc_new_flash_para(&kArea);
                // Not deleted: that would remove the segment under root.
                return mine != nullptr && mine->main_shmid == h->main_shmid &&
                       static_cast<uint8_t *>(mine->main)[kArea.len - 1] == 0x6B;
            },
            [h] { dc_delete_flash_para(h); }};
}

// The map word: a later process attaching it marks it unset, in root's
// word too.
Use cpu_map_use()
{
    uint32_t *word = varda_cpu_iso_shm_init(4);
    if (word == nullptr)
        return {};
    *word = 0x1234;
    return {true,
            [word] {
                uint32_t *mine = varda_cpu_iso_shm_init(4);
                return mine != nullptr && *word == 0xFFFFFFFFu;
            },
            [word] { shmdt(word); }};
}

// ---- names made afresh at each use: root gets its answer, in a later
// process too ----

constexpr const char *kPackage = "/tmp/pkg.spk";

bool version_query()
{
    if (access(kPackage, F_OK) != 0) {
        spk_test::Package p;
        p.files = {{SPK_ID_VER_DESC, spk_test::ver_desc("[Soft Ver]{V7}"), {}}};
        if (!spk_test::write_bytes(kPackage, p.build()))
            return false;
    }
    alignas(pdtif_msg) std::array<uint8_t, 8 + 4200> bytes{};
    auto *msg = reinterpret_cast<pdtif_msg *>(bytes.data());
    std::memcpy(msg->data, kPackage, std::strlen(kPackage) + 1);
    return GetPktVer(-1, msg) == 0 && std::strcmp(reinterpret_cast<const char *>(msg->data), "V7") == 0;
}

int said(const char *args)
{
    dc_mml_scmd_printf("said%s\n", args);
    return 0;
}

bool mml_command()
{
    dc_mml_scmd_register("say", said, nullptr);
    dc_mml_register_parser(0, dc_mml_scmd_parser);
    char *buf = nullptr;
    uint32_t len = 0;
    const bool ok = dc_mml_cmd("say:it", &buf, &len) == 0 && buf != nullptr && std::strncmp(buf, "said:it\n", 8) == 0;
    dc_free(buf);
    return ok;
}

bool captured_command()
{
    char *text = nullptr;
    std::size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    dc_mml_scmd_printf_set(out);
    const int rc = dc_mml_system("echo captured");
    dc_mml_scmd_printf_set(nullptr);
    std::fclose(out);
    const bool ok = rc == 0 && std::string(text, size) == "captured\n";
    std::free(text);
    return ok;
}

bool recorded_page()
{
    int sink[2];
    if (pipe(sink) != 0)
        return false;
    g_diag_io_fd = sink[1];
    const bool recorded = diag_start_output_recording() >= 0;
    diag_printf("page");
    diag_stop_output_recording();
    const bool replayed = diag_show_output_recording() == 0;
    g_diag_io_fd = -1;
    close(sink[1]);
    char shown[32] = {};
    const ssize_t n = read(sink[0], shown, sizeof shown - 1);
    close(sink[0]);
    return recorded && replayed && n == 9 && std::strcmp(shown, "pagepage\n") == 0;
}

template <bool (*Answer)()>
Use fresh_use()
{
    if (!Answer())
        return {};
    return {true, [] { return Answer(); }, [] {}};
}

// ---- the rows ------------------------------------------------------------------

struct Row {
    const names::Name *name;
    const char *path;       // the name, its pattern filled
    const char *loop_path;  // where another user's loop plants (a name in a folder they may write)
    Use (*use)();
};

const Row kRows[] = {
    {&names::kUpdateLock, "/tmp/tmp_for_bsp_sync", "/tmp/tmp_for_bsp_sync", update_lock_use},
    {&names::kSemLockFolder, "/tmp/flock", "/tmp/flock", sem_lock_use},
    {&names::kSemLockFile, "/tmp/flock/0000005A", "/tmp/flock", sem_lock_use},
    {&names::kLogLockFolder, "/tmp/logflock", "/tmp/logflock", log_lock_use},
    {&names::kLogLockFile, "/tmp/logflock/0000005A", "/tmp/logflock", log_lock_use},
    {&names::kFlashAreaKey, "/tmp/ftok_1_200", "/tmp/ftok_1_200", flash_area_use},
    {&names::kCpuMapKey, "/opt/zedi8/tmp/cpu_iso_map", "/opt/zedi8/tmp/cpu_iso_map", cpu_map_use},
    {&names::kVersionFile, "/tmp/ver_desc.bin", "/tmp/ver_desc.bin", fresh_use<version_query>},
    {&names::kMmlOut, DC_MML_OUT_FILE, DC_MML_OUT_FILE, fresh_use<mml_command>},
    {&names::kSysCmdOut, DC_CMD_CAPTURE_FILE, DC_CMD_CAPTURE_FILE, fresh_use<captured_command>},
    {&names::kDiagOut, DIAG_RECORD_FILE, DIAG_RECORD_FILE, fresh_use<recorded_page>},
};

// The segment rows' keys: ftok's project by name.
int project_of(const Row &row) { return row.name == &names::kCpuMapKey ? 3 : 0; }
bool has_segment(const Row &row) { return row.name == &names::kFlashAreaKey || row.name == &names::kCpuMapKey; }

// ---- the plants ----------------------------------------------------------------

enum class Plant { kNothing, kTheirFile, kLink, kFifo, kTheirFolder, kSecondName, kTheirSegment, kLoop };

const char *plant_name(Plant p)
{
    switch (p) {
    case Plant::kNothing: return "nothing";
    case Plant::kTheirFile: return "their file";
    case Plant::kLink: return "a link";
    case Plant::kFifo: return "their FIFO";
    case Plant::kTheirFolder: return "their folder holding a folder";
    case Plant::kSecondName: return "a second name on a root file";
    case Plant::kTheirSegment: return "their segment at the key";
    case Plant::kLoop: return "their planting loop";
    }
    return "?";
}

constexpr const char *kTheirs = "/tmp/theirs";
constexpr const char *kTheirTarget = "/tmp/theirs/target";
constexpr const char *kRootsFile = "/tmp/roots_file";
constexpr const char *kRootsFileOpt = "/opt/zedi8/roots_file";
constexpr const char *kRootsFileShm = "/dev/shm/roots_file";

// The root file a second name at `path` is put on: in its file system.
const char *roots_file(const std::string &path)
{
    return path.rfind("/opt/", 0) == 0 ? kRootsFileOpt : path.rfind("/dev/shm/", 0) == 0 ? kRootsFileShm : kRootsFile;
}

bool in_tmp(const std::string &path) { return path.rfind("/tmp/", 0) == 0 && path.find('/', 5) == std::string::npos; }

// Makes `make` at `path` as the other user; where they may not write the
// folder (a lock folder of root's, /opt/zedi8/tmp), as root and then given
// to them, standing for a folder they could write on a board.
bool as_them(const std::string &path, const std::function<bool()> &make)
{
    if (in_tmp(path))
        return varda::test::as_other_user(make);
    return make() && lchown(path.c_str(), varda::test::kOtherUid, varda::test::kOtherGid) == 0;
}

// Puts `plant` at the row's name; false when it does not apply.
bool put_plant(const Row &row, Plant plant)
{
    const std::string path = row.path;
    switch (plant) {
    case Plant::kNothing:
    case Plant::kLoop:
        return true;
    case Plant::kTheirFile:
        return as_them(path, [&] {
            const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            return fd >= 0 && fchmod(fd, 0666) == 0 && write(fd, "theirs", 6) == 6 && close(fd) == 0;
        });
    case Plant::kLink:
        return as_them(path, [&] { return symlink(kTheirTarget, path.c_str()) == 0; });
    case Plant::kFifo:
        return as_them(path, [&] { return mkfifo(path.c_str(), 0666) == 0 && chmod(path.c_str(), 0666) == 0; });
    case Plant::kTheirFolder:
        return as_them(path, [&] {
            return mkdir(path.c_str(), 0777) == 0 && chmod(path.c_str(), 0777) == 0 &&
                   mkdir((path + "/x").c_str(), 0777) == 0;
        });
    case Plant::kSecondName: {
        // Made as root: it stands for another user's link, which this
        // machine's fs.protected_hardlinks forbids but a board may allow.
        if (row.name->kind == names::Kind::kFolder)
            return false;
        const char *file = roots_file(path);
        std::ofstream(file) << "root's own";
        return chmod(file, 0600) == 0 && link(file, path.c_str()) == 0;
    }
    case Plant::kTheirSegment: {
        if (!has_segment(row))
            return false;
        // Root's key file first, then their segment at its key.
        Use made = row.use();
        if (!made.ok)
            return false;
        made.release();
        const key_t key = ftok(path.c_str(), project_of(row));
        if (const int old = shmget(key, 0, 0); old >= 0)
            shmctl(old, IPC_RMID, nullptr);
        return varda::test::as_other_user([key] {
            const int id = shmget(key, 4096, IPC_CREAT | IPC_EXCL | 0666);
            return id >= 0;
        });
    }
    }
    return false;
}

// Another user on another CPU: plants at the row's name (a link, a folder)
// and segments at the key of whatever stands there, until stopped; bounded.
pid_t start_loop(const Row &row, std::atomic<int> *rounds, std::atomic<int> *stop)
{
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (setgroups(0, nullptr) != 0 || setgid(varda::test::kOtherGid) != 0 || setuid(varda::test::kOtherUid) != 0)
        _exit(1);
    const std::string path = row.loop_path;
    const std::string aside = path + ".link";
    const bool segment = has_segment(row);
    const int project = project_of(row);
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (stop->load() == 0 && std::chrono::steady_clock::now() < give_up) {
        symlink(kTheirTarget, path.c_str());
        mkdir(path.c_str(), 0777);
        if (segment)
            shmget(ftok(path.c_str(), project), 4096, IPC_CREAT | IPC_EXCL | 0666);
        rounds->fetch_add(1);
    }
    _exit(0);
}

// Removes every trace of a case: the names, what was moved aside beside
// them, and every segment (the sandbox has an IPC namespace of its own).
void clean()
{
    for (const char *folder : {"/tmp", "/opt/zedi8/tmp", "/opt/zedi8", "/dev/shm"}) {
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(folder, ec)) {
            const std::string file = e.path().filename().string();
            if (file.find("flock") != std::string::npos || file.find("tmp_for_bsp_sync") != std::string::npos ||
                file.find("ftok_") != std::string::npos || file.find("cpu_iso_map") != std::string::npos ||
                file.find("roots_file") != std::string::npos || file.find("ver_desc.bin") != std::string::npos ||
                file.find("mml.out") != std::string::npos || file.find("sys_cmd.out") != std::string::npos ||
                file.find("diag.out") != std::string::npos)
                std::filesystem::remove_all(e.path(), ec);
        }
    }
    varda::test::remove_all_segments();
}

// What their link leads to stays as they left it.
std::vector<std::string> their_folder()
{
    std::vector<std::string> files;
    for (const auto &e : std::filesystem::directory_iterator(kTheirs))
        files.push_back(e.path().filename().string());
    std::ifstream in(kTheirTarget);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    files.push_back(text);
    return files;
}

template <class T>
T *map_shared()
{
    void *p = mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : new (p) T{};
}

// Root's use of the row's name, and the checks of one case.
void use_and_check(const Row &row, Plant plant, int round)
{
    SCOPED_TRACE(round);
    struct stat planted {};
    const bool was_planted = lstat(row.path, &planted) == 0 && plant != Plant::kNothing && plant != Plant::kLoop;
    Use use = row.use();
    ASSERT_TRUE(use.ok) << "root was kept out";
    struct stat now {};
    // A name made afresh at each use may be gone again once used, and their
    // loop fills it again at once.
    const bool fresh = row.name->life == names::Life::kFresh;
    const bool there = lstat(row.path, &now) == 0 && !(fresh && plant == Plant::kLoop);
    if (row.name->life == names::Life::kPersistent) {
        ASSERT_TRUE(there);
    }
    const bool folder = row.name->kind == names::Kind::kFolder;
    if (there) {
        EXPECT_EQ(S_ISDIR(now.st_mode), folder);
        EXPECT_TRUE(S_ISDIR(now.st_mode) || S_ISREG(now.st_mode));
        EXPECT_TRUE(varda::trusted_owner(now.st_uid, row.name->rules)) << now.st_uid;
        EXPECT_EQ(now.st_mode & S_IWOTH, 0u);
    }
    if (there && was_planted && plant != Plant::kSecondName && plant != Plant::kTheirSegment) {
        EXPECT_NE(now.st_ino, planted.st_ino) << "root uses the plant";
    }
    if (plant == Plant::kSecondName) {
        std::ifstream in(roots_file(row.path));
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "root's own") << "a root file with a second name lost its content";
    }
    const auto shared = use.shared;
    EXPECT_TRUE(varda::test::as_user(0, 0, [&] { return shared(); })) << "a later process holds another";
    use.release();
}

class SharedNames : public testing::Test {
protected:
    void SetUp() override
    {
        uid_t uid = 0;
        gid_t gid = 0;
        ASSERT_TRUE(varda::test::add_platform_account(&uid, &gid));
        ASSERT_TRUE(mkdir("/opt/zedi8/tmp", 0755) == 0 || errno == EEXIST);
        std::filesystem::remove_all(kTheirs);
        ASSERT_TRUE(varda::test::as_other_user([] {
            if (mkdir(kTheirs, 0755) != 0)
                return false;
            const int fd = open(kTheirTarget, O_WRONLY | O_CREAT | O_EXCL, 0644);
            return fd >= 0 && write(fd, "theirs", 6) == 6 && close(fd) == 0;
        }));
        before_ = their_folder();
    }
    void TearDown() override { clean(); }

    std::vector<std::string> before_;
};

TEST_F(SharedNames, EveryPlantAtEveryName)
{
    const Plant plants[] = {Plant::kNothing, Plant::kTheirFile,   Plant::kLink,         Plant::kFifo,
                            Plant::kTheirFolder, Plant::kSecondName, Plant::kTheirSegment, Plant::kLoop};
    auto *rounds = map_shared<std::atomic<int>>();
    auto *stop = map_shared<std::atomic<int>>();
    ASSERT_TRUE(rounds != nullptr && stop != nullptr);
    for (const Row &row : kRows) {
        for (const Plant plant : plants) {
            SCOPED_TRACE(std::string(row.path) + " against " + plant_name(plant));
            clean();
            if (row.name == &names::kSemLockFile || row.name == &names::kLogLockFile) {
                // The lock folder made by root first: the plant goes in it.
                const std::string dir = std::string(row.path).substr(0, std::string(row.path).rfind('/'));
                ASSERT_EQ(mkdir(dir.c_str(), 0770), 0);
            }
            if (!put_plant(row, plant))
                continue;  // does not apply to this name
            pid_t loop = -1;
            if (plant == Plant::kLoop) {
                rounds->store(0);
                stop->store(0);
                loop = start_loop(row, rounds, stop);
                ASSERT_GT(loop, 0);
                while (rounds->load() < 10)
                    sched_yield();
            }
            const int times = plant == Plant::kLoop ? 20 : 1;
            for (int round = 0; round < times; ++round)
                use_and_check(row, plant, round);
            if (loop > 0) {
                stop->store(1);
                int status = 0;
                ASSERT_EQ(waitpid(loop, &status, 0), loop);
            }
            EXPECT_EQ(their_folder(), before_) << "root changed what their link leads to";
        }
    }
}

}  // namespace

namespace {

// Root's processes that make one shared folder and a file in it at the same
// moment all end up in the one folder that keeps the name, and none fails:
// none may hand a peer, even for a moment, an entry it then takes away.
TEST(SharedNamesPeers, ProcessesMakingOneNameAtOnceAllReachTheOneThatStays)
{
    constexpr int kPeers = 8;
    constexpr int kRounds = 40;
    const char *const folder = "peers";
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::filesystem::remove_all(std::string("/tmp/") + folder);
        // Each peer leaves the inode of the folder and of the file it holds.
        auto *held = static_cast<ino_t(*)[2]>(mmap(nullptr, sizeof(ino_t[kPeers][2]), PROT_READ | PROT_WRITE,
                                                     MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        ASSERT_NE(held, MAP_FAILED);
        varda::test::run_children_together(kPeers, [&](int k) {
            varda::SharedDir tmp, dir;
            if (!tmp.open("/tmp") || !tmp.open_dir(folder, 0770, 0, dir))
                return false;
            const varda::Fd file(dir.open_file("lock", O_WRONLY | O_CLOEXEC, 0660));
            struct stat d {}, f {};
            if (!file.ok() || fstat(dir.fd(), &d) != 0 || fstat(file.get(), &f) != 0)
                return false;
            held[k][0] = d.st_ino;
            held[k][1] = f.st_ino;
            return true;
        });
        struct stat d {}, f {};
        ASSERT_EQ(stat((std::string("/tmp/") + folder).c_str(), &d), 0);
        ASSERT_EQ(stat((std::string("/tmp/") + folder + "/lock").c_str(), &f), 0);
        for (int k = 0; k < kPeers; ++k) {
            EXPECT_EQ(held[k][0], d.st_ino) << "peer " << k << " holds a folder that lost its name";
            EXPECT_EQ(held[k][1], f.st_ino) << "peer " << k << " holds a file that lost its name";
        }
        munmap(held, sizeof(ino_t[kPeers][2]));
        if (HasFailure())
            break;
    }
}

}  // namespace
