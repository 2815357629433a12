// Root's processes opening one flash parameter area at once, while one of
// them stands still at a chosen system call of its opening: whatever the
// point, they all end up on one image, nobody waits on a timer and nobody
// keeps a key file or a segment that another takes away.  The process is
// held by following its calls (held_call.h), not by timing.
#include <varda/bootif.h>
#include <varda/flash_param.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <mtd/mtd-user.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/single_threaded.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <varda_sim/mtd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "held_call.h"
#include "peer_area.h"
#include "test_util.h"

namespace {

using namespace varda::test::held;
using namespace varda::test::peer_area;

// ---- the area ------------------------------------------------------------------

const char *const kKeyName = "/tmp/ftok_1_200";
// In root's lock folder: the lock root's processes take around the key
// file and its segment.
const char *const kLockName = "/run/bsp_lock/root/ftok_1_200.lock";

// ---- the processes -----------------------------------------------------------

// A child that opens the area, says 'L' once loaded, then saves its mark in
// its item at the first byte it is sent and says 'D' ('F' for a failure).
[[noreturn]] void run_area_user(int k, int report, int release)
{
    dc_flash_para_handle *h = dc_new_flash_para(&kArea);
    if (h == nullptr || dc_flash_para_init_item(h, kItems.data(), kItems.size()) != 0) {
        say(report, 'F');
        _exit(1);
    }
    say(report, 'L');
    char go = 0;
    if (read(release, &go, 1) != 1)
        _exit(1);
    auto *item = static_cast<uint8_t *>(dc_flash_para_get_item(h, static_cast<uint32_t>(k + 1)));
    if (item == nullptr) {
        say(report, 'F');
        _exit(1);
    }
    std::memset(item, mark_of(k), 4);
    dc_flash_para_put_item(h, 1);
    say(report, 'D');
    _exit(0);  // attached still: the image outlives it, as another process's would
}

void release(const Proc &p) { ASSERT_TRUE(let_go(p)); }

// ---- the points ----------------------------------------------------------------

struct Point {
    const char *what;
    std::vector<Stop> stops;  // where the held process stands still, in order
    std::vector<int> peers;   // peers started at each stop
    int peers_wait_at;        // the stop at which they must wait for it
};

void plant_their_file(const char *path)
{
    ASSERT_TRUE(varda::test::as_other_user([path] {
        const int fd = open(path, O_RDWR | O_CREAT | O_EXCL, 0666);
        return fd >= 0 && fchmod(fd, 0666) == 0 && close(fd) == 0;
    })) << path;
}

class FlashParamPeers : public testing::Test {
protected:
    void SetUp() override
    {
        mtd_ = &add_partition();
        ASSERT_TRUE(mtd_->ok());
    }

    void TearDown() override { end_all(procs_); }

    void fresh_start()
    {
        for (const Proc &p : procs_) {
            close(p.report);
            close(p.release);
            close(p.lives_until);
        }
        procs_.clear();
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator("/tmp", ec))
            if (e.path().filename().string().find("ftok_") != std::string::npos)
                std::filesystem::remove_all(e.path(), ec);
        varda::test::remove_all_segments();
        mtd_->set_raw(kMain, blank_copy());
        mtd_->set_raw(kBak, blank_copy());
        plant_their_file(kKeyName);
    }

    void add(const std::vector<Stop> &stops, Body body = run_area_user)
    {
        // The C library's own word: an emulator's threads do not count.
        ASSERT_TRUE(__libc_single_threaded) << "a child of a process with threads may only do what is safe after fork";
        const Proc p = start(static_cast<int>(procs_.size()), stops, body);
        ASSERT_GT(p.pid, 0);
        procs_.push_back(p);
    }

    void run(const Point &point);

    varda::sim::MtdDevice *mtd_ = nullptr;
    std::vector<Proc> procs_;  // the held one first
};

