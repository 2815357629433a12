// morvat loaded into a real kernel: the command table's bytes in and out on
// /dev/morvat and /dev/board_reg, register windows cross-checked through
// /dev/mem, refused arguments and bad user pointers.  Runs inside the test
// tier's guests, statically linked: as a 64-bit process on x86-64, and as a
// 32-bit ARM process on arm64, where every command goes through the
// kernel's compat ioctl path.  The guests' board is that of vintaro_guest.h
// (vintaro's table on x86-64, the device tree on arm64), its windows in RAM
// the kernel leaves alone.  Fixed physical registers that the guest's
// firmware or a device claims are never touched: such a case is skipped
// (LoadAddresses fails instead for what morvat reads at load).
//
// The cases whose bytes do not depend on the guest's machine are written
// to the file that MORVAT_RECORD names, one line each, so that the host
// compares the two kernels' records.
#include "../morvat/ioctl_cases.h"

#include <varda/bootif.h>
#include <vintaro_guest.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace morvat_cases;
using Record = std::array<uint8_t, kRecordSize>;

std::string hex(const uint8_t *p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        out += digits[p[i] >> 4];
        out += digits[p[i] & 0xF];
    }
    return out;
}

// One case of the record: the command, its errno, the argument's bytes
// before and after the call (none for an argument that cannot be reached).
void record(const std::string &what, uint32_t cmd, int err, const uint8_t *in = nullptr,
            const uint8_t *out = nullptr, size_t n = 0)
{
    static FILE *file = [] {
        const char *path = std::getenv("MORVAT_RECORD");
        return path ? std::fopen(path, "w") : nullptr;
    }();
    if (!file)
        return;
    std::fprintf(file, "%s cmd=0x%08x errno=%d in=%s out=%s\n", what.c_str(), cmd, err, hex(in, n).c_str(),
                 hex(out, n).c_str());
    std::fflush(file);
}

void record(const std::string &what, uint32_t cmd, int err, const Record &in, const Record &out)
{
    record(what, cmd, err, in.data(), out.data(), in.size());
}

// One line of /proc/iomem.
struct IomemRange {
    uint64_t start, end;  // end included
    std::string name;
};

std::vector<IomemRange> iomem()
{
    std::vector<IomemRange> out;
    std::ifstream in("/proc/iomem");
    std::string line;
    while (std::getline(in, line)) {
        IomemRange r{};
        char name[128] = {};
        if (std::sscanf(line.c_str(), " %" SCNx64 "-%" SCNx64 " : %127[^\n]", &r.start, &r.end, name) == 3) {
            r.name = name;
            out.push_back(r);
        }
    }
    return out;
}

// What claims [addr, addr + len): a device, the firmware or the kernel.
// A PCI bus window only says where BARs may go, so it claims nothing.
std::optional<std::string> claimed(uint64_t addr, uint64_t len)
{
    static const std::vector<IomemRange> map = iomem();
    for (const IomemRange &r : map) {
        if (r.name.rfind("PCI Bus", 0) == 0)
            continue;
        if (addr <= r.end && addr + len - 1 >= r.start)
            return r.name;
    }
    return std::nullopt;
}

// Only fixed physical registers are checked: the windows are the guest's own.
#define SKIP_IF_CLAIMED(target, addr, len)                                             \
    if (auto owner = (target) == Target::Phys ? claimed(addr, len) : std::nullopt) {  \
        std::printf("skipped: 0x%" PRIx64 " is claimed by %s\n", uint64_t(addr),       \
                    owner->c_str());                                                   \
        continue;                                                                      \
    }

// Physical memory through /dev/mem, one access of the given width.
class DevMem {
public:
    DevMem() : fd_(::open("/dev/mem", O_RDWR | O_SYNC)) {}
    ~DevMem()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }

    uint32_t read(uint64_t addr, unsigned width) const
    {
        uint32_t v = 0;
        access(addr, width, [&](volatile uint8_t *p) {
            v = width == 1 ? *p : width == 2 ? *reinterpret_cast<volatile uint16_t *>(p)
                                             : *reinterpret_cast<volatile uint32_t *>(p);
        });
        return v;
    }

    void write(uint64_t addr, unsigned width, uint32_t v) const
    {
        access(addr, width, [&](volatile uint8_t *p) {
            if (width == 1)
                *p = static_cast<uint8_t>(v);
            else if (width == 2)
                *reinterpret_cast<volatile uint16_t *>(p) = static_cast<uint16_t>(v);
            else
                *reinterpret_cast<volatile uint32_t *>(p) = v;
        });
    }

