// The simulated board: every way a program reaches a device node reaches the
// node's model; everything else reaches the operating system.
#include <varda_sim/board.h>
#include <varda_sim/memory.h>
#include <varda_sim/text_node.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <program_run.h>
#include <test_util.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

using namespace varda::sim;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// The path the SimBoard fixture registers its Probe at; no file needs to exist there, since the
// tests expect opens of it to reach the model rather than the operating system.
constexpr const char *kNode = "/dev/simtest";
constexpr const char *kPlain = "/tmp/plain";
// kGetMagic is a read-direction request sized for an int, which Probe answers through the pointer
// argument; kSetLevel carries its value in the argument itself; kUnknown matches nothing in Probe,
// so its -ENOTTY must come back to the caller as -1 with errno ENOTTY.
constexpr unsigned long kGetMagic = _IOR('v', 1, int);
constexpr unsigned long kSetLevel = _IO('v', 2);
constexpr unsigned long kUnknown = _IO('v', 9);

// Sixteen bytes "abcdefghijklmnop", two ioctls (one with a pointer, one with
// an integer argument) and a device number; records opens and closes.
class Probe : public MemoryDevice {
public:
    Probe() : MemoryDevice(16)
    {
        // Byte i holds 'a' + i, so offset 2 is 'c', offset 9 is 'j' and offset 15 is 'p'; the
        // tests' expected strings follow from this.
        for (std::size_t i = 0; i < data().size(); ++i)
            data()[i] = static_cast<uint8_t>('a' + i);
    }
    int open(int flags) override
    {
        // O_LARGEFILE is masked off so last_flags equals what the caller passed, whether or not
        // that flag was added on the way in; the initial -1 remains only while no open has reached
        // the model.
        last_flags = flags & ~O_LARGEFILE;
        return 0;
    }
    // Counts closes that reach the model; the tests expect one per open, however many descriptor
    // copies that open had.
    void close() override { ++closes; }
    int ioctl(unsigned long request, void *arg) override
    {
        // Writes through the argument, so this request needs a valid int pointer.
        if (request == kGetMagic) {
            *static_cast<int *>(arg) = 42;
            return 0;
        }
        if (request == kSetLevel) {
            // The integer argument arrives in the pointer slot and is cast back through intptr_t:
            // ioctl(fd, kSetLevel, 5) sets level to 5, and the 7 returned reaches the caller
            // unchanged.
            level = static_cast<int>(reinterpret_cast<intptr_t>(arg));
            return 7;
        }
        return -ENOTTY;
    }
    // Major 90, minor 3, which every stat and statx check in NodeLooksLikeACharacterDevice
    // compares against.
    dev_t rdev() const override { return makedev(90, 3); }

    int last_flags = -1;
    int closes = 0;
    int level = 0;
};

using varda::test::read_file;

void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// Does a single read; a short count shrinks the string, and a failed read gives an empty string,
// so an empty result does not tell end of file from an error.
std::string read_fd(int fd, std::size_t len)
{
    std::string text(len, '\0');
    const ssize_t n = ::read(fd, text.data(), len);
    text.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    return text;
}

// Each test gets a fresh Probe registered at kNode when the fixture is built, and TearDown clears
// the board so no model outlives its test.
class SimBoard : public testing::Test {
protected:
    // Gives the tests an ordinary four-byte file to set against the served node.
    void SetUp() override { write_file(kPlain, "real"); }
    void TearDown() override { Board::instance().clear(); }

    Probe &probe = Board::instance().emplace<Probe>(kNode);
};

