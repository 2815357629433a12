// The patrol service over simulated reserved memory, which outlives the
// process as it outlives a warm restart: records and their space, backups
// that alternate, the last words saved and archived at the next start
// (also after a killed process), failures that lose nothing, and the
// task's timing on the board's time.  Each service runs in a child process,
// as each start of the product does.
#include "child.h"

#include <varda/diag.h>
#include <varda/exec.h>

#include <varda_sim/board.h>
#include <varda_sim/sim_time.h>

#include <gtest/gtest.h>
#include <test_util.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using varda::sim::Board;
using varda::test::in_child;
using varda::test::read_file;

constexpr uint64_t kArea = 0x90000000;
constexpr uint32_t kAreaLen = 0x8000;
const std::string kDir = "/zelkan/log";
const std::string kFile = kDir + "/pat";

dc_patrol_param params(uint32_t file_length = 0x10000, uint32_t file_count = 3)
{
    return {kArea, kAreaLen, kFile.c_str(), file_length, file_count, 15, 5};
}

bool path_exists(const std::string &path)
{
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

int record(const std::string &name, const std::string &data)
{
    dc_patrol_rec rec{};
    std::strncpy(rec.name, name.c_str(), sizeof rec.name - 1);
    rec.len = static_cast<uint16_t>(data.size());
    rec.data = data.empty() ? nullptr : data.data();
    return dc_patrol_record(&rec);
}

// Records as the area or a backup keeps them: head of 32 bytes, then data.
std::string record_bytes(const std::string &name, const std::string &data)
{
    std::string head(32, '\0');
    head.replace(0, name.size(), name);
    head[30] = static_cast<char>(data.size() & 0xFF);
    head[31] = static_cast<char>(data.size() >> 8);
    return head + data;
}

struct AreaView {
    std::string name;
    uint16_t len = 0;
    uint32_t used = 0;
    std::string records;
};

AreaView area()
{
    std::vector<char> raw(kAreaLen);
    EXPECT_TRUE(Board::instance().physmem().read(kArea, raw.data(), raw.size()));
    AreaView v;
    v.name.assign(raw.data(), strnlen(raw.data(), 30));
    std::memcpy(&v.len, raw.data() + 30, 2);
    std::memcpy(&v.used, raw.data() + 32, 4);
    if (v.used <= kAreaLen - 36)
        v.records.assign(raw.data() + 36, v.used);
    return v;
}

std::string tar_list(const std::string &archive)
{
    std::string cmd = "tar -tzf " + archive + " > /tmp/list.txt 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_file("/tmp/list.txt");
}

std::string tar_member(const std::string &archive, const std::string &member)
{
    std::string cmd = "tar -xzOf " + archive + " " + member + " > /tmp/member.bin";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
    return read_file("/tmp/member.bin");
}

class Patrol : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GE(Board::instance().add_uio("patrol_area", {{"area", kArea, 0, kAreaLen}}), 0);
        ASSERT_EQ(mkdir(kDir.c_str(), 0755), 0);
    }
};

TEST_F(Patrol, ParametersAreCheckedAndStartNeedsInit)
{
    struct Case {
        uint32_t length, period, tiny;
        int rc;
    } cases[] = {
        {0x7fff, 15, 5, static_cast<int>(DC_PATROL_ERR_PARAM)},
        {0x8000, 14, 5, static_cast<int>(DC_PATROL_ERR_PARAM)},
        {0x8000, 15, 2, static_cast<int>(DC_PATROL_ERR_PARAM)},
        {0x8000, 15, 3, 0},
    };
    for (const Case &c : cases) {
        in_child([&] {
            dc_patrol_param p = params();
            p.length = c.length;
            p.period = c.period;
            p.tiny = c.tiny;
            EXPECT_EQ(dc_patrol_init(&p), c.rc);
            if (c.rc != 0) {
                EXPECT_EQ(dc_patrol_start(), static_cast<int>(DC_PATROL_ERR_NOT_INIT));
            }
        });
    }
    in_child([] {
        dc_patrol_param p = params();
        p.file = nullptr;
        EXPECT_EQ(dc_patrol_init(&p), static_cast<int>(DC_PATROL_ERR_PARAM));
        EXPECT_EQ(dc_patrol_init(nullptr), static_cast<int>(DC_PATROL_ERR_PARAM));
        EXPECT_NE(record("X", "y"), 0);
        EXPECT_EQ(dc_patrol_backup_mem_log_to_file(), 0);
        // An area outside every map: refused, and start stays refused.
        p = params();
        p.addr = 0xA0000000;
        EXPECT_EQ(dc_patrol_init(&p), -1);
        EXPECT_EQ(dc_patrol_start(), static_cast<int>(DC_PATROL_ERR_NOT_INIT));
    });
}