void FlashParamPeers::run(const Point &point)
{
    fresh_start();
    if (HasFatalFailure())
        return;
    add(point.stops);
    if (HasFatalFailure())
        return;
    const Proc held = procs_[0];
    std::vector<bool> loaded(1, false);
    for (std::size_t stop = 0; stop < point.stops.size(); ++stop) {
        SCOPED_TRACE("stop " + std::to_string(stop));
        ASSERT_EQ(next_word(held, kHeldForGoodMs), 'S') << "the process never reached the point";
        const std::size_t first = procs_.size();
        for (int i = 0; i < point.peers[stop]; ++i) {
            add({});
            if (HasFatalFailure())
                return;
        }
        const bool must_wait = static_cast<int>(stop) == point.peers_wait_at;
        const auto watched = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStillHeldMs);
        for (std::size_t k = first; k < procs_.size(); ++k) {
            const char word = next_word(procs_[k], must_wait ? ms_until(watched) : kHeldForGoodMs);
            loaded.push_back(word == 'L');
            if (must_wait) {
                EXPECT_EQ(word, 0) << "peer " << k << " went on (" << word << ") while a root process stood "
                                   << point.what;
            } else {
                ASSERT_EQ(word, 'L') << "peer " << k << " held for good, or failed";
            }
        }
        release(held);
    }
    // Every process loaded, then each saves its item in turn: processes
    // that share the image save every item saved before.
    for (std::size_t k = 0; k < procs_.size(); ++k) {
        if (!loaded[k]) {
            ASSERT_EQ(next_word(procs_[k], kHeldForGoodMs), 'L') << "process " << k << " held for good, or failed";
        }
    }
    for (std::size_t k = 0; k < procs_.size(); ++k) {
        release(procs_[k]);
        ASSERT_EQ(next_word(procs_[k], kHeldForGoodMs), 'D') << "process " << k;
        int status = 0;
        ASSERT_EQ(waitpid(procs_[k].pid, &status, 0), procs_[k].pid);
        procs_[k].pid = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "process " << k;
    }
    const Bytes saved = mtd_->raw(kMain, kLen);
    for (std::size_t k = 0; k < procs_.size(); ++k)
        EXPECT_EQ(saved[16 + 4 * k], mark_of(static_cast<int>(k))) << "the item of process " << k << " was lost";
    EXPECT_EQ(segments(), 1) << "the area's image was split";
    struct stat lock {};
    EXPECT_EQ(stat(kLockName, &lock), 0) << "no key lock in root's lock folder";
    EXPECT_EQ(lock.st_uid, 0u);
    EXPECT_EQ(lock.st_mode & 0777, 0600u) << "another user could take the area's lock";
}

TEST_F(FlashParamPeers, RootProcessHeldAtEachPointOfTheOpening)
{
    // The held one has taken the area's locks at each point: peers wait.  A
    // child forked there shares the locks' descriptions and lives on: the
    // locks are given back all the same once the opening is over.
    const Point points[] = {
        {"between its look at the key file's name and its exchange", {{Call::kExchange, 1}}, {2}, 0},
        {"at its exchange, with a child forked there living on", {{Call::kExchange, 1, true}}, {2}, 0},
        {"between the segment's making and its record", {{Call::kExclusiveSegment, 1}}, {2}, 0},
    };
    for (const Point &point : points) {
        SCOPED_TRACE(point.what);
        run(point);
        if (HasFatalFailure())
            return;
    }
}

// ---- the CPU isolation map: the same keyed segment ------------------------------

// Each opener of the map's key file: 'L' once it did its work, 'F' when
// that failed; it then waits for a byte and says 'D'.
template <bool (*Work)()>
void run_map_user(int, int report, int release)
{
    say(report, Work() ? 'L' : 'F');
    char go = 0;
    if (read(release, &go, 1) == 1)
        say(report, 'D');
}

bool attach_map() { return varda_cpu_iso_shm_init(4) != nullptr; }
bool make_key_file() { return varda_create_cpu_ios_map() == 1; }
bool give_key_file_away() { return varda_cpuisomap_file_changeown() == 0; }

// A root process held between the map's segment and its record: every
// other opener of the key file waits for it, none fails or makes a second
// segment, and all go on once it does.
TEST_F(FlashParamPeers, CpuMapOpenersWaitForItsMaker)
{
    uid_t uid = 0;
    gid_t gid = 0;
    ASSERT_TRUE(varda::test::add_platform_account(&uid, &gid));
    ASSERT_TRUE(mkdir("/opt/zedi8/tmp", 0755) == 0 || errno == EEXIST);
    varda::test::remove_all_segments();
    add({{Call::kExclusiveSegment, 1}}, run_map_user<attach_map>);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(next_word(procs_[0], kHeldForGoodMs), 'S') << "the map's maker never made its segment";
    add({}, run_map_user<attach_map>);
    add({}, run_map_user<make_key_file>);
    add({}, run_map_user<give_key_file_away>);
    ASSERT_FALSE(HasFatalFailure());
    const auto watched = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStillHeldMs);
    std::vector<char> said(procs_.size(), 0);
    for (std::size_t k = 1; k < procs_.size(); ++k) {
        said[k] = next_word(procs_[k], ms_until(watched));
        EXPECT_EQ(said[k], 0) << "opener " << k << " went on (" << said[k] << ") while the map's maker was held";
    }
    release(procs_[0]);
    for (std::size_t k = 0; k < procs_.size(); ++k) {
        if (said[k] == 0)
            said[k] = next_word(procs_[k], kHeldForGoodMs);
        EXPECT_EQ(said[k], 'L') << "opener " << k << " held for good, or failed";
    }
    for (std::size_t k = 0; k < procs_.size(); ++k) {
        release(procs_[k]);
        ASSERT_EQ(next_word(procs_[k], kHeldForGoodMs), 'D');
    }
    EXPECT_EQ(segments(), 1) << "the map was split";
    // The platform account shares the map by design, and so its lock.
    struct stat lock {};
    EXPECT_EQ(stat("/run/bsp_lock/shared/cpu_iso_map.lock", &lock), 0) << "no key lock in root's lock folder";
    EXPECT_EQ(lock.st_mode & 0777, 0660u);
    EXPECT_EQ(lock.st_gid, gid);
}

}  // namespace