TEST_F(SimBoard, CallsOnANodeReachItsModel)
{
    const int fd = ::open(kNode, O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    EXPECT_EQ(probe.last_flags, O_RDWR | O_CLOEXEC);
    EXPECT_EQ(Board::instance().device_for_fd(fd), &probe);

    // Reading 3 bytes leaves the position at 3; writing "XY" overwrites bytes 3 and 4 and moves it
    // to 5; pread at offset 2 then returns 'c' followed by the new "XY".
    EXPECT_EQ(read_fd(fd, 3), "abc");
    EXPECT_EQ(::write(fd, "XY", 2), 2);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 5);
    char buf[4] = {};
    EXPECT_EQ(::pread(fd, buf, 3, 2), 3);
    EXPECT_STREQ(buf, "cXY");
    // pwrite at 15 changes only the last byte; SEEK_END then lands at the model's size of 16,
    // where a read returns nothing.
    EXPECT_EQ(::pwrite(fd, "Z", 1, 15), 1);
    EXPECT_EQ(::lseek(fd, 0, SEEK_CUR), 5);  // pread and pwrite leave it
    EXPECT_EQ(::lseek(fd, 0, SEEK_END), 16);
    EXPECT_EQ(read_fd(fd, 4), "");
    EXPECT_EQ(probe.data()[3], 'X');
    EXPECT_EQ(probe.data()[15], 'Z');

    int magic = 0;
    EXPECT_EQ(::ioctl(fd, kGetMagic, &magic), 0);
    EXPECT_EQ(magic, 42);
    EXPECT_EQ(::ioctl(fd, kSetLevel, 5), 7);
    EXPECT_EQ(probe.level, 5);
    EXPECT_EQ(::ioctl(fd, kUnknown), -1);
    EXPECT_EQ(errno, ENOTTY);
    // The log keeps every request in call order, including the one the model refused.
    EXPECT_THAT(probe.ioctl_log, ElementsAre(kGetMagic, kSetLevel, kUnknown));

    // Copies share the open: one position, and the model is closed once,
    // with the last copy.
    const int copy = ::dup(fd);
    // F_DUPFD_CLOEXEC takes the lowest free number at or above 100, checking that a copy far from
    // the original number is still tracked.
    const int high_copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 100);
    ASSERT_GE(high_copy, 100);
    ::lseek(fd, 1, SEEK_SET);
    // After lseek to 1 on fd, the read through copy returns 'b' and moves the shared position to
    // 2, so high_copy then reads 'c'.
    EXPECT_EQ(read_fd(copy, 1), "b");
    EXPECT_EQ(read_fd(high_copy, 1), "c");
    ::close(fd);
    ::close(copy);
    // With two of the three descriptors closed the model is untouched; its close comes only with
    // the last copy, and open_count stays 1 because copying does not reopen.
    EXPECT_EQ(probe.closes, 0);
    ::close(high_copy);
    EXPECT_EQ(probe.closes, 1);
    EXPECT_EQ(probe.open_count, 1u);
}

