// The diag console over pseudo-terminals: the line reader, the replay of the
// recording, the console's own terminal against an opened device line, and
// the refusals of diag_init_io.
#include <varda/diag_console.h>
#include <varda/diag_menu.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "pty_fixture.h"
#include "test_util.h"

namespace {

using varda::test::Pty;
using varda::test::read_file;
using varda::test::spawn_child;
using varda::test::wait_child;

// The console is the child's own terminal: the pty it was started on.
int use_own_terminal(const Pty &tty)
{
    // Points the console at the pty slave that is also the child's terminal. diag_init_io's result
    // is passed back so the child can exit with its own code on failure.
    diag_config_io(tty.slave().c_str(), 0);
    return diag_init_io();
}

std::string hex_of(const char *p, std::size_t n)
{
    // Two hex digits a byte, so n bytes give 2n characters.
    return varda::test::hex(reinterpret_cast<const unsigned char *>(p), n);
}

int open_descriptors()
{
    int n = 0;
    // /proc/self/fd also lists "." and "..", plus the descriptor opendir holds itself. These
    // extras are the same on every call, so only the difference between two counts means anything.
    DIR *d = opendir("/proc/self/fd");
    while (readdir(d) != nullptr)
        ++n;
    closedir(d);
    return n;
}

TEST(DiagConsole, ConfigurationTakesOnlyKnownSpeeds)
{
    const char *before = g_diag_io_devname;
    // A null name keeps the stored pointer, and 57600 is not a speed it takes, so the default
    // B38400 stays.
    diag_config_io(nullptr, 57600);
    EXPECT_EQ(g_diag_io_devname, before);
    EXPECT_EQ(g_diag_io_baudrate, static_cast<uint32_t>(B38400));
    static const char kDev[] = "/dev/ttyS0";
    diag_config_io(kDev, 9600);
    // The pointer itself is kept, so the string must outlive the configuration, which is why it is
    // static.
    EXPECT_EQ(g_diag_io_devname, kDev) << "the pointer is kept, not a copy";
    // Speeds are stored as termios codes: B9600 is 13 on Linux and B115200 is 4098.
    EXPECT_EQ(g_diag_io_baudrate, 13u);
    diag_config_io(nullptr, 115200);
    EXPECT_EQ(g_diag_io_baudrate, 4098u);
}

struct LineCase {
    const char *what;
    std::string typed;  // nothing typed: the reader takes what is left
    // count is the size handed to diag_read_line, and result is its expected return.
    int count;
    int result;
    std::string buffer;  // the buffer's first bytes after the read
};

TEST(DiagConsole, LineReaderCases)
{
    const std::string long_line(300, 'x');
    // The cases run in order against one child, so later cases read what earlier ones left. After
    // the 300-character line, only "q" is seen next. After "abcdefg" with count 5, the next read
    // with nothing typed gets "fg". Returns count the terminator, so "ab" gives 3.
    const std::vector<LineCase> cases = {
        {"empty line", "\n", 250, 1, std::string(1, '\0')},
        {"two characters", "ab\n", 250, 3, std::string("ab\0", 3)},
        {"NUL bytes skipped", std::string("a\0b\0\n", 5), 250, 3, std::string("ab\0", 3)},
        {"300 characters, count 250", long_line + "\n", 250, 250, std::string(249, 'x') + '\0' + '\0'},
        {"the rest of a long line was dropped", "q\n", 250, 2, std::string("q\0", 2)},
        {"count stops early", "abcdefg\n", 5, 5, std::string("abcde\0", 6)},
        {"the rest stays for the next read", "", 250, 3, std::string("fg\0", 3)},
        {"count 0", "", 0, 0, std::string(1, '\0')},
        {"Ctrl-C inside a line", "ab\x03" "cd\n", 250, -1, ""},
    };
    Pty tty;
    const pid_t child = spawn_child(&tty, [&] {
        if (use_own_terminal(tty) != 0)
            return 3;
        for (const LineCase &c : cases) {
            // Zeroed so bytes the reader does not write show as 00. The 251 bytes reported cover
            // count 250 plus one.
            char buf[256] = {};
            // The parent waits for the "P>" prompt before typing, so the input cannot arrive ahead
            // of the read.
            const int rc = diag_read_line("P>", buf, c.count);
            diag_printf("R%d:%s\n", rc, hex_of(buf, 251).c_str());
        }
        return 0;
    });
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.what);
        tty.wait_for("P>");
        if (!c.typed.empty())
            tty.type(c.typed);
        const std::string report = tty.wait_for("\n");
        const std::string want_rc = "R" + std::to_string(c.result) + ":";
        ASSERT_EQ(report.substr(0, want_rc.size()), want_rc) << report;
        // Two hex digits per byte of the expected buffer prefix.
        const std::string bytes = report.substr(want_rc.size(), 2 * c.buffer.size());
        EXPECT_EQ(bytes, hex_of(c.buffer.data(), c.buffer.size()));
        // The 300-character case returns 250 with its 249 characters then NUL, and byte 249 is
        // checked on its own.
        if (c.result == 250) {
            EXPECT_EQ(report.substr(want_rc.size() + 2 * 249, 2), "00") << "byte 249 is cleared";
        }
    }
    EXPECT_EQ(wait_child(child), 0);
}

