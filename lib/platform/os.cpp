// OS wrapper layer: thin wrappers that check their arguments, log one line
// on failure and otherwise hand back what the wrapped call returned.
#include <varda/log.h>
#include <varda/os.h>
#include "raii.h"

#include <brakset.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <libgen.h>
#include <link.h>
#include <openssl/sha.h>
#include <regex.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

namespace {

// Log id for failures in the file, memory and process wrappers; kOsInfo tags the listing of loaded
// objects, and kTimerError tags the timer setup steps.
constexpr dc_log_id kOsError = 0x100001;
constexpr dc_log_id kOsInfo = 0x100003;
constexpr dc_log_id kTimerError = 0x2600001;

// Codes returned by dc_timer_init: a missing handler, a failed signal mask or sigaction, and a
// failed setitimer.
constexpr dc_errcode kTimerNoHandler = 0x2600001;
constexpr dc_errcode kTimerSignal = 0x2600082;
constexpr dc_errcode kTimerArm = 0x2600097;

// A buffer that realpath may fill (it needs PATH_MAX bytes).
using PathBuf = std::array<char, DC_PATH_MAX>;
// realpath writes up to PATH_MAX bytes into its buffer, so PathBuf must be at least that large.
static_assert(DC_PATH_MAX >= PATH_MAX);

using varda::MallocPtr;
using Fd = varda::LoggedFd;

// Accepts lengths from 1 to DC_PATH_MAX inclusive, so an empty path and one of DC_PATH_MAX+1 bytes
// both fail.
bool path_len_ok(std::size_t len) { return len >= 1 && len <= DC_PATH_MAX; }

// Shared by dc_open2 and dc_open3. A path that does not resolve may still be
// created when the caller asks for O_CREAT; then it is used as passed.
int open_resolved(const char *path, int flags, int mode, bool with_mode)
{
    if (path == nullptr) {
        dc_log_msg(kOsError, "pathname is NULL!\n");
        return -1;
    }
    // Scanning at most DC_PATH_MAX+1 bytes keeps the length check bounded: an overlong path reads
    // as DC_PATH_MAX+1 and fails path_len_ok.
    if (!path_len_ok(strnlen(path, DC_PATH_MAX + 1))) {
        dc_log_msg(kOsError, "pathname check fail! err:%d\n", errno);
        return -1;
    }
    PathBuf resolved{};
    const char *used = path;
    // Without O_CREAT, a path that does not resolve returns -1 without a log line.
    if (realpath(path, resolved.data()) != nullptr)
        used = resolved.data();
    else if ((flags & O_CREAT) == 0)
        return -1;

    // dc_open2 reaches here with with_mode false, so open gets no mode argument.
    int fd = with_mode ? open(used, flags, mode) : open(used, flags);
    if (fd == -1) {
        dc_log_msg(kOsError, "open(%s, 0x%x, 0x%x) errno<%d>\n", used, static_cast<unsigned>(flags),
                   static_cast<unsigned>(with_mode ? mode : 0), errno);
        return -1;
    }
    return fd;
}

// The objects loaded when the symbol search first ran; never refreshed.
constexpr std::size_t kMaxSearchObjects = 40;
// Holds strdup copies of at most 40 object names, kept for the life of the process; filled stops a
// second walk.
struct SearchList {
    std::array<char *, kMaxSearchObjects> names{};
    std::size_t count = 0;
    bool filled = false;
};
SearchList g_search;

// Callback for dl_iterate_phdr: it logs every object, records only the first 40, and skips an
// object whose strdup fails. Returning 0 keeps the walk going over all objects.
int note_loaded_object(struct dl_phdr_info *info, std::size_t, void *)
{
    const char *name = info->dlpi_name != nullptr ? info->dlpi_name : "";
    dc_log_msg(kOsInfo, "Dynamic lib: name<%s> addr<0x%x>\n", name,
               static_cast<unsigned>(info->dlpi_addr));
    if (g_search.count < kMaxSearchObjects) {
        if (char *copy = strdup(name))
            g_search.names[g_search.count++] = copy;
    }
    return 0;
}

// The object was already loaded when it was listed, so dlopen only adds a reference and dlclose
// drops it. An empty name fails realpath and yields nullptr.
void *find_in_object(const char *object, const char *symbol)
{
    if (strnlen(object, DC_PATH_MAX + 1) > DC_PATH_MAX)
        return nullptr;
    PathBuf resolved{};
    if (realpath(object, resolved.data()) == nullptr)
        return nullptr;
    void *handle = dlopen(resolved.data(), RTLD_LAZY | RTLD_GLOBAL);
    if (handle == nullptr)
        return nullptr;
    void *addr = dlsym(handle, symbol);
    dlclose(handle);
    return addr;
}

}  // namespace

