// ticora loaded into a real kernel over its stand-in modules: the clock
// chip's parameter file written before the load, then the node
// /dev/CLK_KERNEL_CLKCHIP: the temperature ioctl, its refused commands and
// a bad pointer, and the chip's window mapped through the node and
// cross-checked through /dev/mem in both directions; on boards given
// apart, a load that fails at the chip window under a process waiting for
// the node, and a BAR that does not start on a page.  Runs statically
// linked inside the test tier's guests (a 32-bit process on arm64, through
// the compat ioctl path).  The board comes from the environment that
// guest.sh sets: TICORA_BAR, TICORA_BAR_SIZE (the BAR in reserved RAM) and
// TICORA_TEMPERATURE (what the chip model answers).
#include "../ticora/param_file_builder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char *kNode = "/dev/CLK_KERNEL_CLKCHIP";
constexpr const char *kParamFile = "/home/expara/ckv2/clk_para_v2.dat";

uint64_t env_number(const char *name, uint64_t fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::strtoull(v, nullptr, 0) : fallback;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

class Mapping {
public:
    Mapping(int fd, size_t len, off_t offset)
        : len_(len), p_(mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset))
    {
    }
    ~Mapping()
    {
        if (ok())
            munmap(p_, len_);
    }
    Mapping(const Mapping &) = delete;
    Mapping &operator=(const Mapping &) = delete;
    bool ok() const { return p_ != MAP_FAILED; }
    volatile uint32_t *words() const { return static_cast<volatile uint32_t *>(p_); }

private:
    size_t len_;
    void *p_;
};

// The parameter file the pre-adaptation reads, as the host tests build it.
TEST(TicoraParamFile, Write)
{
    mkdir("/home", 0755);
    mkdir("/home/expara", 0755);
    mkdir("/home/expara/ckv2", 0755);
    // a second-generation chip's record, all lists disabled
    ticora_test::ParamFileBuilder().u32_at(4, 2).write(kParamFile);
    struct stat st {};
    ASSERT_EQ(stat(kParamFile, &st), 0);
    EXPECT_EQ(st.st_size, ticora_test::ParamFileBuilder::kFileSize);
}

TEST(TicoraGuest, TemperatureIoctl)
{
    Fd fd(open(kNode, O_RDWR));
    ASSERT_GE(fd.get(), 0) << std::strerror(errno);
    uint32_t value = 0xA5A5A5A5;
    ASSERT_EQ(ioctl(fd.get(), 0x00010004, &value), 0) << std::strerror(errno);
    EXPECT_EQ(static_cast<int32_t>(value),
              static_cast<int32_t>(env_number("TICORA_TEMPERATURE", 45)));
}

TEST(TicoraGuest, RefusedCommandsCopyNothing)
{
    Fd fd(open(kNode, O_RDWR));
    ASSERT_GE(fd.get(), 0) << std::strerror(errno);
    for (unsigned long cmd : {0x00010003ul, 0x00020004ul, 0x00011004ul}) {
        SCOPED_TRACE(cmd);
        uint32_t value = 0xA5A5A5A5;
        errno = 0;
        EXPECT_EQ(ioctl(fd.get(), cmd, &value), -1);
        EXPECT_EQ(errno, ENXIO);
        EXPECT_EQ(value, 0xA5A5A5A5u);
    }
    // read, but the caller's pointer does not take it
    errno = 0;
    EXPECT_EQ(ioctl(fd.get(), 0x00010004, reinterpret_cast<void *>(16)), -1);
    EXPECT_EQ(errno, EFAULT);
}

