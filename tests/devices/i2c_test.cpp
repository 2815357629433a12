// The I2C class and its user-space driver over the simulated controller
// node: class codes, the request record, joined writes, bus faults, init
// and destroy on a bus that failed, and the lock that every bus of every
// process shares.
#include <varda/i2c.h>
#include <varda/os.h>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#include <varda_sim/board.h>
#include <varda_sim/i2c.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace varda::sim;

// Expected return codes of the I2C class layer, compared by value.
constexpr dc_errcode kBadIndex = 0x1600001;
constexpr dc_errcode kSlotUsed = 0x1600002;
constexpr dc_errcode kSlotEmpty = 0x1600003;
constexpr dc_errcode kNoOp = 0x1600004;
constexpr dc_errcode kDeviceFailed = 0xFFFFFFFF;  // the request's own -1
constexpr uint32_t kChip = 0x50;

// The returned configuration keeps the address of bus, so bus must outlive its use by dc_new_i2c.
dc_dev_cfg usr_cfg(const dc_i2c_bus_cfg &bus) { return {dc_i2c_usr_install, &bus}; }

// A register chip whose transfers the test can watch or hold.
class WatchedChip : public I2cRegisterChip {
public:
    // 256 registers.
    WatchedChip() : I2cRegisterChip(256) {}
};

class I2c : public testing::Test {
protected:
    void SetUp() override
    {
        // Each test registers a fresh controller node and attaches the fixture's chip at kChip.
        node = &Board::instance().emplace<I2cController>("/dev/vexo_i2c0");
        node->attach(kChip, chip);
    }
    void TearDown() override
    {
        // Every slot is deleted; the error that empty slots give is ignored.
        for (uint32_t i = 0; i < DC_I2C_DEV_MAX; ++i)
            dc_delete_i2c(i);
    }
    void create(uint32_t index = 0)
    {
        const dc_dev_cfg cfg = usr_cfg(bus);
        ASSERT_EQ(dc_new_i2c(index, &cfg), 0u);
    }
    const I2cController::Transfer &last() const { return node->transfers.back(); }

    // Bus 0, 400 kHz and a 50 % high ratio, as show prints them.
    dc_i2c_bus_cfg bus{0, 400, 50};
    I2cController *node = nullptr;
    WatchedChip chip;
};

// ---- class layer ---------------------------------------------------------------

dc_errcode no_object_install(void **out)
{
    *out = nullptr;
    // A successful install that gives no object; dc_new_i2c is expected to report kSlotEmpty.
    return 0;
}

// The install's own error code is expected to come back from dc_new_i2c unchanged.
dc_errcode failing_install(void **) { return 0x1610005; }

dc_errcode bare_destroy(dc_i2c_interf *obj)
{
    // Freed with dc_free to match the dc_malloc_zero in bare_install.
    dc_free(obj);
    return 0;
}

// An object with only destroy: every operation is missing.
dc_errcode bare_install(void **out)
{
    // Zeroed, so every operation pointer except destroy is null, and the layer answers kNoOp for
    // operations on this slot.
    auto *obj = static_cast<dc_i2c_interf *>(dc_malloc_zero(sizeof(dc_i2c_interf), 0));
    obj->destroy = bare_destroy;
    *out = obj;
    return 0;
}