private:
    template <class F>
    void access(uint64_t addr, unsigned width, F f) const
    {
        const long page = sysconf(_SC_PAGESIZE);
        const uint64_t base = addr & ~static_cast<uint64_t>(page - 1);
        void *m = mmap(nullptr, page, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, static_cast<off_t>(base));
        ASSERT_NE(m, MAP_FAILED) << "mmap /dev/mem at 0x" << std::hex << base << ": " << std::strerror(errno);
        ASSERT_LE(addr - base + width, static_cast<uint64_t>(page));
        f(static_cast<volatile uint8_t *>(m) + (addr - base));
        munmap(m, page);
    }

    int fd_;
};

uint64_t phys_of(Target t, uint64_t addr)
{
    return t == Target::Cpld ? GUEST_CPLD_BASE + addr : t == Target::Fpga ? GUEST_FPGA_BASE + addr : addr;
}

Record patterned()
{
    Record r;
    fill_pattern(r.data(), r.size());
    return r;
}

Record reg_record(uint32_t id, uint32_t width, uint32_t addr, uint32_t value = 0)
{
    Record r = patterned();
    put32(r.data(), 0, id);
    put32(r.data(), 4, width);
    put32(r.data(), 8, addr);
    put32(r.data(), 20, value);
    return r;
}

// Expects only the named byte ranges of `after` to differ from `before`.
void expect_only_changed(const uint8_t *before, const uint8_t *after, size_t len, size_t from, size_t n)
{
    for (size_t i = 0; i < len; ++i)
        if (i < from || i >= from + n) {
            EXPECT_EQ(after[i], before[i]) << "byte " << i;
        }
}

// The errno of a failed call, 0 when it succeeded.
int err_of(int rc)
{
    return rc == 0 ? 0 : errno;
}

class Node {
public:
    explicit Node(const char *path) : fd_(::open(path, O_RDWR)) {}
    ~Node()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    int fd() const { return fd_; }
    int ioctl(unsigned long cmd, void *arg) const
    {
        errno = 0;
        return err_of(::ioctl(fd_, cmd, arg));
    }

private:
    int fd_;
};

class MorvatGuest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_GE(hal_.fd(), 0) << "/dev/morvat: " << std::strerror(errno);
        ASSERT_TRUE(mem_.ok()) << "/dev/mem: " << std::strerror(errno);
    }

    Node hal_{"/dev/morvat"};
    DevMem mem_;
};

// What morvat reads at load, with the guest's startup type: the board mode
// and configuration registers, the EEPROM image and the CS4 word.
TEST(LoadAddresses, NoneIsClaimed)
{
    static_assert(GUEST_STARTUP_TYPE != 1, "the addresses below are those of startup types other than 1");
    const std::pair<uint64_t, uint64_t> reads[] = {
        {0xF601E094, 4}, {0xF601E090, 4}, {0x218000000, 1024}, {0x220000000, 16},
    };
    for (auto [addr, len] : reads) {
        const auto owner = claimed(addr, len);
        EXPECT_FALSE(owner) << std::hex << "0x" << addr << " is claimed by " << owner.value_or("");
    }
#if defined(__arm__)
    // the windows lie in RAM above mem=, which the kernel does not list
    const auto owner = claimed(GUEST_RESERVED_BASE, GUEST_RESERVED_SIZE);
    EXPECT_FALSE(owner) << "the board's windows are claimed by " << owner.value_or("");
#else
    // the windows of the guest's table lie in the reserved RAM
    bool reserved = false;
    for (const IomemRange &r : iomem())
        reserved |= r.name == "Reserved" && r.start == GUEST_RESERVED_BASE &&
                    r.end == GUEST_RESERVED_BASE + GUEST_RESERVED_SIZE - 1;
    EXPECT_TRUE(reserved) << "no reserved RAM at 0x" << std::hex << GUEST_RESERVED_BASE;
#endif
}

