// Three of root's processes placing one fixed shared name in /tmp over
// another user's plant, each held at a step of the placement (by following
// its calls, held_call.h, never by timing) and let go in every order.
// Whatever the schedule: one holder of a lock at a time, one image of a
// flash area that keeps every process's item, and nothing of the placement
// left in /tmp or in the lock folders, which they may find missing and
// make at once.  Held processes may keep the others waiting inside a lock:
// a silence while one is held is waited out for a bounded time, and then
// the held one is let go.
#include <varda/bootif.h>
#include <varda/flash_param.h>
#include <varda/sem.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/single_threaded.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <varda_sim/mtd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "held_call.h"
#include "peer_area.h"
#include "test_util.h"

namespace {

using namespace varda::test::held;
using namespace varda::test::peer_area;
using Clock = std::chrono::steady_clock;

constexpr const char *kLockFolders = "/run/bsp_lock";

// What a process says on its report pipe.
constexpr char kStopped = 'S';  // at one of its stops (held_call.h)
constexpr char kHolds = 'H';    // holds the lock; gives it back when let go
constexpr char kLoaded = 'L';   // has the flash area; saves its item when let go
constexpr char kDone = 'D';
constexpr char kFailed = 'F';

[[noreturn]] void fail(int report)
{
    say(report, kFailed);
    _exit(1);
}

void wait_to_go(int release)
{
    char go = 0;
    if (read(release, &go, 1) != 1)
        _exit(1);
}

// ---- the update lock --------------------------------------------------------------

void hold_update_lock(int, int report, int release)
{
    const int fd = update_lock(-1, LOCK_EX);
    if (fd < 0)
        fail(report);
    say(report, kHolds);
    wait_to_go(release);
    if (update_lock(fd, LOCK_UN) != 0)
        fail(report);
    say(report, kDone);
    _exit(0);
}

// ---- a cross-process semaphore, whose lock file stands in the lock folder ----------

constexpr uint32_t kShare = 0x1B10200;

void hold_semaphore(int, int report, int release)
{
    dc_sem_id s = dc_sem_create(DC_SEM_CROSS_PROCESS, 1, kShare);
    if (s == nullptr || dc_sem_down(s) != DC_OK)
        fail(report);
    say(report, kHolds);
    wait_to_go(release);
    if (dc_sem_up(s) != DC_OK)
        fail(report);
    say(report, kDone);
    _exit(0);
}

// ---- a flash parameter area, whose image is the segment at its key file's key ------

constexpr int kProcs = 3;

void use_flash_area(int k, int report, int release)
{
    dc_flash_para_handle *h = dc_new_flash_para(&kArea);
    if (h == nullptr || dc_flash_para_init_item(h, kItems.data(), kItems.size()) != 0)
        fail(report);
    say(report, kLoaded);
    wait_to_go(release);
    auto *item = static_cast<uint8_t *>(dc_flash_para_get_item(h, static_cast<uint32_t>(k + 1)));
    if (item == nullptr)
        fail(report);
    std::memset(item, mark_of(k), 4);
    if (dc_flash_para_put_item(h, 1) != DC_OK)
        fail(report);
    say(report, kDone);
    _exit(0);  // attached still: the image outlives it, as another process's would
}

// ---- the table -------------------------------------------------------------------

struct Target {
    const char *id;
    const char *what;
    const char *failed;  // what a process that says kFailed could not do
    const char *name;    // in /tmp
    // Another user's files in /tmp before root's first use: at the name,
    // and at the name beside it where a lock of the name could be kept.
    std::array<const char *, 2> plants;
    Body body;
    // The folder of its locks in /run/bsp_lock.
    const char *lock_folder;
    // A flash area: no lock is held for long, so its holder stands between
    // its segment and the segment's record instead, where it holds the
    // key file's lock; checked for one image.
    bool area;
};

const Target kTargets[] = {
    {"UpdateLock", "the update lock", "take the update lock or give it back", "tmp_for_bsp_sync",
     {"tmp_for_bsp_sync", nullptr}, hold_update_lock, "root", false},
    {"FlashAreaKey", "the flash area", "open the flash area or save its item", "ftok_1_200",
     {"ftok_1_200", "ftok_1_200.lock"}, use_flash_area, "root", true},
    {"LockFolder", "the semaphore", "make, take or give back the semaphore", "flock", {"flock", "flock.lock"},
     hold_semaphore, "shared", false},
};

struct HoldPoint {
    const char *id;
    const char *what;
    std::vector<Stop> stops;
    bool area_only;
    // Watched: the target's lock folder, missing at the start, not its name.
    bool at_lock_folder;
};

// Where P1 and P3 stand still, one stop after the other.  Held at its
// exchange alone, a process let go would go through its put-back before
// anyone else moved: the order P1 P1 P3 P3 below, so no row of its own.
const HoldPoint kHoldPoints[] = {
    {"AtLook", "at their look at the name", {{Call::kLook, 1}}, false, false},
    {"AtExchangeThenPutBack", "at their exchange, then at their put-back",
     {{Call::kExchange, 1}, {Call::kExchange, 2}}, false, false},
    {"AtSegment", "between their segment and its record", {{Call::kExclusiveSegment, 1}}, true, false},
    {"AtLockFolderLook", "at their look at their lock folder, missing", {{Call::kLook, 1}}, false, true},
    {"AtLockFolderPut", "at the put of the lock folder each made", {{Call::kPut, 1}}, false, true},
};

// The orders in which P1 (0) and P3 (2) are let go from their stops, each
// from its own in turn.  Both stand at the same point having seen the same,
// so an order and its mirror (P1 and P3 swapped) are one schedule: only
// those that let P1 go first are run.  Two stops each give three orders,
// among them two put-backs that cross (P1 P3 P1 P3).
std::vector<std::vector<int>> release_orders(std::size_t stops)
{
    std::vector<int> order(stops, 0);
    order.insert(order.end(), stops, 2);
    std::vector<std::vector<int>> orders;
    do {
        if (order.front() == 0)
            orders.push_back(order);
    } while (std::next_permutation(order.begin(), order.end()));
    return orders;
}

struct Case {
    const Target *target;
    const HoldPoint *hold;
    std::vector<int> order;
};

// Every name, held at each of its points, let go in each order: one case
// each, as each takes a few waits of kStillHeldMs.
std::vector<Case> all_cases()
{
    std::vector<Case> cases;
    for (const Target &t : kTargets)
        for (const HoldPoint &h : kHoldPoints)
            if (t.area || !h.area_only)
                for (std::vector<int> &order : release_orders(h.stops.size()))
                    cases.push_back({&t, &h, std::move(order)});
    return cases;
}

std::string who(std::size_t k) { return "P" + std::to_string(k + 1); }

std::string order_text(const std::vector<int> &order, const char *between)
{
    std::string text;
    for (const int k : order)
        text += (text.empty() ? "" : between) + who(static_cast<std::size_t>(k));
    return text;
}

void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.target->what << ": P1 and P3 held " << c.hold->what << ", let go " << order_text(c.order, " ");
}