TEST_F(SimBoard, AccessModeOfTheOpenIsKept)
{
    const int ro = ::open(kNode, O_RDONLY);
    const int wo = ::open(kNode, O_WRONLY | O_NONBLOCK);
    ASSERT_GE(ro, 0);
    ASSERT_GE(wo, 0);
    // The read on wo targets the model's own buffer, which the expected failure leaves untouched.
    EXPECT_EQ(::write(ro, "x", 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(::read(wo, probe.data().data(), 1), -1);
    EXPECT_EQ(errno, EBADF);
    // F_GETFL must report the access mode and O_NONBLOCK as they were given to open.
    EXPECT_EQ(::fcntl(ro, F_GETFL) & O_ACCMODE, O_RDONLY);
    EXPECT_EQ(::fcntl(wo, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_WRONLY | O_NONBLOCK);
    // A shared writable mapping needs a read-write open.
    EXPECT_EQ(::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, ro, 0), MAP_FAILED);
    // EACCES is what the kernel returns for a shared writable mapping of a descriptor not opened
    // read-write.
    EXPECT_EQ(errno, EACCES);
    ::close(ro);
    ::close(wo);
}

TEST_F(SimBoard, EveryEntryPointIsServed)
{
    // Both names of open, as other libraries bind them.
    for (const char *name : {"open", "open64"}) {
        SCOPED_TRACE(name);
        // dlsym with RTLD_DEFAULT looks the symbol up as another library would bind it, so open64
        // is called even where the headers map open to another name.
        auto *open_fn = reinterpret_cast<int (*)(const char *, int, ...)>(dlsym(RTLD_DEFAULT, name));
        ASSERT_NE(open_fn, nullptr);
        const int fd = open_fn(kNode, O_RDONLY);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(read_fd(fd, 2), "ab");
        ::close(fd);
    }
    // The plain names take a long offset (32-bit off_t on 32-bit ABIs, where
    // they are functions of their own).
    {
        const int fd = ::open(kNode, O_RDONLY);
        // Offset 4 gives 'e' and pread at 9 gives 'j', per Probe's fill; the plain lseek also
        // moves the position that read_fd then uses.
        auto *lseek_plain = reinterpret_cast<long (*)(int, long, int)>(dlsym(RTLD_DEFAULT, "lseek"));
        auto *pread_plain = reinterpret_cast<ssize_t (*)(int, void *, size_t, long)>(dlsym(RTLD_DEFAULT, "pread"));
        ASSERT_NE(lseek_plain, nullptr);
        ASSERT_NE(pread_plain, nullptr);
        EXPECT_EQ(lseek_plain(fd, 4, SEEK_SET), 4);
        EXPECT_EQ(read_fd(fd, 1), "e");
        char c = 0;
        EXPECT_EQ(pread_plain(fd, &c, 1, 9), 1);
        EXPECT_EQ(c, 'j');
        ::close(fd);
    }
    // Relative to the working directory, and not written canonically.
    const auto cwd = std::filesystem::current_path();
    // openat with AT_FDCWD and a bare name must resolve against the working directory, which is
    // put back right after the open.
    ASSERT_EQ(::chdir("/dev"), 0);
    const int rel = ::openat(AT_FDCWD, "simtest", O_RDONLY);
    ASSERT_EQ(::chdir(cwd.c_str()), 0);
    // Lexically the doubled slash, "." and "sim/.." all drop out, leaving /dev/simtest.
    const int odd = ::open("/dev//./sim/../simtest", O_RDONLY);
    EXPECT_EQ(Board::instance().device_for_fd(rel), &probe);
    EXPECT_EQ(Board::instance().device_for_fd(odd), &probe);
    ::close(rel);
    ::close(odd);

    // stdio: fopen, and fdopen over a served descriptor.
    const int closes = probe.closes;
    // "r+" opens for reading and writing: fread takes "abcd", fseek to 8 then fputs and fflush
    // write bytes 8 to 10, and ftell reports 11.
    FILE *f = std::fopen(kNode, "r+");
    ASSERT_NE(f, nullptr);
    char text[5] = {};
    EXPECT_EQ(std::fread(text, 1, 4, f), 4u);
    EXPECT_STREQ(text, "abcd");
    EXPECT_EQ(std::fseek(f, 8, SEEK_SET), 0);
    EXPECT_GE(std::fputs("hey", f), 0);
    EXPECT_EQ(std::fflush(f), 0);
    EXPECT_EQ(std::ftell(f), 11);
    EXPECT_EQ(std::string(probe.data().begin() + 8, probe.data().begin() + 11), "hey");
    EXPECT_EQ(std::fclose(f), 0);
    EXPECT_EQ(probe.closes, closes + 1);

    const int fd = ::open(kNode, O_RDONLY);
    // fdopen hands the descriptor to the stream, so fclose must close the model once and leave fd
    // invalid.
    FILE *g = ::fdopen(fd, "r");
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(std::fgetc(g), 'a');
    EXPECT_EQ(std::fclose(g), 0);
    EXPECT_EQ(probe.closes, closes + 2);
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1);  // the stream owned the descriptor
}

TEST_F(SimBoard, FaultsComeBeforeTheModel)
{
    // An open fault makes open and fopen fail with the set errno without calling the model, so
    // last_flags stays -1 and open_count 0; it is reset to 0 so the next open succeeds.
    probe.faults.open_errno = ENXIO;
    EXPECT_EQ(::open(kNode, O_RDONLY), -1);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(std::fopen(kNode, "r"), nullptr);
    EXPECT_EQ(errno, ENXIO);
    EXPECT_EQ(probe.last_flags, -1);
    EXPECT_EQ(probe.open_count, 0u);
    probe.faults.open_errno = 0;

    const int fd = ::open(kNode, O_RDWR);
    ASSERT_GE(fd, 0);
    int magic = 0;
    // A per-request fault fails only kGetMagic and keeps the model from writing magic; kSetLevel
    // still reaches Probe and returns 7.
    probe.faults.ioctl_errno_for[kGetMagic] = EIO;
    EXPECT_EQ(::ioctl(fd, kGetMagic, &magic), -1);
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(magic, 0);
    EXPECT_EQ(::ioctl(fd, kSetLevel, 1), 7);

    // A fault on every request, with one request let through.
    probe.faults.ioctl_errno = EBUSY;
    probe.faults.ioctl_errno_for[kSetLevel] = 0;
    EXPECT_EQ(::ioctl(fd, kSetLevel, 2), 7);
    EXPECT_EQ(::ioctl(fd, kUnknown), -1);
    EXPECT_EQ(errno, EBUSY);
    EXPECT_EQ(::ioctl(fd, kGetMagic, &magic), -1);
    EXPECT_EQ(errno, EIO);
    // Five ioctls were made in this test and three of them failed by fault, so every request is
    // logged whether or not a fault stopped it.
    EXPECT_EQ(probe.ioctl_log.size(), 5u);

    // A short_read of 2 caps each read at two bytes however many are asked: "ab" from 0, then
    // "cd", leaving the position at 4.
    probe.faults.short_read = 2;
    EXPECT_EQ(read_fd(fd, 8), "ab");
    EXPECT_EQ(read_fd(fd, 8), "cd");
    // A short_write of 1 stores only 'x' at offset 4 and returns 1; offset 5 keeps its original
    // 'f'.
    probe.faults.short_write = 1;
    EXPECT_EQ(::write(fd, "xyz", 3), 1);
    EXPECT_EQ(probe.data()[4], 'x');
    EXPECT_EQ(probe.data()[5], 'f');
    ::close(fd);
}

TEST_F(SimBoard, OtherPathsGoToTheOperatingSystem)
{
    // No model is attached to the plain path, so read and fstat see the real regular file and its
    // 4 bytes.
    const int fd = ::open(kPlain, O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(Board::instance().device_for_fd(fd), nullptr);
    EXPECT_EQ(read_fd(fd, 8), "real");
    struct stat st {};
    EXPECT_EQ(::fstat(fd, &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 4);
    ::close(fd);
    EXPECT_EQ(read_file(kPlain), "real");  // stdio too

    // A name that only begins like the node is not served and gets the operating system's ENOENT.
    EXPECT_EQ(::open("/dev/simtest2", O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    // A trailing slash asks for a directory, so the node must refuse with ENOTDIR; no call in this
    // test may reach the model.
    EXPECT_EQ(::open("/dev/simtest/", O_RDONLY), -1);  // the node is no directory
    EXPECT_EQ(errno, ENOTDIR);
    EXPECT_EQ(probe.open_count, 0u);
}

TEST_F(SimBoard, ClosingFreesTheDescriptorNumber)
{
    // However a served descriptor goes away, the number, reused, reaches
    // the operating system again.
    const std::vector<std::pair<const char *, std::function<int(int)>>> ways = {
        {"close", [](int fd) { ::close(fd); return ::open(kPlain, O_RDONLY); }},
        {"close_range", [](int fd) { ::close_range(fd, fd, 0); return ::open(kPlain, O_RDONLY); }},
        {"dup2 over it",
         [](int fd) {
             const int plain = ::open(kPlain, O_RDONLY);
             ::dup2(plain, fd);
             ::close(plain);
             return fd;
         }},
    };
    // Each way drops the served descriptor and returns the number now in use: close and
    // close_range rely on open reusing the lowest free number, while dup2 replaces the descriptor
    // in place and so closes the model implicitly.
    int closes = 0;
    for (const auto &[name, drop] : ways) {
        SCOPED_TRACE(name);
        const int fd = ::open(kNode, O_RDONLY);
        ASSERT_GE(fd, 0);
        const int reused = drop(fd);
        EXPECT_EQ(reused, fd);
        // closes rises once per way, so each way must close the model exactly once.
        EXPECT_EQ(probe.closes, ++closes);
        // The board no longer maps the reused number, so reads reach the plain file and return
        // "real".
        EXPECT_EQ(Board::instance().device_for_fd(reused), nullptr);
        EXPECT_EQ(read_fd(reused, 8), "real");
        ::close(reused);
    }
}

TEST_F(SimBoard, NodeLooksLikeACharacterDevice)
{
    // realpath must drop the "." and give back the node's path, and the node must pass an access
    // check for reading and writing.
    char *resolved = ::realpath("/dev/./simtest", nullptr);
    ASSERT_NE(resolved, nullptr);
    EXPECT_STREQ(resolved, kNode);
    std::free(resolved);
    EXPECT_EQ(::access(kNode, R_OK | W_OK), 0);

    const int fd = ::open(kNode, O_RDONLY);
    ASSERT_GE(fd, 0);
    // Five routes to the same attributes, including fstatat with AT_EMPTY_PATH on the open
    // descriptor; each must report a character device with the model's device number.
    struct stat st[5] {};
    EXPECT_EQ(::stat(kNode, &st[0]), 0);
    EXPECT_EQ(::lstat(kNode, &st[1]), 0);
    EXPECT_EQ(::fstat(fd, &st[2]), 0);
    EXPECT_EQ(::fstatat(AT_FDCWD, kNode, &st[3], 0), 0);
    EXPECT_EQ(::fstatat(fd, "", &st[4], AT_EMPTY_PATH), 0);
    for (const struct stat &s : st) {
        EXPECT_TRUE(S_ISCHR(s.st_mode));
        EXPECT_EQ(s.st_rdev, makedev(90, 3));
    }
    struct statx sx {};
    EXPECT_EQ(::statx(AT_FDCWD, kNode, 0, STATX_BASIC_STATS, &sx), 0);
    EXPECT_TRUE(S_ISCHR(sx.stx_mode));
    EXPECT_EQ(sx.stx_rdev_major, 90u);
    // Asked from inside another library (libstdc++).
    EXPECT_TRUE(std::filesystem::is_character_file(kNode));
    ::close(fd);

    // The node must also appear when /dev is listed.
    bool listed = false;
    for (const auto &entry : std::filesystem::directory_iterator("/dev"))
        listed = listed || entry.path() == kNode;
    EXPECT_TRUE(listed);

    // After removal, stat, open and realpath must all fail as for a missing file.
    Board::instance().remove(kNode);
    EXPECT_EQ(::stat(kNode, &st[0]), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(::open(kNode, O_RDONLY), -1);
    EXPECT_EQ(::realpath(kNode, nullptr), nullptr);
}

TEST_F(SimBoard, ForkedChildSharesServedDescriptors)
{
    const int fd = ::open(kNode, O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(read_fd(fd, 1), "a");
    // The parent has read 'a', the child reads 'b' and runs the magic ioctl, and the parent then
    // gets 'c', so a move made in the child is seen in the parent; _exit keeps the child from
    // running the rest of the test program.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int magic = 0;
        const bool ok = read_fd(fd, 1) == "b" && ::ioctl(fd, kGetMagic, &magic) == 0 && magic == 42;
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_fd(fd, 1), "c");  // one position, as on a device
    ::close(fd);
}

class SimUio : public testing::Test {
protected:
    void TearDown() override { Board::instance().clear(); }

    Board &board = Board::instance();
    PhysMem &mem = board.physmem();
    // Map lengths and mmap offsets in the SimUio tests are multiples of this page size.
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
};

TEST_F(SimUio, DevicesAppearInSysfs)
{
    // Each map is name, physical address, offset and size; numbered devices get indices 0 and 1 in
    // order, the version is "1.0" unless given, and the fourth argument set true names the device
    // by its own name and returns -1.
    EXPECT_EQ(board.add_uio("areas", {{"log", 0x90000000, 0x100, 0x1f00}, {"high", 0x120000000, 0, 0x1000}}), 0);
    EXPECT_EQ(board.add_uio("regs", {{"ctl", 0xa0000000, 0, 0x1000}}, "2.5"), 1);
    EXPECT_EQ(board.add_uio("nb_named", {{"mem", 0xb0000000, 0, 0x1000}}, "1.0", true), -1);
    const std::vector<std::pair<std::string, std::string>> attributes = {
        {"uio0/name", "areas\n"},
        {"uio0/version", "1.0\n"},
        {"uio0/maps/map0/name", "log\n"},
        {"uio0/maps/map0/addr", "0x90000000\n"},
        {"uio0/maps/map0/offset", "0x100\n"},
        {"uio0/maps/map0/size", "0x1f00\n"},
        {"uio0/maps/map1/addr", "0x120000000\n"},
        {"uio1/version", "2.5\n"},
        {"nb_named/name", "nb_named\n"},
        {"nb_named/maps/map0/addr", "0xb0000000\n"},
    };
    // Every attribute is text or a hex number ending in a newline; a device named by itself
    // appears under that name in sysfs and /dev.
    for (const auto &[file, text] : attributes)
        EXPECT_EQ(read_file("/sys/class/uio/" + file), text) << file;
    for (const char *node : {"/dev/uio0", "/dev/uio1", "/dev/nb_named"})
        EXPECT_NE(board.find(node), nullptr) << node;

    board.clear();
    EXPECT_FALSE(std::filesystem::exists("/sys/class/uio/uio0"));
    EXPECT_FALSE(std::filesystem::exists("/sys/class/uio/nb_named"));
    EXPECT_FALSE(std::filesystem::exists("/dev/uio1"));
    // clear removes the sysfs entries and nodes, and the next device gets index 0 again.
    EXPECT_EQ(board.add_uio("again", {{"m", 0x90000000, 0, 0x1000}}), 0);  // numbering restarts
}

// Whether this machine maps file offsets above 4 GiB: qemu-user 7.2 cuts
// them to 32 bits for 32-bit programs.  Asked with the bare system call, past
// all of the board's code.
bool machine_maps_high_offsets(int fd, uint64_t off, std::size_t page)
{
#ifdef SYS_mmap2
    // mmap2 takes its offset in 4096-byte units, hence off / 4096; the bare system call maps
    // mem.fd(), in which the file offset is the physical address.
    void *p = reinterpret_cast<void *>(::syscall(SYS_mmap2, nullptr, page, PROT_READ, MAP_SHARED, fd,
                                                 static_cast<long>(off / 4096)));
#else
    void *p = reinterpret_cast<void *>(::syscall(SYS_mmap, nullptr, page, PROT_READ, MAP_SHARED, fd, off));
#endif
    if (p == MAP_FAILED)
        return false;
    // True only when the mapping shows the "probe" just written at that physical address; a failed
    // or misplaced mapping gives false.
    const bool ok = std::strcmp(static_cast<char *>(p), "probe") == 0;
    ::munmap(p, page);
    return ok;
}

TEST_F(SimUio, MapsAreSimulatedPhysicalMemory)
{
    constexpr uint64_t kLow = 0x90000000;
    constexpr uint64_t kHigh = 0x120000000;  // above 4 GiB: 64-bit offsets on every ABI
    // Map 0 begins 0x100 into the page at kLow and runs 0x1f00 bytes, ending at kLow + 0x2000; map
    // 1 is one 4 KiB page at kHigh.
    ASSERT_EQ(board.add_uio("areas", {{"log", kLow, 0x100, 0x1f00}, {"high", kHigh, 0, 0x1000}}), 0);
    const int fd = ::open("/dev/uio0", O_RDWR | O_SYNC);
    ASSERT_GE(fd, 0);

    // Map 0: the memory starts 0x100 into its first page and ends in the second.
    auto *low = static_cast<char *>(::mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ASSERT_NE(low, MAP_FAILED) << std::strerror(errno);
    // The mmap offset picks the map, offset 0 map 0 and offset page map 1; writes through mem show
    // in the mapping, writes in the mapping show through mem, and clear zeroes both views.
    ASSERT_TRUE(mem.write(kLow + 0x100, "hello", 6));
    EXPECT_STREQ(low + 0x100, "hello");
    std::strcpy(low + 0x1f00, "world");
    char text[6] = {};
    ASSERT_TRUE(mem.read(kLow + 0x1f00, text, sizeof text));
    EXPECT_STREQ(text, "world");
    mem.clear(kLow, 2 * page);
    EXPECT_EQ(low[0x100], '\0');
    ::munmap(low, 2 * page);

    struct Refused {
        const char *what;
        std::size_t len;
        off_t off;
    };
    // Each case breaks one rule and must fail with EINVAL: a length past map 0's two pages, two
    // pages at map 1 which has one with 4 KiB pages, an offset naming a third map, and an offset
    // that is not a page multiple.
    for (const Refused &r : {Refused{"longer than map 0", 3 * page, 0},
                             Refused{"longer than map 1", 2 * page, static_cast<off_t>(page)},
                             Refused{"no map 2", page, static_cast<off_t>(2 * page)},
                             Refused{"offset inside a page", page, 16}}) {
        EXPECT_EQ(::mmap(nullptr, r.len, PROT_READ, MAP_SHARED, fd, r.off), MAP_FAILED) << r.what;
        EXPECT_EQ(errno, EINVAL) << r.what;
    }

    ASSERT_TRUE(mem.write(kHigh, "probe", 6));
    // If the host itself cannot map a file offset above 4 GiB, the board's mapping could not be
    // judged, so fd is closed and the test skips.
    if (!machine_maps_high_offsets(mem.fd(), kHigh, page)) {
        ::close(fd);
        GTEST_SKIP() << "this machine (an emulator) cannot map file offsets above 4 GiB";
    }
    // Offset page picks map 1, so high + 8 shows the bytes written at kHigh + 8.
    auto *high = static_cast<char *>(::mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, fd, static_cast<off_t>(page)));
    ASSERT_NE(high, MAP_FAILED) << std::strerror(errno);
    ASSERT_TRUE(mem.write(kHigh + 8, "up", 3));
    EXPECT_STREQ(high + 8, "up");
    ::munmap(high, page);
    ::close(fd);
}

TEST(SimBoardSafety, NothingIsServedOutsideTheSandbox)
{
    // The variable must be present; it is removed around the two installs and restored before any
    // check.
    ASSERT_NE(std::getenv("VARDA_SANDBOX"), nullptr);
    const std::string sandbox = std::getenv("VARDA_SANDBOX");
    ::unsetenv("VARDA_SANDBOX");
    testing::internal::CaptureStderr();
    // Outside the sandbox, emplace still returns a usable model but registers no node, add_uio
    // returns -1 and makes no sysfs entry, and a message goes to stderr.
    MemoryDevice &refused = Board::instance().emplace<MemoryDevice>("/dev/simrefused", 4);
    const int uio = Board::instance().add_uio("refused", {{"m", 0x90000000, 0, 0x1000}});
    const std::string err = testing::internal::GetCapturedStderr();
    ::setenv("VARDA_SANDBOX", sandbox.c_str(), 1);

    EXPECT_THAT(err, HasSubstr("not inside the sandbox"));
    EXPECT_EQ(Board::instance().find("/dev/simrefused"), nullptr);
    EXPECT_EQ(uio, -1);
    EXPECT_NE(::access("/dev/simrefused", F_OK), 0);
    EXPECT_NE(::access("/sys/class/uio/uio0", F_OK), 0);
    EXPECT_EQ(refused.data().size(), 4u);  // the reference stays valid
    // This test has no fixture, so the board is cleared by hand.
    Board::instance().clear();
}

class SimBoardFile : public testing::Test {
protected:
    void TearDown() override { Board::instance().clear(); }
    static constexpr const char *kFile = "/tmp/board";
};

TEST_F(SimBoardFile, ItemsAreInstalled)
{
    // Board file syntax as used here: '#' starts a comment anywhere on a line, blank lines and
    // leading spaces are skipped, map= is name,address,offset,size, uio-byname names the device by
    // itself, and node installs a memory model of size bytes filled with fill.
    write_file(kFile,
               "# a board\n"
               "\n"
               "uio areas map=log,0x90000000,0,0x2000 map=mod,3,0,0x1000   # log memory\n"
               "  uio-byname nb_dev map=regs,0xa0000000,0x10,0x100 version=2.0\n"
               "node /dev/sim/regs memory size=8 fill=0x5a\n");
    ASSERT_TRUE(Board::instance().load_file(kFile));
    EXPECT_EQ(read_file("/sys/class/uio/uio0/name"), "areas\n");
    // Address 3 is printed as "0x3".
    EXPECT_EQ(read_file("/sys/class/uio/uio0/maps/map1/addr"), "0x3\n");
    EXPECT_EQ(read_file("/sys/class/uio/nb_dev/version"), "2.0\n");
    EXPECT_EQ(read_file("/sys/class/uio/nb_dev/maps/map0/offset"), "0x10\n");
    EXPECT_NE(Board::instance().find("/dev/uio0"), nullptr);
    EXPECT_NE(Board::instance().find("/dev/nb_dev"), nullptr);
    const int fd = ::open("/dev/sim/regs", O_RDONLY);
    ASSERT_GE(fd, 0);
    // Asking for 16 bytes returns only the 8 the node holds.
    EXPECT_EQ(read_fd(fd, 16), std::string(8, '\x5a'));
    ::close(fd);
}

TEST_F(SimBoardFile, MalformedLineIsReportedAndNothingInstalled)
{
    // Each line breaks one rule of the format, among them too few map fields, a non-numeric field,
    // a relative node path, an unknown node type, a repeated or unknown key and a fill above one
    // byte.
    const std::vector<std::string> bad = {
        "uio",
        "uio a map=x,1,2",
        "uio a map=x,zz,0,1",
        "uio a map=x,0,0x100000000,1",
        "uio a map=x,0,0,-1",
        "uio a size=1",
        "node /dev/sim/x",
        "node dev/sim/x memory size=4",
        "node /dev/sim/x nosuchtype",
        "node /dev/sim/x memory",
        "node /dev/sim/x memory size=4 size=5",
        "node /dev/sim/x memory size=4 colour=red",
        "node /dev/sim/x memory size=4 fill=0x100",
        "node /dev/sim/x memory size",
        "frobnicate /dev/x",
    };
    for (const std::string &line : bad) {
        SCOPED_TRACE(line);
        write_file(kFile, "node /dev/sim/ok memory size=4\n" + line + "\n");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Board::instance().load_file(kFile));
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(std::string(kFile) + ":2:"));
        EXPECT_EQ(Board::instance().find("/dev/sim/ok"), nullptr);
    }
    testing::internal::CaptureStderr();
    // A missing file fails too, with "cannot read" in the message.
    EXPECT_FALSE(Board::instance().load_file("/tmp/no-such-board"));
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("cannot read"));
}

TEST_F(SimBoardFile, ProcTextNodesAndTheirDirectory)
{
    write_file(kFile,
               "node /proc/mtrc text text=a\\x20b\\tc\\\\\\n\n"
               "node /proc/trelk/regions/dfx blackbox text=lane\\x203\\n\n"
               "node /proc/trelk/regions/panic blackbox\n");
    // The directory does not exist before loading; installing the nodes beneath it makes it
    // listable.
    EXPECT_NE(::access("/proc/trelk/regions", F_OK), 0);
    ASSERT_TRUE(Board::instance().load_file(kFile));
    for (const auto &[path, text] : {std::pair{"/proc/mtrc", "a b\tc\\\n"},
                                     std::pair{"/proc/trelk/regions/dfx", "lane 3\n"}}) {
        const int fd = ::open(path, O_RDONLY);
        ASSERT_GE(fd, 0) << path;
        EXPECT_EQ(read_fd(fd, 64), text) << path;
        ::close(fd);
    }
    struct stat st{};
    ASSERT_EQ(::stat("/proc/mtrc", &st), 0) << "stat finds a node under /proc";
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    DIR *dir = ::opendir("/proc/trelk/regions");
    ASSERT_NE(dir, nullptr);
    std::vector<std::string> names;
    while (const dirent *e = ::readdir(dir))
        names.emplace_back(e->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    // Sorted because readdir gives no fixed order.
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "dfx", "panic"}));

    // An unknown escape, a \x with one hex digit and a trailing backslash are each refused as a
    // bad escape.
    for (const char *bad : {"text=\\q", "text=\\x4", "text=\\"}) {
        write_file(kFile, std::string("node /proc/bad text ") + bad + "\n");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(Board::instance().load_file(kFile)) << bad;
        EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("bad escape"));
    }
}