TEST_F(MorvatGuest, RegisterCommandsCrossCheckedThroughDevMem)
{
    for (const RegisterCase &row : kRegisterCases) {
        SCOPED_TRACE(row.what);
        const uint64_t phys = phys_of(row.target, row.addr);
        SKIP_IF_CLAIMED(row.target, phys, row.bytes);
        const bool window = row.target != Target::Phys;
        // a pattern written one way is read the other
        if (window)
            mem_.write(phys, 4, 0x11223344);
        Record r = reg_record(0, row.width, row.addr, 0x99887766);
        const Record before = r;
        ASSERT_EQ(hal_.ioctl(row.cmd, r.data()), 0);
        if (window)
            record(row.what, row.cmd, 0, before, r);
        if (row.write) {
            EXPECT_EQ(r, before) << "a write copies nothing back";
            if (window) {
                EXPECT_EQ(mem_.read(phys, 4), row.bytes == 2 ? 0x11227766u : 0x99887766u);
            }
            continue;
        }
        // nothing answers in the PCI hole: the node must give what /dev/mem gives
        const uint32_t reg = window ? 0x11223344u : mem_.read(phys, 4);
        if (row.bytes == 2) {
            // the low half is the register, the high half stays as it came
            EXPECT_EQ(get32(r.data(), 20), 0x99880000u | (reg & 0xFFFF));
        } else {
            EXPECT_EQ(get32(r.data(), 20), reg);
        }
        expect_only_changed(before.data(), r.data(), r.size(), 20, 4);
    }
}

TEST_F(MorvatGuest, RefusedArgumentsGiveErrno15AndLeaveTheRecord)
{
    struct Row {
        const char *what;
        uint32_t cmd, width, addr;
    } rows[] = {
        {"offset at the window's end", 0xF0000000, 2, GUEST_CPLD_SIZE},
        {"odd 16-bit offset", 0xF0000000, 2, 0x11},
        {"32-bit FPGA offset not a multiple of 4", 0xF0000002, 4, 0x22},
        {"unaligned physical address", 0xF0000004, 4, 0xF0001002},
        {"unaligned physical write", 0xF0000005, 4, 0xEE800001},
        {"physical address below the windows", 0xF0000004, 4, 0xEE7FFFFC},
        {"physical address past the low window", 0xF0000004, 4, 0xEF000004},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Record r = reg_record(0, row.width, row.addr);
        const Record before = r;
        const int err = hal_.ioctl(row.cmd, r.data());
        EXPECT_EQ(err, 15);
        EXPECT_EQ(r, before);
        record(row.what, row.cmd, err, before, r);
    }
    for (auto [cmd, width] : kWidthsNotListed) {
        Record r = reg_record(0, width, 0x10);
        const Record before = r;
        const int err = hal_.ioctl(cmd, r.data());
        EXPECT_EQ(err, 15) << std::hex << cmd;
        EXPECT_EQ(r, before);
        record("width " + std::to_string(width), cmd, err, before, r);
    }
    for (uint32_t cmd : kUnsupported) {
        Record r = patterned();
        const Record before = r;
        const int err = hal_.ioctl(cmd, r.data());
        EXPECT_EQ(err, 15) << std::hex << cmd;
        EXPECT_EQ(r, before);
        record("unsupported", cmd, err, before, r);
    }
}

TEST_F(MorvatGuest, SmallResultsWriteExactlyTheirBytes)
{
    for (const SmallResultCase &row : kSmallResults) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.cmd);
        const uint64_t phys = phys_of(row.target, row.reg);
        SKIP_IF_CLAIMED(row.target, phys, row.reg_width);
        if (row.target == Target::Cpld)
            mem_.write(phys, row.reg_width, row.sample);
        const uint32_t expected = (mem_.read(phys, row.reg_width) & row.mask) >> row.shift;
        Record r = patterned();
        const Record before = r;
        ASSERT_EQ(hal_.ioctl(row.cmd, r.data()), 0);
        EXPECT_EQ(get32(r.data(), 0) & (row.bytes == 4 ? ~0u : 0xFFFFu), expected);
        if (row.target == Target::Cpld) {
            EXPECT_EQ(expected, row.answer);
            record("small result", row.cmd, 0, before, r);
        }
        expect_only_changed(before.data(), r.data(), r.size(), 0, row.bytes);
    }
}

// Whether memory answers at a physical address (RAM behind it, as on the
// arm64 guest), so that a write there can be read back through /dev/mem.
bool holds_writes(const DevMem &mem, uint64_t addr)
{
    mem.write(addr, 4, 0xA5C3E187);
    return mem.read(addr, 4) == 0xA5C3E187;
}