extern "C" {

// ---- Memory ----

void *dc_malloc(uint32_t size, uint32_t)
{
    // A zero size returns nullptr without a log line; the second argument is ignored.
    if (size == 0)
        return nullptr;
    void *p = std::malloc(size);
    if (p == nullptr)
        dc_log_msg(kOsError, "malloc(0x%x=%d)\n", size, static_cast<int>(size));
    return p;
}

void *dc_malloc_zero(uint32_t size, uint32_t)
{
    if (size == 0)
        return nullptr;
    void *p = std::calloc(1, size);
    if (p == nullptr)
        dc_log_msg(kOsError, "calloc(0x%x=%d)\n", size, static_cast<int>(size));
    return p;
}

void dc_free(void *ptr) { std::free(ptr); }

// Returns 1 when len is 0, and stops at the first byte that differs from value.
int dc_mem_area_is(const void *buf, uint32_t len, uint8_t value)
{
    const auto *bytes = static_cast<const unsigned char *>(buf);
    for (uint32_t i = 0; i < len; ++i)
        if (bytes[i] != value)
            return 0;
    return 1;
}

// ---- Files and devices ----

int dc_open2(const char *path, int flags)
{
    if (path == nullptr) {
        dc_log_msg(kOsError, "param is NULL\n");
        return -1;
    }
    return open_resolved(path, flags, 0, false);
}

// len is only the caller's stated length and is checked for range; open_resolved measures the
// string again.
int dc_open2_s(const char *path, uint32_t len, int flags)
{
    if (path == nullptr || !path_len_ok(len)) {
        dc_log_msg(kOsError, "pathname check fail! err:%d\n", errno);
        return -1;
    }
    return dc_open2(path, flags);
}

int dc_open3(const char *path, int flags, int mode)
{
    if (path == nullptr) {
        dc_log_msg(kOsError, "param is NULL\n");
        return -1;
    }
    return open_resolved(path, flags, mode, true);
}

FILE *dc_fopen_s(const char *path, uint32_t len, const char *mode)
{
    if (path == nullptr || mode == nullptr) {
        dc_log_msg(kOsError, "param is NULL\n");
        return nullptr;
    }
    if (!path_len_ok(len)) {
        dc_log_msg(kOsError, "invalid len: %d\n", static_cast<int>(len));
        return nullptr;
    }
    // realpath with a null buffer allocates the result, and MallocPtr frees it on every return.
    MallocPtr<char> resolved(realpath(path, nullptr));
    const char *tried = resolved ? resolved.get() : path;
    // Only a writing mode may create what does not exist yet.
    if (!resolved && mode[0] != 'a' && mode[0] != 'w')
        return nullptr;
    FILE *fp = std::fopen(tried, mode);
    if (fp == nullptr)
        dc_log_msg(kOsError, "fopen %s errno<%d>\n", tried, errno);
    return fp;
}

int dc_close(int fd)
{
    int rc = close(fd);
    if (rc == -1)
        dc_log_msg(kOsError, "close(%d) errno<%d>\n", fd, errno);
    return rc;
}

int dc_ioctl2(int fd, uint32_t cmd)
{
    int rc = ioctl(fd, cmd);
    if (rc == -1)
        dc_log_msg(kOsError, "ioctl(%d, %d) errno<%d>\n", fd, static_cast<int>(cmd), errno);
    return rc;
}

// Unlike dc_ioctl2, a failure here is not logged.
int dc_ioctl3(int fd, uint32_t cmd, void *arg) { return ioctl(fd, cmd, arg); }

dc_errcode dc_rm(const char *path)
{
    if (path == nullptr)
        return DC_OS_BAD_ARG;
    // Returns DC_OS_UNLINK on any unlink failure, including when the path is a directory.
    return unlink(path) == 0 ? DC_OK : DC_OS_UNLINK;
}

// Only the directory part is resolved and the last component is appended as given, so the file
// need not exist. For example, "logs/a.txt" with a working directory of /var gives
// "/var/logs/a.txt". Returns -1 for bad arguments, -2 for an overlong path, -3 when resolution
// fails, -4 for an overlong directory, or a negative sprintf_s result.
int dc_get_abs_path(const char *path, char *out, uint32_t out_size)
{
    if (path == nullptr || out == nullptr || out_size < DC_PATH_MAX)
        return -1;
    if (strnlen(path, DC_PATH_MAX + 1) > DC_PATH_MAX)
        return -2;

    // dirname and basename may write into their argument: one copy each.
    MallocPtr<char> dir_copy(strdup(path));
    MallocPtr<char> base_copy(strdup(path));
    if (!dir_copy || !base_copy) {
        dc_log_msg(kOsError, "file_path malloc fail! err:%d\n", errno);
        return -3;
    }
    const char *dir = dirname(dir_copy.get());
    if (realpath(dir, out) == nullptr) {
        dc_log_msg(kOsError, "file_path:%s check fail! err:%d\n", dir, errno);
        return -3;
    }
    const char *base = basename(base_copy.get());
    if (base == nullptr) {
        dc_log_msg(kOsError, "bname NULL error");
        return -3;
    }
    std::size_t dir_len = strnlen(out, DC_PATH_MAX);
    // A length of DC_PATH_MAX means out held no terminator within the bound.
    if (dir_len > DC_PATH_MAX - 1)
        return -4;

    // When the directory resolves to "/", no extra slash is added, so "/x" gives "/x" rather than
    // "//x".
    const char *sep = (dir_len > 0 && out[dir_len - 1] == '/') ? "" : "/";
    int rc = sprintf_s(out + dir_len, DC_PATH_MAX - dir_len, "%s%s", sep, base);
    if (rc < 0) {
        dc_log_msg(kOsError, "errno:<%d>\n", errno);
        return rc;
    }
    return 0;
}

// ---- Process and system ----

int dc_gettid(void) { return static_cast<int>(syscall(SYS_gettid)); }

int dc_get_stdout(void) { return fileno(stdout); }

int dc_get_stderr(void) { return fileno(stderr); }

// The stream object itself is pointed at fd, so every holder of stdout (and
// the children of command execution, which inherit dc_get_stdout) follows.
int dc_set_stdout(int fd)
{
    // Flushing first sends buffered output to the old descriptor. The old descriptor is returned
    // for restoring and is not closed.
    std::fflush(stdout);
    int old = stdout->_fileno;
    stdout->_fileno = fd;
    return old;
}

int dc_set_stderr(int fd)
{
    std::fflush(stderr);
    int old = stderr->_fileno;
    stderr->_fileno = fd;
    return old;
}

dc_errcode dc_mmap(uint64_t phys, uint32_t len, void **out)
{
    if (out == nullptr)
        return DC_OS_BAD_ARG;
    // A zero length returns 1 rather than DC_OK or DC_OS_BAD_ARG.
    if (len == 0)
        return 1;
    Fd mem(dc_open2("/dev/mem", O_RDWR | O_SYNC | O_NOFOLLOW));
    if (mem.get() < 0)
        return DC_OS_DEVMEM_OPEN;
    void *addr;
    // An address above 32 bits needs the 64-bit offset of mmap64. The offset must be page aligned,
    // or mmap fails and DC_OS_MMAP is returned.
    if (phys > UINT32_MAX)
        addr = mmap64(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, mem.get(),
                      static_cast<off64_t>(phys));
    else
        addr = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, mem.get(),
                    static_cast<off_t>(phys));
    // The mapping stays valid after mem closes the /dev/mem descriptor on return.
    if (addr == MAP_FAILED)
        return DC_OS_MMAP;
    *out = addr;
    return DC_OK;
}