// ---- the schedules ----------------------------------------------------------------

class PlacementSchedules : public testing::TestWithParam<Case> {
protected:
    enum class State { kRunning, kStopped, kHolding, kLoaded, kDone, kFailed };

    void SetUp() override
    {
        if (!GetParam().target->area)
            return;
        mtd_ = &add_partition();
        ASSERT_TRUE(mtd_->ok());
    }

    void TearDown() override { end_all(procs_); }

    void run(const std::vector<int> &order);

    void fresh_start();
    void start_one(std::size_t k, const std::vector<Stop> &stops);
    void let(std::size_t k);
    void hear(std::size_t k, char word);
    template <class Until>
    void listen(Clock::time_point end, Until until);
    bool settle(std::size_t k);
    void finish();
    void save_in_turn();
    void reap();
    void expect_nothing_left() const;

    bool held_besides(std::size_t k) const
    {
        for (std::size_t j = 0; j < state_.size(); ++j)
            if (j != k && (state_[j] == State::kStopped || state_[j] == State::kHolding))
                return true;
        return false;
    }

    const Target &target_ = *GetParam().target;
    const HoldPoint &hold_ = *GetParam().hold;
    varda::sim::MtdDevice *mtd_ = nullptr;
    std::vector<Proc> procs_;
    std::vector<State> state_;
    std::vector<int> words_;
    std::vector<Clock::time_point> holding_since_;
    int heard_ = 0;                 // every word so far
    Clock::time_point let_go_at_;  // the last start or let-go
};