TEST_F(MorvatGuest, FixedRegisterWrites)
{
    for (const FixedWriteCase &row : kFixedWrites) {
        SCOPED_TRACE(::testing::Message() << std::hex << row.cmd);
        SKIP_IF_CLAIMED(Target::Phys, row.reg, 4);
        const bool readable = holds_writes(mem_, row.reg);
        EXPECT_EQ(hal_.ioctl(row.cmd, nullptr), 0);
        if (readable) {
            EXPECT_EQ(mem_.read(row.reg, 4), row.value);
        }
    }
    for (uint64_t reg : kTwoWriteRegs)
        if (auto owner = claimed(reg, 4)) {
            std::printf("skipped: 0x%" PRIx64 " is claimed by %s\n", reg, owner->c_str());
            return;
        }
    const bool readable = holds_writes(mem_, kTwoWriteRegs[0]) && holds_writes(mem_, kTwoWriteRegs[1]);
    EXPECT_EQ(hal_.ioctl(kTwoWriteCmd, nullptr), 0);
    if (readable) {
        EXPECT_EQ(mem_.read(kTwoWriteRegs[0], 4), 0u);
        EXPECT_EQ(mem_.read(kTwoWriteRegs[1], 4), 3u);
    }
}

// The outside modules of the tier are stand-ins without the hardware: they
// answer ENODEV (or EFAULT for the PCIe probe) and fill what they return.
TEST_F(MorvatGuest, ForwardedCommandsCopyBackTheirFields)
{
    struct Answer {
        uint32_t cmd;
        int err;
        std::vector<uint8_t> out;  // the bytes copied back, when there are any
    } answers[] = {
        {0xF000000B, EFAULT, {}},
        {0xF000000C, ENODEV, {0xFF, 0xFF, 0xFF, 0xFF}},  // copied back whatever the result
        {0xF000000D, ENODEV, {}},
        {0xF0000011, 0, {0, 0, 0, 0}},
        {0xF0000012, 0, {}},
        {0xF0000013, 0, {}},
        {0xF000002A, ENODEV, std::vector<uint8_t>(16, 0)},
        {0xF0000032, ENODEV, {}},  // a failed read copies nothing
        {0xF0000033, ENODEV, {}},
    };
    ASSERT_EQ(std::size(answers), std::size(kForwards));
    for (size_t i = 0; i < std::size(kForwards); ++i) {
        const ForwardCase &row = kForwards[i];
        SCOPED_TRACE(row.callee);
        ASSERT_EQ(answers[i].cmd, row.cmd);
        Record r = patterned();
        for (auto [off, value] : kForwardFields)
            put32(r.data(), off, value);
        const Record before = r;
        const int err = hal_.ioctl(row.cmd, r.data());
        EXPECT_EQ(err, answers[i].err);
        record(row.callee, row.cmd, err, before, r);
        const size_t n = answers[i].out.size();
        if (n) {
            ASSERT_LE(n, row.out_len);
            EXPECT_EQ(std::vector<uint8_t>(r.begin() + row.out_off, r.begin() + row.out_off + n), answers[i].out);
        }
        expect_only_changed(before.data(), r.data(), r.size(), row.out_off, n);
    }
}

// The board id that morvat must have found at load, worked out from the
// identity registers as /dev/mem shows them (startup type 0's addresses):
// the board mode picks the EEPROM image (falling back to the CS4 word), the
// CS4 word or the configuration register.
uint32_t board_id_from_registers(const DevMem &mem)
{
    auto known = [](uint32_t id) { return id == 0x6666 ? 0xFBFu : id; };
    const uint32_t cs4 = known(mem.read(0x220000000, 2));
    switch ((mem.read(0xF601E094, 4) >> 5) & 3) {
    case 0: {
        const uint32_t id = (mem.read(0x218000260, 2) & 0xFF) << 8 | (mem.read(0x218000262, 2) & 0xFF);
        return id >= 1 && id <= 0xFFFE ? known(id) : cs4;
    }
    case 1:
        return cs4;
    case 2:
        return mem.read(0xF601E090, 4) & 0x7FF;
    default:
        return 0;
    }
}

TEST_F(MorvatGuest, BoardIdentityAndStartupType)
{
    // x86-64 has nothing behind these registers (mode 0, empty EEPROM image
    // and CS4 word: id 0); the arm64 guest presets mode 2 and an id
    for (auto [addr, width] : {std::pair<uint64_t, unsigned>{0xF601E094, 4}, {0xF601E090, 4},
                               {0x218000260, 4}, {0x220000000, 2}})
        ASSERT_FALSE(claimed(addr, width)) << std::hex << addr;
    Record r = patterned();
    Record before = r;
    ASSERT_EQ(hal_.ioctl(0xF0000036, r.data()), 0);
    EXPECT_EQ(get32(r.data(), 20), board_id_from_registers(mem_));
    expect_only_changed(before.data(), r.data(), r.size(), 20, 4);

    r = patterned();
    before = r;
    ASSERT_EQ(hal_.ioctl(0xF0000038, r.data()), 0);
    EXPECT_EQ(get32(r.data(), 0), static_cast<uint32_t>(GUEST_STARTUP_TYPE));
    expect_only_changed(before.data(), r.data(), r.size(), 0, 4);
    record("startup type", 0xF0000038, 0, before, r);
}