TEST_F(Patrol, RecordsFillTheAreaUntilNoneFits)
{
    in_child([] {
        const dc_patrol_param p = params();
        ASSERT_EQ(dc_patrol_init(&p), 0);
        EXPECT_EQ(area().name, "PATROL_LOG_HEADER");
        EXPECT_EQ(area().len, 4);
        ASSERT_EQ(record("ten", "0123456789"), 0);
        ASSERT_EQ(record("none", ""), 0);
        ASSERT_EQ(record("twenty", std::string(20, 't')), 0);
        EXPECT_EQ(area().used, 126u);
        EXPECT_EQ(area().records, record_bytes("ten", "0123456789") + record_bytes("none", "") +
                                      record_bytes("twenty", std::string(20, 't')));

        // A name of 30 characters keeps its terminator in the field.
        ASSERT_EQ(record(std::string(29, 'n') + "X", ""), 0);
        EXPECT_EQ(area().records.substr(126, 30), std::string(29, 'n') + '\0');

        dc_patrol_rec bad{};
        bad.len = 4;
        EXPECT_EQ(dc_patrol_record(&bad), static_cast<int>(DC_PATROL_ERR_PARAM));
        EXPECT_EQ(dc_patrol_record(nullptr), static_cast<int>(DC_PATROL_ERR_PARAM));

        ASSERT_EQ(dc_patrol_mark_time("boot"), 0);
        const AreaView v = area();
        EXPECT_EQ(v.used, 158u + 32u + 28u);
        const std::string stamp = v.records.substr(158 + 32, 28);
        EXPECT_EQ(stamp.size(), 28u);
        EXPECT_EQ(stamp[24], '\n');
        EXPECT_EQ(stamp.substr(25), std::string(3, '\0'));
        EXPECT_EQ(dc_patrol_mark_time(nullptr), static_cast<int>(DC_PATROL_ERR_PARAM));

        // Fill up to the last byte exactly; then nothing more fits.
        const uint32_t room = kAreaLen - 36 - area().used;
        ASSERT_EQ(record("fill", std::string(room - 32 - 40, 'f')), 0);
        const uint32_t before = area().used;
        EXPECT_EQ(record("big", std::string(9, 'b')), static_cast<int>(DC_PATROL_ERR_NO_SPACE));
        EXPECT_EQ(area().used, before);
        EXPECT_EQ(record("fits", std::string(8, 'b')), 0);
        EXPECT_EQ(area().used, kAreaLen - 36);
        EXPECT_EQ(record("", ""), static_cast<int>(DC_PATROL_ERR_NO_SPACE));
    });
}

TEST_F(Patrol, BackupsAlternateAtTheirLengthLimit)
{
    in_child([] {
        const dc_patrol_param p = params(300);
        ASSERT_EQ(dc_patrol_init(&p), 0);
        const std::string rec = record_bytes("r", std::string(100, 'a'));
        const std::string p1 = kFile + ".P1", p2 = kFile + ".P2";
        struct Step {
            size_t p1_size, p2_size;
        } steps[] = {{132, 0}, {264, 0}, {264, 132}, {264, 264}, {132, 264}};
        for (const Step &s : steps) {
            ASSERT_EQ(record("r", std::string(100, 'a')), 0);
            ASSERT_EQ(dc_patrol_backup_mem_log_to_file(), 0);
            EXPECT_EQ(area().used, 0u);
            EXPECT_EQ(read_file(p1).size(), s.p1_size);
            EXPECT_EQ(read_file(p2).size(), s.p2_size);
        }
        EXPECT_EQ(read_file(p2), rec + rec);
        // More than a backup may hold: refused, the records stay.
        ASSERT_EQ(record("r", std::string(300, 'a')), 0);
        EXPECT_EQ(dc_patrol_backup_mem_log_to_file(), 6);
        EXPECT_EQ(area().used, 332u);
    });
}

