// The diag console: its descriptors and line settings, formatted output that
// is also recorded while a menu page is shown, the raw input functions and
// the line reader.  Process-wide state for one thread (the menu's).
#include "../platform/shared_names.h"
#include "../platform/raii.h"

#include <varda/diag_console.h>
#include <varda/os.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

extern "C" {
const char *g_diag_io_devname = "/dev/ttyAMA0";
uint32_t g_diag_io_baudrate = B38400;
int g_diag_io_fd = -1;
int g_diag_fd_in = -1;
int g_diag_record_fd = -1;
}

namespace {

constexpr std::size_t kPrintBuffer = 512;
constexpr std::size_t kReplayChunk = 128;
constexpr int kLineMax = DIAG_LINE_SIZE;
constexpr char kCtrlC = 0x03;

// The recording this process made last, kept open to be replayed from.
varda::Fd g_made_recording;

// The device descriptor diag_init_io opened last.  Only one is ever kept:
// a menu runs diag_init_io at every start, and each open would otherwise
// stay behind for the life of the process.
int g_console_fd = -1;

// Writes all of len bytes; false on a failed write.
bool write_all(int fd, const void *data, std::size_t len)
{
    const char *p = static_cast<const char *>(data);
    while (len > 0) {
        const ssize_t n = write(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        len -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string_view without_dev(std::string_view name)
{
    constexpr std::string_view dev = "/dev/";
    return name.starts_with(dev) ? name.substr(dev.size()) : name;
}

// The process's own terminal is the console when it is the configured
// device, or when the configured device is the kernel's console and our
// terminal is /dev/console.
bool own_terminal_is_console()
{
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO))
        return false;
    const char *own = ttyname(STDIN_FILENO);
    if (g_diag_io_devname == nullptr || own == nullptr || std::strcmp(own, g_diag_io_devname) == 0)
        return true;
    if (std::strcmp(own, "/dev/console") != 0)
        return false;
    std::array<char, 41> console{};
    if (dc_cmdline_get_var("console", console.data(), 40) == nullptr)
        return false;
    std::string_view kernel(console.data());
    kernel = kernel.substr(0, kernel.find(','));
    return without_dev(kernel) == without_dev(g_diag_io_devname);
}

bool same_settings(const termios &a, const termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// 0, or -2 / -3 as diag_init_io reports them.
int apply_line_settings(int fd)
{
    termios want{};
    if (tcgetattr(fd, &want) != 0)
        return -2;
    cfsetispeed(&want, static_cast<speed_t>(g_diag_io_baudrate));
    cfsetospeed(&want, static_cast<speed_t>(g_diag_io_baudrate));
    want.c_iflag &= ~static_cast<tcflag_t>(IXON | IXANY | IXOFF);
    want.c_cflag &= ~static_cast<tcflag_t>(CSIZE | CSTOPB | PARENB);
    want.c_cflag |= CS8 | CREAD;
    want.c_oflag |= ONLCR;
    tcflush(fd, TCIOFLUSH);
    if (tcsetattr(fd, TCSANOW, &want) != 0)
        return -2;
    termios got{};
    if (tcgetattr(fd, &got) != 0 || !same_settings(want, got))
        return -3;
    return 0;
}

void use_console(int in, int out)
{
    g_diag_fd_in = in;
    g_diag_io_fd = out;
}

}  // namespace

extern "C" {

void diag_config_io(const char *devname, uint32_t baud)
{
    if (devname != nullptr)
        g_diag_io_devname = devname;
    switch (baud) {
    case 9600: g_diag_io_baudrate = B9600; break;
    case 38400: g_diag_io_baudrate = B38400; break;
    case 115200: g_diag_io_baudrate = B115200; break;
    default: break;
    }
}

int diag_init_io(void)
{
    if (own_terminal_is_console()) {
        if (g_console_fd >= 0) {
            close(g_console_fd);
            g_console_fd = -1;
        }
        use_console(STDIN_FILENO, STDOUT_FILENO);
        return 0;
    }
    std::fflush(stdout);
    const char *name = g_diag_io_devname;
    std::array<char, PATH_MAX + 1> resolved{};
    if (name == nullptr || std::strlen(name) > DC_PATH_MAX || realpath(name, resolved.data()) == nullptr) {
        diag_printf("file_path:%s check fail! err:%d\n", name != nullptr ? name : "", errno);
        return -1;
    }
    const int fd = open(resolved.data(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return 1;
    if (const int rc = apply_line_settings(fd); rc != 0) {
        close(fd);
        return rc;
    }
    // The new line works: only now let the one we had go.
    if (g_console_fd >= 0 && g_console_fd != fd)
        close(g_console_fd);
    g_console_fd = fd;
    use_console(fd, fd);
    diag_printf("Diag IO success init %d\n", fd);
    return 0;
}

int diag_printf(const char *fmt, ...)
{
    if (fmt == nullptr) {
        std::printf("[diag_printf] diag_printf err0\n");
        return -1;
    }
    std::array<char, kPrintBuffer> text{};
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(text.data(), text.size(), fmt, ap);
    va_end(ap);
    if (n < 0)
        return -1;
    const std::size_t len = static_cast<std::size_t>(n) < text.size() ? static_cast<std::size_t>(n) : text.size();
    int rc = n;
    if (!write_all(g_diag_io_fd, text.data(), len)) {
        std::printf("[diag_printf] write err0\n");
        rc = -1;
    }
    if (g_diag_record_fd >= 0 && !write_all(g_diag_record_fd, text.data(), len)) {
        std::printf("[diag_printf] write err1\n");
        rc = -1;
    }
    return rc;
}

int diag_puts(const char *text)
{
    if (text == nullptr)
        return 0;
    return diag_printf("%s", text);
}

int diag_getc(void)
{
    signed char c = 0;
    for (;;) {
        const ssize_t n = read(g_diag_fd_in, &c, 1);
        if (n == 1)
            return c;
        if (n == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

int diag_tstc(void)
{
    int waiting = 0;
    while (ioctl(g_diag_fd_in, FIONREAD, &waiting) != 0) {
        if (errno != EINTR)
            return 0;
    }
    return waiting;
}

int diag_empty_input_fd(void)
{
    char drop[64];
    while (diag_tstc() > 0) {
        const ssize_t n = read(g_diag_fd_in, drop, sizeof drop);
        if (n <= 0 && !(n < 0 && errno == EINTR))
            break;
    }
    return 0;
}

int diag_get_out_fd(void) { return g_diag_io_fd; }

int diag_read_line(const char *prompt, char *buf, int count)
{
    if (prompt == nullptr || buf == nullptr) {
        std::printf("szPrompt/lineBuf is null pointer!\n");
        return -1;
    }
    if (count < 0)
        return -1;
    diag_puts(prompt);
    int taken = 0;
    if (count == 0) {
        buf[kLineMax - 1] = '\0';
        return 0;
    }
    for (;;) {
        char c = 0;
        const ssize_t n = read(g_diag_fd_in, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            buf[kLineMax - 1] = '\0';
            return taken;
        }
        if (c == '\0')
            continue;
        if (c == kCtrlC)
            return -1;
        if (c == '\n') {
            buf[taken] = '\0';
            diag_empty_input_fd();
            buf[kLineMax - 1] = '\0';
            return taken + 1;
        }
        buf[taken++] = c;
        if (taken >= kLineMax || taken >= count) {
            buf[kLineMax - 1] = '\0';
            if (taken >= kLineMax)
                diag_empty_input_fd();
            return taken;
        }
    }
}

int diag_start_output_recording(void)
{
    if (g_diag_record_fd >= 0)
        close(g_diag_record_fd);
    // /dev/shm is open to every user: the recording is always a new file of
    // our own, put in place with one rename, never one that another user
    // planted or links to.  A copy of its descriptor is kept to open it
    // again for the replay.
    const varda::shared_names::Name &record = varda::shared_names::kDiagOut;
    varda::SharedDir dir;
    g_diag_record_fd = dir.open(record.folder, record.rules)
                           ? varda::put_fresh_file(dir, record.name, O_RDWR | O_CLOEXEC, 0660, record.rules)
                           : -1;
    g_made_recording.reset(g_diag_record_fd >= 0 ? fcntl(g_diag_record_fd, F_DUPFD_CLOEXEC, 0) : -1);
    return g_diag_record_fd;
}

int diag_stop_output_recording(void)
{
    if (g_diag_record_fd >= 0) {
        const int fd = g_diag_record_fd;
        g_diag_record_fd = -1;
        close(fd);
    }
    return 0;
}

int diag_show_output_recording(void)
{
    const varda::shared_names::Name &record = varda::shared_names::kDiagOut;
    varda::SharedDir dir;
    const varda::Fd fd(dir.open(record.folder, record.rules)
                           ? varda::open_made_file(dir, record.name, g_made_recording.get(), O_RDONLY | O_CLOEXEC)
                           : -1);
    if (!fd.ok()) {
        constexpr std::string_view failed = "Recording fail\n";
        if (!write_all(g_diag_io_fd, failed.data(), failed.size()))
            std::printf("[diag_show_output_recording] write err0\n");
        return -1;
    }
    // Read at offsets, from where the replay starts.
    struct stat st {};
    off_t at = 0;
    if (fstat(fd.get(), &st) == 0 && st.st_size > static_cast<off_t>(DIAG_REPLAY_MAX))
        at = st.st_size - static_cast<off_t>(DIAG_REPLAY_MAX);
    std::array<char, kReplayChunk> chunk{};
    for (;;) {
        const ssize_t n = pread(fd.get(), chunk.data(), chunk.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        at += n;
        if (!write_all(g_diag_io_fd, chunk.data(), static_cast<std::size_t>(n)))
            std::printf("[diag_show_output_recording] write err1\n");
    }
    if (!write_all(g_diag_io_fd, "\n", 1))
        std::printf("[diag_show_output_recording] write err2\n");
    return 0;
}

}  // extern "C"