// Runs this test binary again with VARDA_BOARD set, to run only
// SimBoardFile.SeenByANewProgram; its exit status, or -1 when this machine
// cannot run the binary again (an emulated ABI without binfmt).
int run_again_with_board(const std::string &board_file, const std::string &node)
{
    // One byte is held back so the path stays NUL-terminated, since readlink adds no terminator.
    char self[PATH_MAX] = {};
    if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setenv("VARDA_BOARD", board_file.c_str(), 1);
        ::setenv("VARDA_SIM_TEST_NODE", node.c_str(), 1);
        std::vector<const char *> argv;
        // An optional wrapper program runs the binary, receiving the binary's path as its first
        // argument.
        if (const char *wrapper = std::getenv("EXEC_WRAPPER"))
            argv.push_back(wrapper);
        argv.insert(argv.end(), {self, "--gtest_filter=SimBoardFile.SeenByANewProgram", nullptr});
        ::execv(argv[0], const_cast<char *const *>(argv.data()));
        ::_exit(errno == ENOEXEC ? 99 : 98);
    }
    int status = 0;
    // Status 99 means execv failed with ENOEXEC, so this machine cannot run the binary; that, a
    // failed fork or wait, or an abnormal exit all give -1, while 98 from any other execv failure
    // is returned as a status.
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 99)
        return -1;
    return WEXITSTATUS(status);
}