// Another process that maps the area (here one that switched to another
// user after mapping it) pushes `used` far past the area: the backup copies
// nothing from beyond it and leaves the area as it is.
TEST_F(Patrol, BackupChecksTheSharedHeadAgain)
{
    in_child([] {
        const dc_patrol_param p = params(0x100000);
        ASSERT_EQ(dc_patrol_init(&p), 0);
        ASSERT_EQ(record("r", "abcd"), 0);
        ASSERT_GE(Board::instance().physmem().fd(), 0);
        static constexpr uint32_t kPastTheArea = 0x80000;
        ASSERT_TRUE(varda::test::as_other_user([] {
            return Board::instance().physmem().write(kArea + 32, &kPastTheArea, sizeof kPastTheArea);
        }));
        EXPECT_EQ(dc_patrol_backup_mem_log_to_file(), 6);
        EXPECT_EQ(read_file(kFile + ".P1").size(), 0u);
        EXPECT_EQ(area().used, kPastTheArea);
    });
}

TEST_F(Patrol, LastWordsOfAKilledProcessComeBackInTheNewestArchive)
{
    for (int n = 0; n < 3; ++n)
        std::ofstream(kFile + "0" + std::to_string(n) + ".TGZ") << "old" << n;
    in_child([] {
        const dc_patrol_param p = params();
        ASSERT_EQ(dc_patrol_init(&p), 0);
        ASSERT_EQ(record("LASTWORD", "link down at 12:00"), 0);
    }, true);
    // 01 went to 02, 00 to 01; the old 02 is gone.
    EXPECT_EQ(read_file(kFile + "02.TGZ"), "old1");
    EXPECT_EQ(read_file(kFile + "01.TGZ"), "old0");
    const std::string first_archive = read_file(kFile + "00.TGZ");

    in_child([] {
        const dc_patrol_param p = params();
        ASSERT_EQ(dc_patrol_init(&p), 0);
        EXPECT_EQ(area().used, 0u);
    });
    EXPECT_EQ(read_file(kFile + "02.TGZ"), "old0");
    EXPECT_EQ(read_file(kFile + "01.TGZ"), first_archive);
    EXPECT_EQ(tar_list(kFile + "00.TGZ"), "pat.P1\n");
    EXPECT_EQ(tar_member(kFile + "00.TGZ", "pat.P1"), record_bytes("LASTWORD", "link down at 12:00"));
    EXPECT_FALSE(path_exists(kFile + ".P1"));
    EXPECT_FALSE(path_exists(kFile + ".P2"));
    struct stat st {};
    ASSERT_EQ(stat((kFile + "00.TGZ").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0660u);

    // Both backups there: the last words go to the newer one.
    in_child([] {
        const dc_patrol_param p = params();
        ASSERT_EQ(dc_patrol_init(&p), 0);
        ASSERT_EQ(record("LW2", "fan stopped"), 0);
    }, true);
    std::ofstream(kFile + ".P1") << "older";
    std::ofstream(kFile + ".P2") << "newer";
    const utimbuf old_time{1000, 1000};
    ASSERT_EQ(utime((kFile + ".P1").c_str(), &old_time), 0);
    in_child([] {
        const dc_patrol_param p = params();
        ASSERT_EQ(dc_patrol_init(&p), 0);
    });
    EXPECT_EQ(tar_list(kFile + "00.TGZ"), "pat.P1\npat.P2\n");
    EXPECT_EQ(tar_member(kFile + "00.TGZ", "pat.P1"), "older");
    EXPECT_EQ(tar_member(kFile + "00.TGZ", "pat.P2"), "newer" + record_bytes("LW2", "fan stopped"));
}

int failing_tar(const char *cmd, uint32_t, uint32_t, uint32_t)
{
    return std::strncmp(cmd, "tar ", 4) == 0 ? -1 : 0;
}

TEST_F(Patrol, FailuresAtInitialisationLoseNothing)
{
    const std::string words = record_bytes("LW", "last words");
    in_child([] {
        const dc_patrol_param p = params();
        ASSERT_EQ(dc_patrol_init(&p), 0);
        ASSERT_EQ(record("LW", "last words"), 0);
    }, true);

    // A failed archive keeps the backups, which hold the last words.
    in_child([] {
        g_system_hook = failing_tar;
        const dc_patrol_param p = params();
        ASSERT_EQ(dc_patrol_init(&p), 0);
    });
    EXPECT_EQ(read_file(kFile + ".P1"), words);
    EXPECT_FALSE(path_exists(kFile + "00.TGZ"));
    ASSERT_EQ(unlink((kFile + ".P1").c_str()), 0);

    in_child([] {
        const dc_patrol_param p = params();
        ASSERT_EQ(dc_patrol_init(&p), 0);
        ASSERT_EQ(record("LW", "last words"), 0);
    }, true);
    // A full card: the last words cannot be written, so they stay in the
    // area (and the service goes on after them).
    in_child([] {
        signal(SIGXFSZ, SIG_IGN);
        const rlimit none{0, 0};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &none), 0);
        const dc_patrol_param p = params();
        ASSERT_EQ(dc_patrol_init(&p), 0);
        EXPECT_EQ(area().records, record_bytes("LW", "last words"));
        ASSERT_EQ(record("MORE", "x"), 0);
    });
    EXPECT_EQ(area().records, words + record_bytes("MORE", "x"));
    // The next start archives all of them.
    in_child([] {
        const dc_patrol_param p = params();
        ASSERT_EQ(dc_patrol_init(&p), 0);
    });
    EXPECT_EQ(tar_member(kFile + "00.TGZ", "pat.P1"), words + record_bytes("MORE", "x"));
    EXPECT_EQ(area().used, 0u);

    // A short backup write keeps the records and says so.
    in_child([] {
        const dc_patrol_param p = params();
        ASSERT_EQ(dc_patrol_init(&p), 0);
        ASSERT_EQ(record("R", std::string(100, 'r')), 0);
        signal(SIGXFSZ, SIG_IGN);
        const rlimit small{50, 50};
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        EXPECT_EQ(dc_patrol_backup_mem_log_to_file(), 7);
        EXPECT_EQ(area().used, 132u);
    });
}

