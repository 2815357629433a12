// Board facts through the command table: product strings and paths, the
// package device type, memory figures, reserved memory, the serial number,
// the IPsec flag and the boot log text.
#include <varda/bootif.h>

#include "test_msg.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <varda_sim/bootif.h>
#include <varda_sim/syslog.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

using varda::sim::Board;
using varda::sim::SyslogCapture;
using varda::sim::TextNode;

using varda::test::Msg;

// Writes bytes to path, truncating any earlier contents; the stream state after the write is the
// result, so a failed open or write returns false and the caller's ASSERT stops the test.
bool write_binary(const std::string &path, const std::string &bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return static_cast<bool>(out);
}

class BoardFactsTest : public testing::Test {
protected:
    // Every test depends on the syslog capture, and without it the logged() checks would be
    // meaningless, so the test stops here.
    void SetUp() override { ASSERT_TRUE(log.ok()); }
    // Registers the zq5103 backends again so that a test which cleared or replaced an entry of
    // g_fun_list_intf, as IpsecFlagComesFromTheBackend does, leaves the next test with the
    // registered table.
    void TearDown() override { varda_register_zq5103(); }

    // True when some captured line equals text exactly, trailing \r and \n included; a partial
    // match does not count.
    bool logged(const std::string &text)
    {
        const auto texts = log.texts();
        return std::any_of(texts.begin(), texts.end(), [&](const std::string &t) { return t == text; });
    }

    SyslogCapture log;
};