TEST_F(I2c, ClassCodes)
{
    create(0);
    const dc_dev_cfg bare{bare_install, nullptr};
    ASSERT_EQ(dc_new_i2c(2, &bare), 0u);
    uint8_t buf[2] = {1, 2};
    const dc_dev_cfg null_install{nullptr, &bus};
    const dc_dev_cfg no_object{no_object_install, nullptr};
    const dc_dev_cfg failing{failing_install, nullptr};
    const dc_dev_cfg again = usr_cfg(bus);

    struct Case {
        const char *what;
        std::function<dc_errcode()> call;
        dc_errcode expected;
    };
    const std::vector<Case> cases = {
        {"new index 8", [&] { return dc_new_i2c(8, &again); }, kBadIndex},
        {"new null cfg", [&] { return dc_new_i2c(1, nullptr); }, kBadIndex},
        {"new null install", [&] { return dc_new_i2c(1, &null_install); }, kBadIndex},
        {"new used slot", [&] { return dc_new_i2c(0, &again); }, kSlotUsed},
        {"install error", [&] { return dc_new_i2c(1, &failing); }, 0x1610005u},
        {"install without object", [&] { return dc_new_i2c(1, &no_object); }, kSlotEmpty},
        {"install null address", [] { return dc_i2c_usr_install(nullptr); }, 0x1610001u},
        {"delete index 8", [] { return dc_delete_i2c(8); }, kBadIndex},
        {"delete empty", [] { return dc_delete_i2c(1); }, kSlotEmpty},
        {"read index 8", [&] { return dc_i2c_read(8, kChip, 1, buf); }, kBadIndex},
        {"write empty", [&] { return dc_i2c_write(1, kChip, 1, buf); }, kSlotEmpty},
        {"write_read empty", [&] { return dc_i2c_write_read(7, kChip, 1, buf, 1, buf); }, kSlotEmpty},
        {"show index 9", [] { return dc_i2c_show(9); }, kBadIndex},
        {"self test empty", [] { return dc_i2c_self_test(3); }, kSlotEmpty},
        {"read no slot", [&] { return dc_i2c_read(2, kChip, 1, buf); }, kNoOp},
        {"show no slot", [] { return dc_i2c_show(2); }, kNoOp},
        {"self test", [] { return dc_i2c_self_test(0); }, 0u},
        {"read null buffer reaches the driver", [] { return dc_i2c_read(0, kChip, 1, nullptr); }, kDeviceFailed},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.call(), c.expected) << c.what;
    // Refusals left the used slot and its bus alone.
    EXPECT_EQ(dc_i2c_read(0, kChip, 2, buf), 0u);
}

// ---- the request record ------------------------------------------------------------

TEST_F(I2c, RequestRecordAndConfiguration)
{
    create();
    // Creating the bus sends its configuration to the node.
    ASSERT_TRUE(node->config.has_value());
    EXPECT_EQ(node->config->bus, 0u);
    EXPECT_EQ(node->config->speed_khz, 400u);
    EXPECT_EQ(node->config->high_ratio, 50u);

    chip.set_reg(0x10, 0xAB);
    chip.set_reg(0x11, 0xCD);
    uint8_t reg = 0x10;
    std::array<uint8_t, 2> in{};
    // Writing the register number and reading two bytes goes out as one request to the same
    // address.
    ASSERT_EQ(dc_i2c_write_read(0, kChip, 1, &reg, 2, in.data()), 0u);
    EXPECT_EQ(in, (std::array<uint8_t, 2>{0xAB, 0xCD}));
    EXPECT_EQ(last().waddr, kChip);
    EXPECT_EQ(last().raddr, kChip);  // the same device for both phases
    EXPECT_EQ(last().wlen, 1u);
    EXPECT_EQ(last().rlen, 2u);
    EXPECT_EQ(last().wbuf, reinterpret_cast<uintptr_t>(&reg));
    EXPECT_EQ(last().rbuf, reinterpret_cast<uintptr_t>(in.data()));

    // Only the low byte of a read address reaches the device; a write
    // address goes whole.
    ASSERT_EQ(dc_i2c_read(0, 0x100 | kChip, 1, in.data()), 0u);
    EXPECT_EQ(last().raddr, kChip);
    EXPECT_EQ(last().wlen, 0u);
    EXPECT_EQ(last().waddr, 0u);
    EXPECT_EQ(last().wbuf, 0u);
    const uint8_t out[2] = {0x20, 0x5A};
    // The write goes out to 0x150 whole, where no chip is attached, so it fails.
    EXPECT_EQ(dc_i2c_write(0, 0x100 | kChip, 2, out), kDeviceFailed);  // no chip there
    EXPECT_EQ(last().waddr, 0x100u | kChip);
    EXPECT_EQ(last().rlen, 0u);
    EXPECT_EQ(last().rbuf, 0u);
    ASSERT_EQ(dc_i2c_write(0, kChip, 2, out), 0u);
    EXPECT_EQ(chip.reg(0x20), 0x5A);
}