// The 64-bit address commands, above 4 GiB: the register through the node
// and through /dev/mem, whose offset a 32-bit process must pass whole.
TEST_F(MorvatGuest, SixtyFourBitAddressAbove4GiB)
{
    constexpr uint64_t kReg = 0x218000260;
    ASSERT_FALSE(claimed(kReg, 4));
    Record r = patterned();
    put32(r.data(), 0, 0);
    put32(r.data(), 4, 8);
    put64(r.data(), 12, kReg);
    const Record before = r;
    ASSERT_EQ(hal_.ioctl(0xF0000004, r.data()), 0);
    EXPECT_EQ(get32(r.data(), 20), mem_.read(kReg, 4));
    expect_only_changed(before.data(), r.data(), r.size(), 20, 4);
    // and a write at the same address reads back through /dev/mem
    const uint32_t old = mem_.read(kReg, 4);
    put32(r.data(), 20, old ^ 0x00FF0000);
    ASSERT_EQ(hal_.ioctl(0xF0000005, r.data()), 0);
    const uint32_t now = mem_.read(kReg, 4);
    mem_.write(kReg, 4, old);
    // nothing answers there on x86-64: the write is lost, the read gives 0
    if (now != 0 || old != 0) {
        EXPECT_EQ(now, old ^ 0x00FF0000);
    }
}

// The guest's own RAM inside the windows of the physical commands (above
// 4 GiB in both guests): every read and write refused with the range
// error, the record left as it came, so no word of memory comes back.
TEST_F(MorvatGuest, SystemRamIsRefused)
{
    constexpr uint64_t kWindows[][2] = {{0xEE800000, 0xEF000003}, {0xF0000000, 0x2FFFFFFFF}};
    std::vector<uint64_t> addrs;
    for (const IomemRange &r : iomem()) {
        if (r.name != "System RAM")
            continue;
        for (auto [lo, hi] : kWindows) {
            const uint64_t first = std::max(r.start, lo), last = std::min(r.end, hi);
            if (first > last || last - first < 3)
                continue;
            const uint64_t a = (first + 3) & ~uint64_t(3), z = (last - 3) & ~uint64_t(3);
            addrs.insert(addrs.end(), {a, a + ((z - a) / 2 & ~uint64_t(3)), z});
        }
    }
    ASSERT_FALSE(addrs.empty()) << "no System RAM in the physical windows of this guest";
    for (uint64_t addr : addrs) {
        for (uint32_t cmd : {0xF0000004u, 0xF0000005u}) {
            for (uint32_t width : {4u, 8u}) {
                if (width == 4 && addr > 0xFFFFFFFF)
                    continue;
                SCOPED_TRACE(testing::Message() << std::hex << "cmd 0x" << cmd << " width " << width
                                                << " at 0x" << addr);
                Record r = reg_record(0, width, static_cast<uint32_t>(addr), 0x99887766);
                put64(r.data(), 12, addr);
                const Record before = r;
                EXPECT_EQ(hal_.ioctl(cmd, r.data()), 15);
                EXPECT_EQ(r, before);
            }
        }
    }
}

// The top word under 4 GiB, where no RAM is: one word is mapped, not a
// span that runs on into the RAM above 4 GiB.
TEST_F(MorvatGuest, TopWordUnder4GiB)
{
    constexpr uint64_t kTop = 0xFFFFFFFC;
    for (const IomemRange &r : iomem())
        ASSERT_FALSE(r.name == "System RAM" && r.start <= kTop && kTop <= r.end);
    Record r = reg_record(0, 4, static_cast<uint32_t>(kTop), 0x99887766);
    const Record before = r;
    ASSERT_EQ(hal_.ioctl(0xF0000004, r.data()), 0);
    EXPECT_EQ(get32(r.data(), 20), mem_.read(kTop, 4));
    expect_only_changed(before.data(), r.data(), r.size(), 20, 4);
}