// The half of BoardFileIsLoadedAtStart that runs in the new program.
TEST_F(SimBoardFile, SeenByANewProgram)
{
    const char *node = std::getenv("VARDA_SIM_TEST_NODE");
    // Without the variable this test is being run directly, and skips.
    if (node == nullptr)
        GTEST_SKIP() << "run by BoardFileIsLoadedAtStart";
    const int fd = ::open(node, O_RDONLY);
    ASSERT_GE(fd, 0);
    // The node holds four 0x41 bytes from the board file; 8 are asked for and 4 returned.
    EXPECT_EQ(read_fd(fd, 8), "AAAA");
    ::close(fd);
}

TEST_F(SimBoardFile, BoardFileIsLoadedAtStart)
{
    write_file(kFile, "node /dev/sim/env memory size=4 fill=0x41\n");
    // The new program must load the file before main and find the node, so its one test passes and
    // it exits 0.
    const int status = run_again_with_board(kFile, "/dev/sim/env");
    if (status < 0)
        GTEST_SKIP() << "this binary cannot be run again here";
    EXPECT_EQ(status, 0);

    // A broken board file stops the program before main.
    write_file(kFile, "node /dev/sim/env memory size=4 fill=0x41\nnode /dev/sim/bad\n");
    // A malformed second line must stop the new program with status 125 before any test runs.
    EXPECT_EQ(run_again_with_board(kFile, "/dev/sim/env"), 125);
}

TEST_F(SimBoardFile, PreloadedIntoAnotherProgram)
{
    // An empty preload string means this build's interposer cannot be loaded into the host's cat.
    const std::string preload = varda::test::board_preload(reinterpret_cast<const void *>(&register_model));
    if (preload.empty())
        GTEST_SKIP() << "the host's cat cannot take this build's interposer";
    write_file(kFile, "node /dev/sim/cat memory size=3 fill=0x42\n");
    // cat must read the node's three 0x42 bytes, "BBB", and exit 0.
    const varda::test::ProgramRun run = varda::test::run_on_board(preload, kFile, "/bin/cat", {"/dev/sim/cat"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "BBB");
}

}  // namespace