dc_errcode dc_munmap(void *addr, uint32_t len)
{
    if (addr == nullptr)
        return DC_OS_BAD_ARG;
    // As in dc_mmap, a zero length returns 1.
    if (len == 0)
        return 1;
    return munmap(addr, len) == 0 ? DC_OK : DC_OS_MUNMAP;
}

dc_errcode dc_timer_init(uint32_t sec, uint32_t usec, void (*handler)(int))
{
    if (handler == nullptr) {
        dc_log_msg(kTimerError, "dc timer handle is NULL!\n");
        return kTimerNoHandler;
    }
    struct sigaction act {};
    act.sa_handler = handler;
    act.sa_flags = 0;
    int rc = sigemptyset(&act.sa_mask);
    if (rc != 0) {
        dc_log_msg(kTimerError, "sigemptyset err!rt=%d\n", rc);
        return kTimerSignal;
    }
    // The handler is installed before the timer is armed, so the first SIGALRM never meets the
    // default action.
    rc = sigaction(SIGALRM, &act, nullptr);
    if (rc != 0) {
        dc_log_msg(kTimerError, "sigaction err! rt=%d\n", rc);
        return kTimerSignal;
    }
    struct itimerval tv {};
    tv.it_value.tv_sec = sec;
    tv.it_value.tv_usec = usec;
    // The interval equals the first expiry, so the timer repeats at that period; sec and usec both
    // 0 disarm it instead.
    tv.it_interval = tv.it_value;
    rc = setitimer(ITIMER_REAL, &tv, nullptr);
    if (rc != 0) {
        dc_log_msg(kTimerError, "setitimer err!sec=%x,us=%x,rt=%d\n", sec, usec, rc);
        return kTimerArm;
    }
    return DC_OK;
}