// The boot-file interface's configuration query, the node's one client in
// the library, over the real node.
TEST_F(MorvatGuest, ConfigurationQueryOverTheRealNode)
{
    constexpr uint64_t kReg = 0xF3E01090;
    if (auto owner = claimed(kReg, 4))
        GTEST_SKIP() << "0xF3E01090 is claimed by " << *owner;
    uint32_t value = 0xDEADBEEF;
    ASSERT_EQ(varda_get_zq5105_cfg("/dev/morvat", &value), 0);
    EXPECT_EQ(value, mem_.read(kReg, 4));
}

// Two pages, the second inaccessible: an argument placed so that only
// `accessible` bytes lie before the gap.
class Straddle {
public:
    Straddle()
    {
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void *m = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (m == MAP_FAILED)
            return;
        base_ = static_cast<uint8_t *>(m);
        mprotect(base_ + page_, page_, PROT_NONE);
    }
    ~Straddle()
    {
        if (base_)
            munmap(base_, 2 * page_);
    }
    uint8_t *at(size_t accessible) const { return base_ + page_ - accessible; }
    bool ok() const { return base_ != nullptr; }

private:
    size_t page_ = 0;
    uint8_t *base_ = nullptr;
};

TEST_F(MorvatGuest, BadUserPointersGiveEfault)
{
    Straddle s;
    ASSERT_TRUE(s.ok());
    for (const FailedCopyCase &row : kFailedCopies) {
        SCOPED_TRACE(row.message);
        uint8_t *arg = s.at(row.accessible);
        if (row.accessible) {
            std::memset(arg, 0, row.accessible);
            if (row.accessible >= 12) {
                put32(arg, 4, 4);
                put32(arg, 8, 0xF3E01090);
            }
        }
        const int err = hal_.ioctl(row.cmd, arg);
        EXPECT_EQ(err, EFAULT);
        record("reachable " + std::to_string(row.accessible), row.cmd, err);
    }
    int err = hal_.ioctl(0xF0000004, nullptr);
    EXPECT_EQ(err, EFAULT);
    record("null", 0xF0000004, err);

    Node reg("/dev/board_reg");
    ASSERT_GE(reg.fd(), 0);
    err = reg.ioctl(kFlashListCmd, s.at(100));
    EXPECT_EQ(err, EFAULT);
    record("reachable 100", kFlashListCmd, err);
    err = reg.ioctl(kFlashListCmd, nullptr);
    EXPECT_EQ(err, EFAULT);
    record("null", kFlashListCmd, err);
}

TEST_F(MorvatGuest, FlashListOnBoardReg)
{
    Node reg("/dev/board_reg");
    ASSERT_GE(reg.fd(), 0);
    std::array<uint8_t, kFlashListSize> buf;
    buf.fill(0x77);
    const auto before = buf;
    ASSERT_EQ(reg.ioctl(kFlashListCmd, buf.data()), 0);
    record("flash list", kFlashListCmd, 0, before.data(), buf.data(), buf.size());
    EXPECT_EQ(get32(buf.data(), 0), static_cast<uint32_t>(GUEST_FLASH_COUNT));
    struct Entry {
        uint32_t mtd;
        uint64_t base, size, width;
    } expected[] = {
        {GUEST_FLASH0_MTD, GUEST_FLASH0_BASE, GUEST_FLASH0_SIZE, GUEST_FLASH0_WIDTH},
        {GUEST_FLASH1_MTD, GUEST_FLASH1_BASE, GUEST_FLASH1_SIZE, GUEST_FLASH1_WIDTH},
    };
    // count, 4 bytes of padding, then 32-byte entries {mtd_num, pad, base, size, width}
    for (size_t i = 0; i < std::size(expected); ++i) {
        const uint8_t *e = buf.data() + 8 + 32 * i;
        EXPECT_EQ(get32(e, 0), expected[i].mtd) << "entry " << i;
        EXPECT_EQ(get64(e, 8), expected[i].base) << "entry " << i;
        EXPECT_EQ(get64(e, 16), expected[i].size) << "entry " << i;
        EXPECT_EQ(get64(e, 24), expected[i].width) << "entry " << i;
    }
    for (size_t i = 8 + 32 * std::size(expected); i < buf.size(); ++i)
        EXPECT_EQ(buf[i], 0x77) << "caller's byte " << i;

    const auto list = buf;
    const int err = reg.ioctl(0x4505, buf.data());
    EXPECT_EQ(err, 15);
    EXPECT_EQ(buf, list);
    record("not the flash list", 0x4505, err, list.data(), buf.data(), buf.size());
}

}  // namespace