// ---- The task on the board's time ----

struct Timing {
    uint64_t start = 0;
    std::vector<uint64_t> full;
    std::vector<uint64_t> tiny;
    std::vector<uint32_t> seconds;
    uint16_t capacity = 0;
    std::atomic<bool> done{false};
};
Timing g_timing;

void full_item(void *, dc_patrol_item *)
{
    g_timing.full.push_back(varda::sim::now_ns());
    if (g_timing.full.size() == 3) {
        g_timing.done = true;
        g_timing.done.notify_all();
        for (;;)
            pause();
    }
}

void tiny_item(void *, dc_patrol_tiny_buf *buf, uint32_t seconds)
{
    g_timing.tiny.push_back(varda::sim::now_ns());
    g_timing.seconds.push_back(seconds);
    g_timing.capacity = buf->capacity;
    buf->data[buf->used++] = 'T';
}

void last_word_item(void *arg, dc_patrol_item *)
{
    const std::string data = static_cast<const char *>(arg);
    record("LASTCALL", data);
}

TEST_F(Patrol, PassesRunOnTheBoardsTime)
{
    in_child([] {
        const dc_patrol_param p = params();
        ASSERT_EQ(dc_patrol_init(&p), 0);
        static dc_patrol_item items[3] = {};
        static dc_patrol_tiny_item tiny[2] = {};
        ASSERT_EQ(dc_patrol_config(items, 3), 0);
        EXPECT_EQ(dc_patrol_config(items, 3), static_cast<int>(DC_PATROL_ERR_PARAM));
        const dc_patrol_item full{DC_PATROL_EVERY_PASS, full_item, nullptr};
        const dc_patrol_item last{DC_PATROL_LAST_WORD, last_word_item, const_cast<char *>("bye")};
        ASSERT_EQ(dc_patrol_add_item(&full), 0);
        ASSERT_EQ(dc_patrol_add_item(&last), 0);
        ASSERT_EQ(dc_patrol_config_tiny(tiny, 2), 0);
        dc_patrol_tiny_item t{};
        std::strcpy(t.name, "tinyone");
        t.size = 0x10000;
        t.fn = tiny_item;
        ASSERT_EQ(dc_patrol_add_tiny_item(&t), 0);

        varda::sim::set_fast_sleep(true);
        g_timing.start = varda::sim::now_ns();
        ASSERT_EQ(dc_patrol_start(), 0);
        // Not a sleep: that would move the board's time on too.
        g_timing.done.wait(false);
        varda::sim::set_fast_sleep(false);

        // Lower bounds only: the library's background task sleeps on the
        // same board time and moves it on as well.
        constexpr uint64_t s = 1000000000ULL;
        ASSERT_EQ(g_timing.full.size(), 3u);
        EXPECT_GE(g_timing.full[0] - g_timing.start, 300 * s);
        ASSERT_EQ(g_timing.tiny.size(), 360u);
        for (size_t i = 0; i < g_timing.tiny.size(); ++i) {
            EXPECT_EQ(g_timing.seconds[i], 5 * (i % 180));
            if (i > 0) {
                EXPECT_GE(g_timing.tiny[i] - g_timing.tiny[i - 1], 5 * s);
            }
        }
        EXPECT_GE(g_timing.full[1] - g_timing.tiny[179], 5 * s);
        EXPECT_LT(g_timing.full[1], g_timing.tiny[180]);
        EXPECT_EQ(g_timing.capacity, DC_PATROL_TINY_MAX);
        // What the tiny item gathered became its record at the full pass
        // (the first pass had nothing yet), and since less than 64 KiB of
        // the area is free the pass moved it to the backup.  The last words
        // take what it gathered since.
        const std::string gathered = record_bytes("tinyone", std::string(180, 'T'));
        EXPECT_EQ(read_file(kFile + ".P1"), gathered);
        EXPECT_EQ(area().used, 0u);
        EXPECT_EQ(dc_patrol_save_lastword(), 0);
        EXPECT_EQ(area().records, record_bytes("LASTCALL", "bye") + gathered);
    });
}