TEST_F(BoardFactsTest, FixedAnswers)
{
    struct Case {
        uint32_t id;
        const char *answer;
    };
    // Each id answers with a fixed string whatever its input holds.
    const Case cases[] = {
        {0x80000001, "KRB2100"},
        {0x8000000B, "/"},
        {0x8000001E, "/opt/zedi8"},
        {0x8000001F, "/opt/zedi8/data"},
        {0x80000020, "/opt/zedi8/home"},
        {0x80000021, "/opt/zedi8/var/log"},
        {0x80000022, "/opt/zedi8/logfile"},
        {0x80000023, "/opt/zedi8/home/logfile"},
        {0x8000002C, "/opt/zedi8/conf/default.cfg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.answer);
        // The 300-byte input is longer than any answer, so these checks show the answer overwrites
        // it and the length counts the answer plus its terminator: "/" gives 2, not 301.
        Msg msg(c.id, std::string(300, 'x'));  // a longer input is replaced whole
        EXPECT_EQ(msg.get_op(), 0);
        EXPECT_EQ(msg.text(), c.answer);
        EXPECT_EQ(msg.length(), std::strlen(c.answer) + 1);
    }
    // Called directly with a null buffer, the two path getters return -1 and log the null pointer
    // instead of writing.
    EXPECT_EQ(GetRootPath(-1, nullptr), -1);
    EXPECT_EQ(GetLogPath(-1, nullptr), -1);
    EXPECT_TRUE(logged("bsp_err: varda => [GetRootPath] pBuffer pointer null\r\n"));
    EXPECT_TRUE(logged("bsp_err: varda => [GetLogPath] pBuffer pointer null\r\n"));
}

TEST_F(BoardFactsTest, PackageDeviceTypeNeedsAWholeHeader)
{
    const std::string pkg = "/tmp/a.spk";
    // 6179 bytes is one short of the 6180 the loop below accepts, so the header read comes up
    // short and the command fails; the logged iRet is that length in hex, 0x1823.
    ASSERT_TRUE(write_binary(pkg, std::string(6179, '\0')));
    Msg short_pkg(0x80000000, pkg);
    // Copy taken before the call so the check below shows a failed read leaves the message bytes
    // untouched.
    const Msg before = short_pkg;
    EXPECT_EQ(short_pkg.get_op(), -1);
    EXPECT_EQ(short_pkg.bytes, before.bytes);
    EXPECT_TRUE(logged("bsp_err: varda => \r read pkg header fail, iRet = 0x1823 \n"));

    // 6180 is the smallest size accepted and 9000 shows that bytes past the header are ignored;
    // with the file filled with 0x5a the answer is still the fixed product string, 8 bytes with
    // its terminator.
    for (const std::size_t size : {6180u, 9000u}) {
        ASSERT_TRUE(write_binary(pkg, std::string(size, '\x5a')));
        Msg msg(0x80000000, pkg);
        EXPECT_EQ(msg.get_op(), 0);
        EXPECT_EQ(msg.text(), "KRB2100");
        EXPECT_EQ(msg.length(), 8u);
    }

    // A missing file fails the path check, and the log carries err:2, the errno for a missing
    // file.
    Msg missing(0x80000000, "/tmp/none.spk");
    EXPECT_EQ(missing.get_op(), -1);
    EXPECT_TRUE(logged("bsp_err: varda => file_path:/tmp/none.spk check fail! err:2\n"));
    // A 305-character path is too long for the command's copy, so it fails with -1 and logs the
    // copy failure.
    Msg too_long(0x80000000, "/tmp/" + std::string(300, 'p'));
    EXPECT_EQ(too_long.get_op(), -1);
    EXPECT_TRUE(logged("bsp_err: varda => Get Pkg DevType strncpy_s failed(162)\n"));
}

TEST_F(BoardFactsTest, CompareDeviceTypes)
{
    struct Case {
        std::string product, package;
        int result;
        uint32_t reply;
    };
    // The reply is one word: 0 when both strings match byte for byte, 1 otherwise, with case
    // counting; two empty strings match, 63 characters still fit, and a 64-character string on
    // either side fails the copy with result -1 and reply 1.
    const Case cases[] = {
        {"KRB2100", "KRB2100", 0, 0},
        {"KRB2100", "KRB2101", 0, 1},
        {"KRB2100", "krb2100", 0, 1},
        {"", "", 0, 0},
        {std::string(63, 'a'), std::string(63, 'a'), 0, 0},
        {std::string(64, 'a'), std::string(64, 'a'), -1, 1},
        {"KRB2100", std::string(64, 'b'), -1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.product + " / " + c.package);
        Msg msg(0x80000002, c.product, c.package);
        EXPECT_EQ(msg.get_op(), c.result);
        // In every case, failures included, the reply is one 4-byte word.
        EXPECT_EQ(msg.length(), 4u);
        EXPECT_EQ(msg.word(), c.reply);
    }
    EXPECT_TRUE(logged("bsp_err: varda => \r Cmp DevType result unmatch: szProductType = KRB2100, "
                       "szPkgDevType = KRB2101 \n"));
    EXPECT_TRUE(logged("bsp_err: varda => GetCmpDevTypeResult:strncpy_s ProductType failed(162)"));
    EXPECT_TRUE(logged("bsp_err: varda => GetCmpDevTypeResult:strncpy_s PkgDevType failed(162)"));
}

// ---- Memory figures ----

// Through open and read, which the simulated board serves.
std::string read_node(const char *path)
{
    // An open failure returns the empty string, which SetUp treats like any other mismatch.
    std::string text;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    std::array<char, 4096> buf;
    ssize_t n;
    // Reads until end of file or an error, so text holds everything served up to that point.
    while ((n = ::read(fd, buf.data(), buf.size())) > 0)
        text.append(buf.data(), static_cast<std::size_t>(n));
    ::close(fd);
    return text;
}

class MemInfoTest : public BoardFactsTest {
protected:
    void SetUp() override
    {
        BoardFactsTest::SetUp();
        // Installs a text node for /proc/meminfo on the simulated board; the pointer is kept so
        // each case can swap the text served.
        node = &Board::instance().emplace<TextNode>("/proc/meminfo", "probe\n");
        // If the probe text does not come back, open and read are not served by the simulated
        // board and the figures could not be controlled, so the test is skipped.
        if (read_node("/proc/meminfo") != "probe\n")
            GTEST_SKIP() << "the simulated board cannot serve /proc/meminfo here";
    }
    TextNode *node = nullptr;
};

constexpr const char *kMemInfo =
    "MemTotal:        2032480 kB\n"
    "MemFree:          812344 kB\n"
    "CommitLimit:     1016240 kB\n"
    "Committed_AS:     734512 kB\n";

TEST_F(MemInfoTest, FiguresAndTheirFailureCodes)
{
    struct Case {
        const char *text;
        int total, use;       // results
        uint32_t total_kb, use_kb;
    };
    // Total comes from CommitLimit and use from Committed_AS, MemTotal and MemFree being ignored;
    // -4 means nothing was read, -5 the key is absent, -6 the key is there but its value is
    // missing, zero or not a number, and each failure leaves a zero word.
    const Case cases[] = {
        {kMemInfo, 0, 0, 1016240, 734512},
        {"", -4, -4, 0, 0},
        {"MemTotal: 1 kB\n", -5, -5, 0, 0},
        {"CommitLimit:        0 kB\nCommitted_AS: kB\n", -6, -6, 0, 0},
        {"CommitLimit 5 kB\nCommitted_AS:x\n", -6, -6, 0, 0},
        {"CommitLimit: 7 kB\n", 0, -5, 7, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        node->set_text(c.text);
        // Cleared per case so the failure lines checked below come from this case's calls.
        log.clear();
        Msg total(0x8000001A);
        EXPECT_EQ(total.get_op(), c.total);
        EXPECT_EQ(total.length(), 4u);
        EXPECT_EQ(total.word(), c.total_kb);
        Msg use(0x8000001B);
        EXPECT_EQ(use.get_op(), c.use);
        EXPECT_EQ(use.length(), 4u);
        EXPECT_EQ(use.word(), c.use_kb);
        // The two failure lines differ: the use line has a space after "ret:" and the total line
        // has none.
        if (c.total != 0) {
            EXPECT_TRUE(logged("Fail to get total memory size, ret:" + std::to_string(c.total) + "."));
        }
        if (c.use != 0) {
            EXPECT_TRUE(logged("Fail to get use memory size, ret: " + std::to_string(c.use) + "."));
        }
    }

    // Only the first 1023 bytes are looked at.
    node->set_text(std::string(1023, ' ') + kMemInfo);
    // With 1023 leading spaces the CommitLimit line lies past the first 1023 bytes, so the key is
    // not found and the result is -5.
    Msg far(0x8000001A);
    EXPECT_EQ(far.get_op(), -5);

    node->set_text(kMemInfo);
    // An open refused with EACCES gives -2 and a zero word, and is logged like the parse failures.
    node->faults.open_errno = EACCES;
    Msg refused(0x8000001B);
    EXPECT_EQ(refused.get_op(), -2);
    EXPECT_EQ(refused.word(), 0u);
    EXPECT_TRUE(logged("Fail to get use memory size, ret: -2."));
}

TEST_F(BoardFactsTest, ReservedMemoryOfTheSearchEngineNodes)
{
    // With no search-engine device files present the reserved memory is 0, still sent as a
    // one-word reply.
    Msg none(0x8000001C);
    EXPECT_EQ(none.get_op(), 0);
    EXPECT_EQ(none.length(), 4u);
    EXPECT_EQ(none.word(), 0u);

    ASSERT_TRUE(varda::sim::make_sized_file("/dev/NSE_ALG_RANGE20", 1 << 20));
    // Sizes are summed and given in KiB: 1 MiB counts 1024 and 512 KiB plus 1023 bytes counts 512,
    // the odd bytes lost in the division.
    ASSERT_TRUE(varda::sim::make_sized_file("/dev/NSE_MEMGR_SHARE", 512 * 1024 + 1023));
    Msg two(0x8000001C);
    EXPECT_EQ(two.get_op(), 0);
    EXPECT_EQ(two.word(), 1024u + 512u);

    // Together 5 GiB: no wrap at 4 GiB.
    ASSERT_TRUE(varda::sim::make_sized_file("/dev/NSE_ALG_RANGE20", off_t{3} << 30));
    // Files of 3, 1 and 1 GiB add to 5 GiB, a byte count past 32 bits, while the reply 5 << 20
    // KiB, 5242880, fits; the check shows the sum does not wrap before the division.
    ASSERT_TRUE(varda::sim::make_sized_file("/dev/NSE_ALG_TCAM", off_t{1} << 30));
    ASSERT_TRUE(varda::sim::make_sized_file("/dev/NSE_MEMGR_SHARE", off_t{1} << 30));
    Msg big(0x8000001C);
    EXPECT_EQ(big.get_op(), 0);
    EXPECT_EQ(big.word(), 5u << 20);
}

// ---- Serial number ----

TEST_F(BoardFactsTest, SerialNumberFromTheFirstUsableFile)
{
    // mkdir must succeed, so the directory must not exist yet; both serial files live under it.
    ASSERT_EQ(::mkdir("/opt/zedi8/var", 0755), 0);
    const std::string backplane = "/opt/zedi8/var/backplane_esn.bin";
    const std::string board = "/opt/zedi8/var/board_esn.bin";
    struct Case {
        const char *name;
        std::optional<std::string> backplane, board;
        int result;
        std::string esn;
    };
    // The backplane file is read first and used when it holds 1 to 31 bytes, kept as read
    // including a trailing newline; otherwise the board file is tried under the same size rule,
    // and when neither qualifies the result is -1.
    const Case cases[] = {
        {"backplane first", "2102351ABC10K1000123", "BOARD1", 0, "2102351ABC10K1000123"},
        {"kept as read", "ESN 1\n", std::nullopt, 0, "ESN 1\n"},
        {"31 bytes", std::string(31, 'e'), "BOARD1", 0, std::string(31, 'e')},
        {"32 bytes refused", std::string(32, 'e'), "BOARD1", 0, "BOARD1"},
        {"empty refused", "", "BOARD1", 0, "BOARD1"},
        {"only board", std::nullopt, "BOARD2", 0, "BOARD2"},
        {"none usable", "", std::string(40, 'x'), -1, ""},
        {"none", std::nullopt, std::nullopt, -1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ::unlink(backplane.c_str());
        ::unlink(board.c_str());
        // A nullopt leaves the file absent, which differs from an empty file: the empty one is
        // opened, refused for its size and logged.
        if (c.backplane) {
            ASSERT_TRUE(write_binary(backplane, *c.backplane));
        }
        if (c.board) {
            ASSERT_TRUE(write_binary(board, *c.board));
        }
        Msg msg(0x8000000D);
        // Copy used to show a failed lookup leaves the message bytes unchanged.
        const Msg before = msg;
        EXPECT_EQ(msg.get_op(), c.result);
        if (c.result == 0) {
            EXPECT_EQ(msg.text(), c.esn);
            // The reply length is the serial number plus its terminator.
            EXPECT_EQ(msg.length(), c.esn.size() + 1);
        } else {
            EXPECT_EQ(msg.bytes, before.bytes);
        }
    }
    EXPECT_TRUE(logged("bsp_err: varda => \n\r open E_SN file size wrong! file_size:32 \n"));
    EXPECT_TRUE(logged("bsp_err: varda => \n\r open E_SN file size wrong! file_size:0 \n"));
}

TEST_F(BoardFactsTest, IpsecFlagComesFromTheBackend)
{
    Msg msg(0x80000033);
    // Taken before the call because the command leaves the length as it was and writes only the
    // first word.
    const uint32_t length = msg.length();
    EXPECT_EQ(msg.get_op(), 0);
    EXPECT_EQ(msg.word(), 1u);
    EXPECT_EQ(msg.length(), length);
    // Clearing the backend entry makes the command fail with -1; TearDown registers the table
    // again.
    g_fun_list_intf.get_ipsechw_flag = nullptr;
    Msg empty(0x80000033);
    EXPECT_EQ(empty.get_op(), -1);
    EXPECT_TRUE(logged("bsp_err: varda => get_ipsechw_flag is not init\n"));
    // The direct call also rejects a null buffer, with a log line of its own.
    EXPECT_EQ(GetIpsecHW(-1, nullptr), -1);
    EXPECT_TRUE(logged("bsp_err: varda => pBuffer is NULL\n"));
}

// ---- Boot log text ----

// The message's length word carries the text's address: on the board a
// 32-bit pointer; a 64-bit test places the text in its low 4 GiB.
class BootInfoTest : public BoardFactsTest {
protected:
    void SetUp() override
    {
        BoardFactsTest::SetUp();
        // MAP_32BIT, where the platform defines it, asks for a mapping in the low 2 GiB; without
        // MAP_FIXED the given address is only a hint.
        int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_32BIT
        flags |= MAP_32BIT;
#endif
        void *p = ::mmap(reinterpret_cast<void *>(0x40000000), kArea, PROT_READ | PROT_WRITE, flags, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        area = static_cast<char *>(p);
        // Wherever the area landed, its last byte must fit in 32 bits for the length word to carry
        // the address; otherwise the test is skipped.
        if (reinterpret_cast<uintptr_t>(area) + kArea - 1 > UINT32_MAX)
            GTEST_SKIP() << "no memory below 4 GiB for the text";
        ::unlink("/dev/log_fifo");
        // The fifo is made fresh, after removing any left over, so mkfifo does not fail with
        // EEXIST.
        ASSERT_EQ(::mkfifo("/dev/log_fifo", 0600), 0);
        // Opening the read end non-blocking keeps the open from waiting for a writer and lets
        // received() drain the fifo without blocking once it is empty.
        reader = ::open("/dev/log_fifo", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
    }
    void TearDown() override
    {
        // Closed only if the test has not already closed it and set reader to -1.
        if (reader >= 0)
            ::close(reader);
        if (area != nullptr)
            ::munmap(area, kArea);
        BoardFactsTest::TearDown();
    }

    int send(const std::string &text)
    {
        // Copies the text with its terminator, since the command finds the end from the memory
        // alone.
        std::memcpy(area, text.c_str(), text.size() + 1);
        // The payload here is never read; only the address placed in the length word matters.
        Msg msg(0x80000010, "data is not read");
        // The address is cut to 32 bits, which SetUp made exact by keeping the area below 4 GiB.
        msg.get()->length = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(area));
        const Msg before = msg;
        const int r = msg.set_op();
        EXPECT_EQ(msg.bytes, before.bytes);  // no reply
        return r;
    }
    std::string received()
    {
        std::string out;
        std::array<char, 8192> buf;
        ssize_t n;
        // Reads until the fifo is empty, when the non-blocking read returns -1 or, with no writer,
        // 0.
        while ((n = ::read(reader, buf.data(), buf.size())) > 0)
            out.append(buf.data(), static_cast<std::size_t>(n));
        return out;
    }

    // 8192 bytes holds the longest text sent, 4096 characters plus its terminator.
    static constexpr std::size_t kArea = 8192;
    char *area = nullptr;
    int reader = -1;
};

TEST_F(BootInfoTest, TextGoesToTheFifoWithoutItsTerminator)
{
    EXPECT_EQ(send("board started\n"), 0);
    EXPECT_EQ(received(), "board started\n");
    // 4095 characters is the longest text accepted, and the fifo gets exactly those bytes.
    const std::string longest(4095, 'L');
    EXPECT_EQ(send(longest), 0);
    EXPECT_EQ(received(), longest);
    // An empty text succeeds and writes nothing.
    EXPECT_EQ(send(""), 0);
    EXPECT_EQ(received(), "");
}

TEST_F(BootInfoTest, RefusedTexts)
{
    // 4096 characters is refused, and nothing reaches the fifo.
    EXPECT_EQ(send(std::string(4096, 'L')), -1);
    EXPECT_EQ(received(), "");
    Msg null_text(0x80000010);
    // A zero address is refused.
    null_text.get()->length = 0;
    EXPECT_EQ(null_text.set_op(), -1);

    // Nobody reads the fifo, or there is none.
    ::close(reader);
    // Marked closed so TearDown does not close it again; with no reader the write-side open fails.
    reader = -1;
    EXPECT_EQ(send("lost"), -1);
    EXPECT_TRUE(logged("bsp_err: varda => open fifo for write Error\n"));
    // With the fifo removed the command fails as well.
    ASSERT_EQ(::unlink("/dev/log_fifo"), 0);
    EXPECT_EQ(send("lost"), -1);
}

}  // namespace