TEST(DiagConsole, ReplayShowsTheRecordingsLastBytesAndANewline)
{
    std::string recording(50000, '\0');
    for (std::size_t i = 0; i < recording.size(); ++i)
        recording[i] = static_cast<char>('A' + (i * 7 + i / 26) % 26);
    Pty tty;
    const pid_t child = spawn_child(&tty, [&] {
        if (use_own_terminal(tty) != 0)
            return 3;
        // Written straight to the recording file, not through a recording, so the replay shows
        // exactly these bytes.
        std::ofstream(DIAG_RECORD_FILE, std::ios::binary) << recording;
        diag_show_output_recording();
        diag_printf("<END>");
        return 0;
    });
    // Only the last 38000 of the 50000 bytes are shown (from offset 12000), then a newline.
    EXPECT_EQ(tty.wait_for("<END>"), recording.substr(12000) + "\n<END>");
    EXPECT_EQ(wait_child(child), 0);
}

void prints_more(diag_menu_item *) { diag_printf("<more output>\n"); }

TEST(DiagConsole, ReplayLeavesTheRecordingWhole)
{
    // The page goes on recording after a replay: what it prints next comes
    // after what it printed before, and a second replay shows all of it.
    static diag_menu_item more = {DIAG_MENU_ITEM_COMMAND, {.handler = prints_more}, {"more", "more"}};
    // One page with a single command item that prints "<more output>".
    static diag_menu_page page = {{"Page", "Page"}, nullptr, nullptr, {&more}, 1, nullptr};
    Pty tty;
    const pid_t child = spawn_child(&tty, [&] {
        // No diag_init_io here: the test relies on menu_entry setting up the console from this
        // configuration.
        diag_config_io(tty.slave().c_str(), 0);
        menu_entry(&page);
        return 0;
    });
    // Up to its first prompt, all the console showed is the page's own.
    const std::string shown_page = tty.wait_for("[DIAG]");
    ASSERT_NE(shown_page.find(" *** Page ***"), std::string::npos) << shown_page;
    // "V" replays the recording: the page so far, then a newline and a fresh prompt.
    tty.type("V\n");
    const std::string first_replay = shown_page + "\n[DIAG]";
    EXPECT_EQ(tty.wait_for(first_replay), first_replay);
    // "0" selects the page's only item.
    tty.type("0\n");
    EXPECT_EQ(tty.wait_for("[DIAG]"), "<more output>\n[DIAG]");
    tty.type("V\n");
    // The second replay holds the first page, the prompt after it, the item's output with its
    // prompt, then the newline and a new prompt, so the earlier replay did not cut the recording.
    const std::string second_replay = shown_page + "[DIAG]" + "<more output>\n[DIAG]" + "\n[DIAG]";
    EXPECT_EQ(tty.wait_for(second_replay), second_replay);
    tty.type("\x03\x04");  // Ctrl-C closes the page, handed over at once by Ctrl-D
    EXPECT_EQ(wait_child(child), 0);
}

TEST(DiagConsole, OutputIsRecordedOnlyWhileARecordingRuns)
{
    int sink[2];
    ASSERT_EQ(pipe(sink), 0);
    // Output goes into a pipe that is never read, which holds these few bytes without blocking.
    g_diag_io_fd = sink[1];
    diag_printf("before ");
    ASSERT_GE(diag_start_output_recording(), 0);
    diag_printf("during %d ", 1);
    diag_puts("and puts");
    diag_stop_output_recording();
    EXPECT_EQ(g_diag_record_fd, -1);
    diag_printf(" after");
    // Neither "before " nor " after" is in the file, only what was printed between start and stop.
    EXPECT_EQ(read_file(DIAG_RECORD_FILE), "during 1 and puts");

    // Starting again begins an empty recording.
    ASSERT_GE(diag_start_output_recording(), 0);
    diag_stop_output_recording();
    EXPECT_EQ(read_file(DIAG_RECORD_FILE), "");
    close(sink[0]);
    close(sink[1]);
}