TEST_F(I2c, WriteBuf2JoinsBothBuffersInOneRequest)
{
    create();
    const uint8_t head[1] = {0x30};
    const uint8_t body[3] = {1, 2, 3};
    ASSERT_EQ(dc_i2c_write_buf2(0, kChip, 1, head, 3, body), 0u);
    ASSERT_EQ(node->transfers.size(), 1u);
    // Both buffers go out as one joined write in a single request.
    EXPECT_EQ(last().written, (std::vector<uint8_t>{0x30, 1, 2, 3}));
    EXPECT_EQ(last().rlen, 0u);
    // The chip takes the first byte as a register number and stores the rest from there on, so
    // 0x30, 0x31 and 0x32 get 1, 2 and 3.
    EXPECT_EQ(chip.reg(0x32), 3);
    chip.present = false;
    EXPECT_EQ(dc_i2c_write_buf2(0, kChip, 1, head, 3, body), kDeviceFailed);

    const dc_dev_cfg bare{bare_install, nullptr};
    ASSERT_EQ(dc_new_i2c(2, &bare), 0u);
    struct Case {
        const char *what;
        uint32_t index, len1;
        const uint8_t *buf1;
        uint32_t len2;
        const uint8_t *buf2;
        dc_errcode expected;
    };
    const Case cases[] = {
        {"first length 0", 0, 0, head, 3, body, kBadIndex},
        {"second length 0", 0, 1, head, 0, body, kBadIndex},
        {"first buffer null", 0, 1, nullptr, 3, body, kBadIndex},
        {"second buffer null", 0, 1, head, 3, nullptr, kBadIndex},
        {"lengths wrap", 0, 0xFFFFFFFF, head, 2, body, kBadIndex},
        {"index 8", 8, 1, head, 3, body, kBadIndex},
        {"empty slot", 1, 1, head, 3, body, kSlotEmpty},
        {"no transfer", 2, 1, head, 3, body, kNoOp},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dc_i2c_write_buf2(c.index, kChip, c.len1, c.buf1, c.len2, c.buf2), c.expected) << c.what;
    // Only the two earlier calls reached the node: the success and the one with the chip absent.
    EXPECT_EQ(node->transfers.size(), 2u);  // none of them reached the bus
}

// ---- bus faults ----------------------------------------------------------------------

TEST_F(I2c, BusFaultsComeBackAsTheRequestsResult)
{
    create();
    uint8_t buf[1];
    EXPECT_EQ(dc_i2c_read(0, 0x51, 1, buf), kDeviceFailed);  // nobody at 0x51
    chip.present = false;
    EXPECT_EQ(dc_i2c_read(0, kChip, 1, buf), kDeviceFailed);
    chip.present = true;
    // The next transfer fails with -EIO at the bus; the layer returns -1 and the request keeps
    // -EIO as its result.
    chip.fail_next = 1;  // one bus error
    EXPECT_EQ(dc_i2c_read(0, kChip, 1, buf), kDeviceFailed);
    EXPECT_EQ(node->transfers.back().result, -EIO);
    EXPECT_EQ(dc_i2c_read(0, kChip, 1, buf), 0u);

    WatchedChip late;  // a chip that comes up after the bus was opened
    late.set_reg(0, 0x77);
    // A chip attached after the bus was opened is found on the next transfer.
    node->attach(0x51, late);
    ASSERT_EQ(dc_i2c_read(0, 0x51, 1, buf), 0u);
    EXPECT_EQ(buf[0], 0x77);
    node->detach(0x51);
}