TEST_F(Patrol, LastWordsDoNotWaitLongForTheLock)
{
    in_child([] {
        const dc_patrol_param p = params();
        ASSERT_EQ(dc_patrol_init(&p), 0);
        static dc_patrol_item items[1] = {};
        ASSERT_EQ(dc_patrol_config(items, 1), 0);
        const dc_patrol_item last{DC_PATROL_LAST_WORD, last_word_item, const_cast<char *>("stuck")};
        ASSERT_EQ(dc_patrol_add_item(&last), 0);
        // A backup that hangs on its file holds the service's lock: it
        // takes the lock, then opens the file, a FIFO that no writer opens.
        const std::string fifo = kFile + ".P1";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        std::thread([] { dc_patrol_backup_mem_log_to_file(); }).detach();
        // A FIFO opens for writing without waiting only once a reader is in
        // its open: then the backup holds the lock.  The backup's next open,
        // for writing, waits for a reader for good.
        int writer = -1;
        for (const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
             writer < 0 && std::chrono::steady_clock::now() < give_up;)
            if ((writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
                usleep(1000);
        ASSERT_GE(writer, 0) << "the backup never opened its file";
        close(writer);
        // Waiting for the lock for good would hold the last words for good.
        std::packaged_task<int()> last_words(dc_patrol_save_lastword);
        std::future<int> said = last_words.get_future();
        std::thread(std::move(last_words)).detach();
        ASSERT_EQ(said.wait_for(std::chrono::seconds(60)), std::future_status::ready)
            << "the last words were held by the backup's lock";
        EXPECT_EQ(said.get(), 0);
        EXPECT_EQ(area().records, record_bytes("LASTCALL", "stuck"));
        _exit(testing::Test::HasFailure() ? 1 : 0);  // the backup never ends
    });
}

}  // namespace