void PlacementSchedules::fresh_start()
{
    end_all(procs_);
    procs_.assign(kProcs, Proc{});
    state_.assign(kProcs, State::kDone);
    words_.assign(kProcs, 0);
    holding_since_.assign(kProcs, Clock::time_point{});
    const std::string name = target_.name;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/tmp", ec)) {
        const std::string entry = e.path().filename().string();
        if (entry.starts_with(name) || entry.starts_with("." + name))
            std::filesystem::remove_all(e.path(), ec);
    }
    std::filesystem::remove_all(kLockFolders, ec);
    varda::test::remove_all_segments();
    if (mtd_ != nullptr) {
        mtd_->set_raw(kMain, blank_copy());
        mtd_->set_raw(kBak, blank_copy());
    }
    for (const char *plant : target_.plants) {
        if (plant == nullptr)
            continue;
        const std::string path = std::string("/tmp/") + plant;
        ASSERT_TRUE(varda::test::as_other_user([&path] {
            const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
            return fd >= 0 && fchmod(fd, 0666) == 0 && close(fd) == 0;
        })) << path;
    }
}

void PlacementSchedules::start_one(std::size_t k, const std::vector<Stop> &stops)
{
    // The C library's own word: an emulator's threads do not count.
    ASSERT_TRUE(__libc_single_threaded) << "a child of a process with threads may only do what is safe after fork";
    const Proc p =
        start(static_cast<int>(k), stops, target_.body, hold_.at_lock_folder ? target_.lock_folder : target_.name);
    ASSERT_GT(p.pid, 0);
    procs_[k] = p;
    state_[k] = State::kRunning;
    let_go_at_ = Clock::now();
}

void PlacementSchedules::let(std::size_t k)
{
    EXPECT_TRUE(let_go(procs_[k])) << who(k) << " is gone";
    state_[k] = State::kRunning;
    let_go_at_ = Clock::now();
}

void PlacementSchedules::hear(std::size_t k, char word)
{
    ++words_[k];
    ++heard_;
    switch (word) {
    case kStopped:
        state_[k] = State::kStopped;
        return;
    case kHolds:
        for (std::size_t j = 0; j < state_.size(); ++j) {
            EXPECT_FALSE(j != k && state_[j] == State::kHolding)
                << who(j) << " and " << who(k) << " hold " << target_.what << " at once";
        }
        state_[k] = State::kHolding;
        holding_since_[k] = Clock::now();
        return;
    case kLoaded:
        state_[k] = State::kLoaded;
        return;
    case kDone:
        state_[k] = State::kDone;
        return;
    case kFailed:
        ADD_FAILURE() << who(k) << " could not " << target_.failed;
        state_[k] = State::kFailed;
        return;
    default:
        ADD_FAILURE() << who(k) << (word == 0 ? " ended without a word" : " said something unknown");
        state_[k] = State::kFailed;
    }
}