TEST(DiagConsole, PlantedRecordingFilesAreReplacedNotWrittenThrough)
{
    // /dev/shm is open to every user: a link planted under the recording's
    // name, or another user's file that they keep a second name of, must
    // not receive what the menu shows.
    int sink[2];
    ASSERT_EQ(pipe(sink), 0);
    g_diag_io_fd = sink[1];
    std::ofstream("/tmp/target") << "keep";
    const std::string other_copy = "/dev/shm/other_copy";
    auto plant_file = [&] {
        // O_EXCL creates a new file, and fchmod opens it to every user whatever the umask. link
        // gives it a second name, so its link count is 2.
        const int fd = open(DIAG_RECORD_FILE, O_RDWR | O_CREAT | O_EXCL, 0666);
        return fd >= 0 && fchmod(fd, 0666) == 0 && close(fd) == 0 && link(DIAG_RECORD_FILE, other_copy.c_str()) == 0;
    };
    auto plant_link = [] { return symlink("/tmp/target", DIAG_RECORD_FILE) == 0; };
    for (bool planted_file : {false, true}) {
        SCOPED_TRACE(planted_file ? "other user's file" : "link");
        unlink(DIAG_RECORD_FILE);
        // as_other_user reports failure when no other user is at hand, and the plant is then done
        // as this user.
        if (planted_file ? !varda::test::as_other_user(plant_file) : !varda::test::as_other_user(plant_link)) {
            ASSERT_TRUE(planted_file ? plant_file() : plant_link()) << "no other uid here: planted as this user";
        }
        ASSERT_GE(diag_start_output_recording(), 0);
        diag_printf("menu page");
        diag_stop_output_recording();
        struct stat st {};
        // lstat does not follow links, so S_ISREG rules out a symlink left in place.
        ASSERT_EQ(lstat(DIAG_RECORD_FILE, &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        // Owned by this effective user with one name: the recording is a new file, not the planted
        // one.
        EXPECT_EQ(st.st_uid, geteuid());
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(read_file(DIAG_RECORD_FILE), "menu page");
    }
    // Neither the link's target nor the other name of the planted file received the page text.
    EXPECT_EQ(read_file("/tmp/target"), "keep");
    EXPECT_EQ(read_file(other_copy), "");
    close(sink[0]);
    close(sink[1]);
}

TEST(DiagConsole, RawInput)
{
    Pty tty;
    // O_NOCTTY keeps the test process from taking the pty as its controlling terminal.
    g_diag_fd_in = open(tty.slave().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(g_diag_fd_in, 0);
    // Nothing typed yet, so nothing is pending.
    EXPECT_EQ(diag_tstc(), 0);
    tty.type("x\xFFz\n");
    pollfd ready{g_diag_fd_in, POLLIN, 0};
    // Waits until the line is readable, so the pending count below is not racing the terminal.
    ASSERT_EQ(poll(&ready, 1, 10000), 1) << "the line never arrived";
    // Four bytes are pending: 'x', 0xFF, 'z' and the newline.
    EXPECT_EQ(diag_tstc(), 4);
    EXPECT_EQ(diag_getc(), 'x');
    // 0xFF read as a signed char becomes -1.
    EXPECT_EQ(diag_getc(), -1) << "bytes are sign-extended";
    // Emptying the input drops 'z' and the newline, so nothing is pending afterwards.
    EXPECT_EQ(diag_empty_input_fd(), 0);
    EXPECT_EQ(diag_tstc(), 0);
    close(g_diag_fd_in);

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    g_diag_fd_in = p[0];
    // With the write end closed, a read sees end of input and returns 0.
    close(p[1]);
    EXPECT_EQ(diag_getc(), 0) << "end of input";
    close(p[0]);
    // Reading a closed descriptor fails and gives -1. The pending count then reads as 0.
    EXPECT_EQ(diag_getc(), -1) << "a failed read";
    EXPECT_EQ(diag_tstc(), 0);
    char buf[256] = {};
    // A null prompt, a null buffer and a negative count are each refused with -1.
    EXPECT_EQ(diag_read_line(nullptr, buf, 250), -1);
    EXPECT_EQ(diag_read_line("p", nullptr, 250), -1);
    EXPECT_EQ(diag_read_line("p", buf, -1), -1);
}

TEST(DiagConsole, OwnTerminalIsUsedAsItIs)
{
    Pty tty;
    const termios before = tty.settings();
    const pid_t child = spawn_child(&tty, [&] {
        if (use_own_terminal(tty) != 0)
            return 3;
        // The child's own terminal is used through standard output and input, descriptors 1 and 0.
        return g_diag_io_fd == 1 && g_diag_fd_in == 0 && diag_get_out_fd() == 1 ? 0 : 4;
    });
    EXPECT_EQ(wait_child(child), 0);
    const termios after = tty.settings();
    // The control, input and output flags are unchanged: the console does not reconfigure a
    // terminal that is already its own.
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
}

TEST(DiagConsole, DeviceLineIsOpenedSetAndKeptOnce)
{
    Pty own;
    Pty line;
    const pid_t child = spawn_child(&own, [&] {
        // own is the child's terminal, and line is a second pty opened as the device at 115200.
        diag_config_io(line.slave().c_str(), 115200);
        if (diag_init_io() != 0)
            return 3;
        // A descriptor of 3 or more is newly opened, and one descriptor serves both input and
        // output.
        if (g_diag_io_fd < 3 || g_diag_fd_in != g_diag_io_fd)
            return 4;
        char buf[256] = {};
        // "hi" plus its terminator gives 3.
        if (diag_read_line("name? ", buf, 250) != 3 || std::string(buf) != "hi")
            return 5;
        // Every run sets the line up again, on one descriptor.
        const int open_after_first = open_descriptors();
        for (int i = 0; i < 100; ++i)
            if (diag_init_io() != 0)
                return 6;
        return open_descriptors() == open_after_first ? 0 : 7;
    });
    // The success notice goes to the device line, not to the child's own terminal.
    EXPECT_NE(line.wait_for("Diag IO success init "), "");
    line.wait_for("name? ");
    line.type("hi\n");
    EXPECT_EQ(wait_child(child), 0);

    const termios t = line.settings();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_EQ(cfgetispeed(&t), static_cast<speed_t>(B115200));
    // 8 data bits, one stop bit, no parity, receiver on.
    EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB | PARENB | CREAD), static_cast<tcflag_t>(CS8 | CREAD));
    // Software flow control is off.
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY), 0u);
    // ONLCR stays set, so "\n" goes out as "\r\n".
    EXPECT_NE(t.c_oflag & ONLCR, 0u);
    EXPECT_NE(t.c_lflag & ICANON, 0u) << "line editing stays the line discipline's";
}