TEST_F(I2c, ShowPrintsTheConfigurationAndResetCount)
{
    bus = {0, 100, 40};
    create();
    node->reset_count = 3;
    testing::internal::CaptureStdout();
    EXPECT_EQ(dc_i2c_show(0), 0u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "i2c:0,speed:100K,high_ratio:40%\nbus reset count=3\n");
    // The reset-count request now fails: show returns -1, keeps the configuration line, logs the
    // error and prints no count.
    node->faults.ioctl_errno_for[I2cController::kResetCount] = EIO;
    testing::internal::CaptureStdout();
    EXPECT_EQ(dc_i2c_show(0), kDeviceFailed);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("i2c:0,speed:100K,high_ratio:40%\n[", 0), 0u) << out;  // then the error's log line
    EXPECT_NE(out.find("]i2c ioctl error![0xffffffff]\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("bus reset count"), std::string::npos) << out;
}

// ---- init failures and destroy --------------------------------------------------------

bool fd_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Counts open descriptors among the first 1024.
int open_fds()
{
    int n = 0;
    for (int fd = 0; fd < 1024; ++fd)
        n += fd_open(fd);
    return n;
}

TEST_F(I2c, FailedInitLeavesNothingBehind)
{
    // Descriptor 0 is someone else's: a destroy after a failed init must not
    // release or close it.
    const int keep = open("/dev/null", O_RDONLY);
    ASSERT_GE(keep, 0);
    ASSERT_EQ(dup2(keep, 0), 0);
    close(keep);
    // Baseline count; every failed creation must leave it unchanged.
    const int fds = open_fds();

    struct Case {
        const char *what;
        std::function<void()> arrange;
        dc_i2c_bus_cfg bus;
        dc_errcode expected;
    };
    const std::vector<Case> cases = {
        {"no node", [] {}, {5, 400, 50}, 0x1610007},
        {"path too long", [] {}, {4000000000u, 400, 50}, 1},
        {"configure refused", [&] { node->faults.ioctl_errno_for[I2cController::kConfigure] = EINVAL; }, {0, 400, 50},
         0x161000B},
    };
    for (const Case &c : cases) {
        c.arrange();
        const dc_dev_cfg cfg = usr_cfg(c.bus);
        EXPECT_EQ(dc_new_i2c(1, &cfg), c.expected) << c.what;
        // Each failure leaves the slot empty, descriptor 0 open and no new descriptor.
        EXPECT_EQ(dc_delete_i2c(1), kSlotEmpty) << c.what;
        EXPECT_TRUE(fd_open(0)) << c.what;
        EXPECT_EQ(open_fds(), fds) << c.what;
    }
    // No release request and no transfer reached the node during the failures.
    EXPECT_EQ(node->releases, 0u);
    EXPECT_TRUE(node->transfers.empty());
    // The failed creations left the bus usable.
    node->faults.ioctl_errno_for.clear();
    create(1);
}

TEST_F(I2c, DeleteReleasesTheBusEvenWhenTheReleaseIsRefused)
{
    const int fds = open_fds();
    create(0);
    EXPECT_EQ(dc_delete_i2c(0), 0u);
    EXPECT_EQ(node->releases, 1u);
    EXPECT_EQ(open_fds(), fds);

    create(0);
    // The release request fails with EBUSY, yet delete still succeeds, closes the descriptor and
    // empties the slot.
    node->faults.ioctl_errno_for[I2cController::kRelease] = EBUSY;
    EXPECT_EQ(dc_delete_i2c(0), 0u);
    EXPECT_EQ(open_fds(), fds);  // closed, and the object freed (the leak check sees it)
    EXPECT_EQ(dc_delete_i2c(0), kSlotEmpty);
    create(0);  // the slot can be used again
}

// ---- exclusion ------------------------------------------------------------------------

constexpr const char *kLockFile = "/tmp/flock/01610001";

bool lock_file_held()
{
    // A missing lock file means nobody holds it.
    const int fd = open(kLockFile, O_RDWR);
    if (fd < 0)
        return false;
    // flock locks belong to the open file description, so even this process's own lock makes the
    // fresh descriptor get EWOULDBLOCK; a lock this probe gets itself is released.
    const bool held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (!held)
        flock(fd, LOCK_UN);
    close(fd);
    return held;
}

// A process waiting for a lock shows in /proc/locks as a "->" line.
bool someone_waits_for_a_lock()
{
    // Blocked flock requests show in /proc/locks as lines with "->".
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);)
        if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos)
            return true;
    return false;
}