TEST(TicoraGuest, WindowThroughTheNodeAndDevMem)
{
    const uint64_t bar = env_number("TICORA_BAR", 0);
    const uint64_t bar_size = env_number("TICORA_BAR_SIZE", 0);
    ASSERT_NE(bar, 0u);
    ASSERT_GE(bar_size, 0x20000u);
    const long page = sysconf(_SC_PAGESIZE);
    Fd node(open(kNode, O_RDWR | O_SYNC));
    ASSERT_GE(node.get(), 0) << std::strerror(errno);
    Fd mem(open("/dev/mem", O_RDWR | O_SYNC));
    ASSERT_GE(mem.get(), 0) << std::strerror(errno);

    // the node's start is the BAR's; a page further in, the BAR's next page
    for (off_t offset : {off_t(0), off_t(page)}) {
        SCOPED_TRACE(offset);
        Mapping win(node.get(), 2 * page, offset);
        ASSERT_TRUE(win.ok()) << std::strerror(errno);
        Mapping phys(mem.get(), 2 * page, static_cast<off_t>(bar + offset));
        ASSERT_TRUE(phys.ok()) << std::strerror(errno);
        for (uint32_t i = 0; i < 64; ++i)
            win.words()[i] = 0xC10C0000u + i + static_cast<uint32_t>(offset);
        for (uint32_t i = 0; i < 64; ++i)
            ASSERT_EQ(phys.words()[i], 0xC10C0000u + i + static_cast<uint32_t>(offset)) << i;
        for (uint32_t i = 64; i < 128; ++i)
            phys.words()[i] = 0x5EED0000u + i;
        for (uint32_t i = 64; i < 128; ++i)
            ASSERT_EQ(win.words()[i], 0x5EED0000u + i) << i;
    }

    // an area longer than the window maps the window only
    {
        Mapping whole(node.get(), bar_size + page, 0);
        EXPECT_TRUE(whole.ok()) << std::strerror(errno);
    }
    // an offset past the window is refused
    Mapping past(node.get(), page, static_cast<off_t>(bar_size));
    EXPECT_FALSE(past.ok());
}

// ticora loaded (TICORA_KO) on a board whose chip window never maps: the
// load fails after a minute of tries, while this process tries to open
// the node all along and, had it got it, uses and closes it after the
// failure (which, under a freed module, oopses).  The node must never be
// there.
TEST(TicoraFailedLoad, NodeNeverThereDuringALoadThatFails)
{
    const char *ko = std::getenv("TICORA_KO");
    ASSERT_TRUE(ko && *ko);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0) << std::strerror(errno);
    if (pid == 0) {
        execl("/bin/insmod", "insmod", ko, static_cast<char *>(nullptr));
        _exit(127);
    }
    int fd = -1, status = 0;
    for (;;) {
        if (fd < 0)
            fd = open(kNode, O_RDWR);
        const pid_t w = waitpid(pid, &status, WNOHANG);
        ASSERT_GE(w, 0) << std::strerror(errno);
        if (w == pid)
            break;
        usleep(10000);
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0) << "the load succeeded";
    EXPECT_LT(fd, 0) << "the node was there during a load that failed";
    if (fd >= 0) {
        uint32_t value = 0;
        errno = 0;
        const int rc = ioctl(fd, 0x00010004, &value);
        std::printf("ioctl after the failed load: %d (%s)\n", rc, std::strerror(errno));
        close(fd);
    }
    struct stat st {};
    EXPECT_NE(stat(kNode, &st), 0) << "the node outlived the load";
    EXPECT_NE(stat("/sys/module/ticora", &st), 0) << "the module stayed";
}

// ticora loaded on a board whose BAR (TICORA_BAR) does not start on a
// page: the page the node would map begins before the BAR, so mapping is
// refused; the temperature still answers.
TEST(TicoraUnalignedBar, MappingRefused)
{
    const uint64_t bar = env_number("TICORA_BAR", 0);
    const long page = sysconf(_SC_PAGESIZE);
    ASSERT_NE(bar % static_cast<uint64_t>(page), 0u);
    Fd fd(open(kNode, O_RDWR | O_SYNC));
    ASSERT_GE(fd.get(), 0) << std::strerror(errno);
    for (off_t offset : {off_t(0), off_t(page)}) {
        SCOPED_TRACE(offset);
        Mapping win(fd.get(), page, offset);
        EXPECT_FALSE(win.ok());
    }
    uint32_t value = 0;
    EXPECT_EQ(ioctl(fd.get(), 0x00010004, &value), 0) << std::strerror(errno);
}

}  // namespace