// Hears the running processes until `until` or `end`, or until none runs.
template <class Until>
void PlacementSchedules::listen(Clock::time_point end, Until until)
{
    while (!until()) {
        std::vector<pollfd> fds;
        std::vector<std::size_t> from;
        for (std::size_t k = 0; k < state_.size(); ++k) {
            if (state_[k] == State::kRunning) {
                fds.push_back({procs_[k].report, POLLIN, 0});
                from.push_back(k);
            }
        }
        if (fds.empty())
            return;
        const int ready = poll(fds.data(), fds.size(), ms_until(end));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        for (std::size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].revents == 0)
                continue;
            char word = 0;
            if (read(fds[i].fd, &word, 1) != 1)
                word = 0;
            hear(from[i], word);
        }
    }
}

// Waits for the next word of k, just started or let go; whether it came.
// While another is held (at a stop, or holding the lock) k may be waiting
// for it, and a silence of kStillHeldMs says so; with nobody held, the
// word must come.
bool PlacementSchedules::settle(std::size_t k)
{
    const int before = words_[k];
    const auto from = Clock::now();
    for (;;) {
        const bool someone_held = held_besides(k);
        const auto end = from + std::chrono::milliseconds(someone_held ? kStillHeldMs : kHeldForGoodMs);
        const int heard = heard_;
        listen(end, [&] { return words_[k] != before || heard_ != heard; });
        if (words_[k] != before)
            return true;
        if (heard_ == heard) {
            EXPECT_TRUE(someone_held) << who(k) << " held for good";
            return false;
        }
    }
}

// Lets every process go on to its end: one held at a stop first, then the
// holder of the lock, once nobody else took it while it held it.
void PlacementSchedules::finish()
{
    for (;;) {
        const auto stopped = std::find(state_.begin(), state_.end(), State::kStopped);
        if (stopped != state_.end()) {
            const auto k = static_cast<std::size_t>(stopped - state_.begin());
            let(k);
            settle(k);
            continue;
        }
        const auto holder = std::find(state_.begin(), state_.end(), State::kHolding);
        if (holder != state_.end()) {
            const auto h = static_cast<std::size_t>(holder - state_.begin());
            // Nobody else may take it meanwhile: what runs is watched for
            // kStillHeldMs since the last one went on and since the holder
            // took it.
            const auto watched = std::max(let_go_at_, holding_since_[h]) + std::chrono::milliseconds(kStillHeldMs);
            listen(watched, [] { return false; });
            let(h);
            const int before = words_[h];
            listen(Clock::now() + std::chrono::milliseconds(kHeldForGoodMs), [&] { return words_[h] != before; });
            EXPECT_NE(words_[h], before) << who(h) << " never gave " << target_.what << " back";
            if (words_[h] == before)
                return;
            continue;
        }
        if (std::find(state_.begin(), state_.end(), State::kRunning) == state_.end())
            return;
        const int heard = heard_;
        listen(Clock::now() + std::chrono::milliseconds(kHeldForGoodMs), [&] { return heard_ != heard; });
        if (heard_ == heard) {
            for (std::size_t k = 0; k < state_.size(); ++k)
                EXPECT_NE(state_[k], State::kRunning) << who(k) << " held for good";
            return;
        }
    }
}

// Each process on the area saves its item in turn: where they share one
// image, each save holds every item saved before.
void PlacementSchedules::save_in_turn()
{
    for (std::size_t k = 0; k < state_.size(); ++k) {
        if (state_[k] == State::kFailed)
            continue;
        EXPECT_EQ(state_[k], State::kLoaded) << who(k) << " never had the area";
        if (state_[k] != State::kLoaded)
            continue;
        let(k);
        const int before = words_[k];
        listen(Clock::now() + std::chrono::milliseconds(kHeldForGoodMs), [&] { return words_[k] != before; });
        EXPECT_EQ(state_[k], State::kDone) << who(k) << " never saved its item";
    }
    const Bytes saved = mtd_->raw(kMain, kLen);
    for (std::size_t k = 0; k < state_.size(); ++k)
        EXPECT_EQ(saved[16 + 4 * k], mark_of(static_cast<int>(k))) << "the item of " << who(k) << " was lost";
    EXPECT_EQ(segments(), 1) << "the area's image was split";
}