TEST_F(I2c, EveryTransferHoldsTheSharedLock)
{
    create();
    std::vector<bool> held;
    // The hook runs while the library is inside the transfer, so it sees whether the lock is held
    // at that moment.
    node->on_transfer = [&](const I2cController::Transfer &) { held.push_back(lock_file_held()); };
    uint8_t buf[1];
    ASSERT_EQ(dc_i2c_read(0, kChip, 1, buf), 0u);
    EXPECT_EQ(dc_i2c_read(0, 0x51, 1, buf), kDeviceFailed);
    EXPECT_EQ(held, (std::vector<bool>{true, true}));
    EXPECT_FALSE(lock_file_held());  // given back after a failed transfer too
}

// Bus 0 in this process, bus 1 in a child: while this process is inside a
// transfer, the child's transfer on the other bus waits for it.
TEST_F(I2c, TwoProcessesOnTwoBusesExcludeEachOther)
{
    // A second controller for bus 1 with its own chip at 0x51, whose register 0 holds 0x11.
    auto &node1 = Board::instance().emplace<I2cController>("/dev/vexo_i2c1");
    WatchedChip chip1;
    chip1.set_reg(0, 0x11);
    node1.attach(0x51, chip1);

    // gate lets the parent tell the child when to transfer; result is non-blocking so the parent
    // can check for an answer without waiting.
    int gate[2], result[2];
    ASSERT_EQ(pipe(gate), 0);
    ASSERT_EQ(pipe2(result, O_NONBLOCK), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child answers 0 on success, 1 if creating the bus failed, 2 if the gate read failed and
    // 3 if the read failed or gave a wrong byte; _exit skips the test framework's exit handling in
    // the child.
    if (child == 0) {
        const dc_i2c_bus_cfg bus1{1, 100, 50};
        const dc_dev_cfg cfg = usr_cfg(bus1);
        uint8_t rc = dc_new_i2c(1, &cfg) == 0 ? 0 : 1;
        char c;
        if (read(gate[0], &c, 1) != 1)
            rc = 2;
        uint8_t buf[1] = {0};
        if (rc == 0)
            rc = dc_i2c_read(1, 0x51, 1, buf) == 0 && buf[0] == 0x11 ? 0 : 3;
        (void)!write(result[1], &rc, 1);
        _exit(0);
    }
    close(gate[0]);
    close(result[1]);

    create(0);
    bool waited = false;
    bool child_done_early = true;
    // Inside the parent's transfer: let the child go, wait up to 60 s for a blocked flock waiter,
    // then confirm that the child has not answered yet.
    node->on_transfer = [&](const I2cController::Transfer &) {
        (void)!write(gate[1], "g", 1);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!(waited = someone_waits_for_a_lock()) && std::chrono::steady_clock::now() < deadline)
            sched_yield();
        uint8_t rc;
        child_done_early = read(result[0], &rc, 1) == 1;
    };
    uint8_t buf[1];
    ASSERT_EQ(dc_i2c_read(0, kChip, 1, buf), 0u);
    EXPECT_TRUE(waited);
    EXPECT_FALSE(child_done_early);

    pollfd p{result[0], POLLIN, 0};
    // After the parent's transfer returns, the lock is free, so the child's answer must arrive;
    // poll waits with no limit.
    ASSERT_EQ(poll(&p, 1, -1), 1);
    uint8_t rc = 0xFF;
    ASSERT_EQ(read(result[0], &rc, 1), 1);
    EXPECT_EQ(rc, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(gate[1]);
    close(result[0]);
}

}  // namespace