TEST(DiagConsole, MenuRunsKeepOneDescriptor)
{
    Pty own;
    Pty line;
    // An empty page, left with Ctrl-C at its first prompt.
    static diag_menu_page root = {{"Root", "Root"}, nullptr, nullptr, {}, 0, nullptr};
    const pid_t child = spawn_child(&own, [&] {
        diag_config_io(line.slave().c_str(), 9600);
        menu_entry(&root);
        const int after_first = open_descriptors();
        for (int i = 0; i < 100; ++i)
            menu_entry(&root);
        return open_descriptors() == after_first ? 0 : 7;
    });
    // 101 runs: the first plus the hundred in the loop.
    for (int i = 0; i < 101; ++i) {
        line.wait_for("[DIAG]");
        line.type("\x03\x04");  // Ctrl-C, handed over at once by Ctrl-D
    }
    EXPECT_EQ(wait_child(child), 0);
}

TEST(DiagConsole, RefusedDevices)
{
    std::ofstream("/tmp/plain") << "not a terminal";
    struct Case {
        const char *path;
        int result;
    } cases[] = {
        {"/dev/no-such-line", -1},  // does not resolve
        {"/tmp", 1},                // resolves, but does not open read-write
        {"/tmp/plain", -2},         // opens, but takes no line settings
    };
    // The count before matches the count after, so each refused device leaves no descriptor open.
    const int before = open_descriptors();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        diag_config_io(c.path, 0);
        EXPECT_EQ(diag_init_io(), c.result);
    }
    EXPECT_EQ(open_descriptors(), before);
}

}  // namespace