// Every process that said its last word ended well; the others are ended.
void PlacementSchedules::reap()
{
    for (std::size_t k = 0; k < procs_.size(); ++k) {
        if (state_[k] != State::kDone || procs_[k].pid <= 0)
            continue;
        int status = 0;
        EXPECT_EQ(waitpid(procs_[k].pid, &status, 0), procs_[k].pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << who(k) << " ended badly";
        procs_[k].pid = -1;
    }
    end_all(procs_);
}

// In /tmp, of the name, only the name itself, the plants, and a plant moved
// aside as "<plant>.moved-<hex>" (another user's still); in the lock
// folders, no fresh entry.
void PlacementSchedules::expect_nothing_left() const
{
    for (const auto &e : std::filesystem::recursive_directory_iterator(kLockFolders)) {
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path().string() << " left behind";
    }
    const std::string name = target_.name;
    std::error_code ec;
    for (const auto &e : std::filesystem::directory_iterator("/tmp", ec)) {
        const std::string entry = e.path().filename().string();
        if (entry.starts_with("." + name)) {
            ADD_FAILURE() << "/tmp/" << entry << " left behind";
            continue;
        }
        if (!entry.starts_with(name) || entry == name)
            continue;
        bool kept = false;
        for (const char *plant : target_.plants) {
            if (plant == nullptr)
                continue;
            struct stat st {};
            kept = kept || entry == plant ||
                   (entry.starts_with(std::string(plant) + ".moved-") && lstat(e.path().c_str(), &st) == 0 &&
                    st.st_uid == varda::test::kOtherUid);
        }
        EXPECT_TRUE(kept) << "/tmp/" << entry << " left behind";
    }
}

// P1 and P3 start and stand still at their first stop (or wait for the
// one that does); P2 starts after them and places the name over the plant
// while they stand, and holds the lock (the area: stands between its
// segment and the record) until all their steps are made: where their
// steps cross, the lock could go to a second holder.  P2 let go among
// their steps would only free the lock for them, and each order of it
// would add cases of several seconds of waits each.  P1 and P3 are let go
// in `order`, one stop at a time, each where it stands; then all go on.
void PlacementSchedules::run(const std::vector<int> &order)
{
    fresh_start();
    if (HasFatalFailure())
        return;
    const std::vector<Stop> holder_stops =
        target_.area ? std::vector<Stop>{{Call::kExclusiveSegment, 1}} : std::vector<Stop>{};
    start_one(0, hold_.stops);
    if (HasFatalFailure())
        return;
    settle(0);
    // The first over the plant has every step of the placement to make.
    EXPECT_EQ(state_[0], State::kStopped) << "P1 never reached its first stop: the schedule holds nobody";
    start_one(2, hold_.stops);
    if (HasFatalFailure())
        return;
    // A P3 that waits for P1 (held inside a lock) is followed by a P2 that
    // does the same from the same start: not waited for on its own.
    const bool p3_said = settle(2);
    start_one(1, holder_stops);
    if (HasFatalFailure())
        return;
    if (p3_said)
        settle(1);
    for (const int step : order) {
        const auto k = static_cast<std::size_t>(step);
        if (state_[k] != State::kStopped)
            continue;  // waiting for another, or past its last stop
        let(k);
        settle(k);
    }
    finish();
    if (target_.area)
        save_in_turn();
    reap();
    expect_nothing_left();
}

TEST_P(PlacementSchedules, OneHolderOneImageNothingLeft)
{
    run(GetParam().order);
}

INSTANTIATE_TEST_SUITE_P(Names, PlacementSchedules, testing::ValuesIn(all_cases()),
                         [](const testing::TestParamInfo<Case> &info) {
                             return std::string(info.param.target->id) + info.param.hold->id + "_" +
                                    order_text(info.param.order, "");
                         });

}  // namespace