char *dc_cmdline_get_var(const char *name, char *buf, uint32_t size)
{
    if (name == nullptr || name[0] == '\0' || buf == nullptr || size == 0)
        return nullptr;
    // Zeroing buf first provides the terminator for any value copied below.
    std::memset(buf, 0, size);

    MallocPtr<char> text(static_cast<char *>(std::calloc(1, DC_PATH_MAX + 1)));
    if (!text)
        return nullptr;
    Fd fd(dc_open2("/proc/cmdline", O_RDONLY | O_NOFOLLOW));
    if (fd.get() < 0)
        return nullptr;
    // The text buffer has one more zeroed byte than is read, so the text is always terminated. A
    // read error counts as an empty command line.
    if (read(fd.get(), text.get(), DC_PATH_MAX) < 0) {
        std::printf("[dc_cmdline_get_var] read err\n");
        text.get()[0] = '\0';
    }

    // Only the blank separates words, so the last word keeps the newline.
    const std::string_view want(name);
    std::string_view rest(text.get());
    while (!rest.empty()) {
        std::size_t end = rest.find(' ');
        std::string_view word = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // A word must be longer than name and have '=' right after it. "console=" matches with an
        // empty value, while "consoles=x" does not match "console". The first match wins.
        if (word.size() > want.size() && word.starts_with(want) && word[want.size()] == '=') {
            std::string_view value = word.substr(want.size() + 1);
            // The value needs size-1 bytes at most to leave room for the terminator. For example,
            // "ttyS0" (5 bytes) needs size 6 or more.
            if (value.size() >= size)
                return nullptr;
            std::memcpy(buf, value.data(), value.size());
            return buf;
        }
    }
    return nullptr;
}

int dc_regex_verify(const char *text, const char *pattern)
{
    if (text == nullptr || pattern == nullptr) {
        std::printf("%s: param is NULL\n", "dc_regex_verify");
        return -1;
    }
    regex_t re{};
    // REG_NOSUB asks only whether text matches. The result is 0 on a match, REG_NOMATCH when there
    // is none, or regcomp's error code.
    int rc = regcomp(&re, pattern, REG_NOSUB);
    bool compiled = rc == 0;
    if (compiled)
        rc = regexec(&re, text, 0, nullptr, 0);
    if (rc != 0) {
        constexpr std::size_t kMsgSize = 1024;
        // The message regerror formats is freed unused; only rc reaches the caller.
        if (MallocPtr<char> msg{static_cast<char *>(std::malloc(kMsgSize))})
            regerror(rc, &re, msg.get(), kMsgSize);
        else
            std::printf("msg malloc fail\r\n");
    }
    if (compiled)
        regfree(&re);
    return rc;
}

int dc_para_legality_check(const char *text)
{
    if (text == nullptr)
        return -1;
    // The field starts at the second character; an empty text has none.
    if (text[0] == '\0' || text[1] == ',' || text[1] == '\0')
        return 0;
    // Returns 1 only when the second character is '0' followed by another character other than
    // ','. For example, "x05" gives 1, while "x0", "x0,1" and "x5" give 0. text[2] is read only
    // after text[1] is known to be non-zero.
    return (text[1] == '0' && text[2] != '\0' && text[2] != ',') ? 1 : 0;
}

unsigned char *sha256(unsigned char *out, const void *data, uint32_t len)
{
    if (out == nullptr || data == nullptr) {
        std::printf("%s: param is NULL\n", "sha256");
        return nullptr;
    }
    // out must hold SHA256_DIGEST_LENGTH (32) bytes, and SHA256 returns out.
    return SHA256(static_cast<const unsigned char *>(data), len, out);
}

dc_errcode dc_symbol_lookup(const char *name, void **out1, void **out2)
{
    if (name == nullptr)
        return DC_OS_BAD_ARG;
    // The loaded objects are listed once, on the first call, so objects loaded later are never
    // searched.
    if (!g_search.filled) {
        dl_iterate_phdr(note_loaded_object, nullptr);
        g_search.filled = true;
    }
    // Objects are searched in load order and the first one defining the symbol wins; both outputs
    // receive the same address.
    for (std::size_t i = 0; i < g_search.count; ++i) {
        void *addr = find_in_object(g_search.names[i], name);
        if (addr == nullptr)
            continue;
        if (out1 != nullptr)
            *out1 = addr;
        if (out2 != nullptr)
            *out2 = addr;
        return DC_OK;
    }
    // A symbol found in no listed object also returns DC_OS_BAD_ARG.
    return DC_OS_BAD_ARG;
}

}  // extern "C"
