// Console print redirection: show output goes to the stream the command
// layer set, or to standard output; commands run for a redirected show
// write into a capture file that is then copied into that stream.  One
// cross-process lock orders all of it, so the fixed capture file is safe.
#include "exec_run.h"
#include "shared_names.h"
#include "print_bytes.h"
#include "raii.h"

#include <varda/exec.h>
#include <varda/log.h>
#include <varda/os.h>
#include <varda/print.h>
#include <varda/sem.h>

#include <brakset.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

extern "C" {
FILE *g_mml_print_fd = nullptr;
}

namespace {

constexpr dc_log_id kOsError = 0x100001;
constexpr dc_log_id kRunnerLog = 0x1B30001;
constexpr dc_errcode kRunnerBadArg = 0x1B30001;
constexpr dc_errcode kRunnerNoMem = 0x1B30005;
constexpr dc_errcode kRunnerVfork = 0x1B30064;
constexpr dc_errcode kRunnerWait = 0x1B30065;
constexpr uint32_t kRunnerOwner = 0x1B30153;
constexpr dc_errcode kCapBadArg = 0x2B00001;
constexpr dc_errcode kHookFailed = DC_OS_STRCOPY;
constexpr dc_errcode kCreateFailed = 0x1B10007;
constexpr dc_errcode kDeleteFailed = 0x1B10006;

// The capture file lies in /tmp: it is made under a fresh name and put in
// place with one rename, and read back through the descriptor that made
// it, so that neither a planted link nor a file of another user ever
// receives a command's output.
constexpr int kCaptureWriteFlags = O_RDWR | O_TRUNC | O_CLOEXEC;
constexpr mode_t kCaptureMode = 0600;
// What the capture runner's child gives when it cannot open the file.
constexpr int kCaptureOpenFailed = DC_EXEC_NOT_FOUND;

// ---- The print lock ----

// Created on first use; a failed creation is tried again by the next call,
// and meanwhile printing goes on without the lock.
std::mutex g_lock_creation;
std::atomic<dc_sem_id> g_print_lock{nullptr};

dc_sem_id print_lock()
{
    dc_sem_id sem = g_print_lock.load(std::memory_order_acquire);
    if (sem != nullptr)
        return sem;
    std::lock_guard guard(g_lock_creation);
    sem = g_print_lock.load(std::memory_order_relaxed);
    if (sem == nullptr) {
        sem = dc_sem_create(DC_SEM_CROSS_PROCESS, 1, DC_PRINT_LOCK_SHARE_ID);
        g_print_lock.store(sem, std::memory_order_release);
    }
    return sem;
}

class PrintLock {
public:
    PrintLock() : sem_(print_lock())
    {
        if (sem_ != nullptr && dc_sem_down(sem_) != DC_OK)
            sem_ = nullptr;
    }
    ~PrintLock() { release(); }
    PrintLock(const PrintLock &) = delete;
    PrintLock &operator=(const PrintLock &) = delete;

    int release()
    {
        int rc = sem_ != nullptr ? static_cast<int>(dc_sem_up(sem_)) : 0;
        sem_ = nullptr;
        return rc;
    }

private:
    dc_sem_id sem_;
};

// ---- Files ----

struct FileCloser {
    void operator()(FILE *f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

using varda::FreeDeleter;

using varda::Fd;

// The capture file dc_dfx_os_cmd_creat_tmpfile made last in this process,
// kept open: what is written there is read back through it.
std::mutex g_made_capture_guard;
Fd g_made_capture;

void keep_made_capture(int fd)
{
    std::lock_guard guard(g_made_capture_guard);
    g_made_capture.reset(fd);
}

// A descriptor of the capture file from its start (emptied with O_TRUNC),
// read back through the one that made it where it can (see
// open_made_file); -1 otherwise.  The system hook and a product's popen
// hook write it by its name, which nobody else can take from our file in
// the sticky /tmp.
int capture_fd(int flags)
{
    const varda::shared_names::Name &capture = varda::shared_names::kSysCmdOut;
    varda::SharedDir dir;
    if (!dir.open(capture.folder, capture.rules))
        return -1;
    std::lock_guard guard(g_made_capture_guard);
    return varda::open_made_file(dir, capture.name, g_made_capture.get(), flags);
}

// A stream over the capture file, or null.
File open_capture(int flags, const char *mode)
{
    int fd = capture_fd(flags);
    if (fd < 0)
        return nullptr;
    FILE *f = fdopen(fd, mode);
    if (f == nullptr)
        close(fd);
    return File(f);
}

// Runs a command with its standard output and error in the capture file.
int run_captured(const char *cmd)
{
    if (cmd == nullptr || cmd[0] == '\0')
        return static_cast<int>(kRunnerBadArg);
    std::size_t len = std::strlen(cmd);
    if (len >= UINT32_MAX)
        return static_cast<int>(kRunnerNoMem);
    std::unique_ptr<char, FreeDeleter> line(
        static_cast<char *>(dc_malloc(static_cast<uint32_t>(len + 1), kRunnerOwner)));
    if (!line)
        return static_cast<int>(kRunnerNoMem);
    if (strcpy_s(line.get(), len + 1, cmd) != EOK) {
        dc_log_msg(kOsError, "strcpy_s failed!\n");
        return static_cast<int>(DC_OS_STRCOPY);
    }
    Fd capture(capture_fd(kCaptureWriteFlags));
    if (capture.get() < 0)
        return kCaptureOpenFailed;
    return varda::exec_line({cmd, line.get(), true, capture.get(),
                             "cmd %-64s have special char, cmd is invalid\n", kRunnerLog,
                             kRunnerVfork, kRunnerLog, kRunnerWait});
}

// The popen hook's output, collected into the capture file.
int run_popen_hooks(const char *cmd, uint32_t mask_low, uint32_t mask_high)
{
    FILE *stream = g_qovi_popen_hook(cmd, "r", mask_low, mask_high);
    if (stream == nullptr) {
        dc_log_msg(kOsError, "g_qovi_popen_hook failed!\n");
        return static_cast<int>(kHookFailed);
    }
    if (File capture = open_capture(kCaptureWriteFlags, "w+")) {
        for (int c; (c = std::fgetc(stream)) != EOF;)
            std::fputc(c, capture.get());
    } else {
        dc_log_msg(kOsError, "fopen failed!\n");
    }
    int rc = g_qovi_pclose_hook(stream);
    if (rc != 0) {
        dc_log_msg(kOsError, "qovi_excute failed! result_qovi_pclose(%d)\n", rc);
        return static_cast<int>(kHookFailed);
    }
    return 0;
}

// Output of a redirected command: into the stream, then the file goes.
void hand_over_capture(FILE *stream)
{
    dc_dfx_os_cmd_dump(stream);
    dc_dfx_os_cmd_del_tmpfile();
}

}  // namespace

std::size_t varda::print_bytes(const void *data, std::size_t len)
{
    PrintLock lock;
    FILE *out = g_mml_print_fd != nullptr ? g_mml_print_fd : stdout;
    const std::size_t n = std::fwrite(data, 1, len, out);
    std::fflush(out);
    return n;
}

extern "C" {

int dc_mml_scmd_printf_set(FILE *stream)
{
    PrintLock lock;
    g_mml_print_fd = stream;
    return lock.release();
}

int dc_mml_scmd_printf(const char *fmt, ...)
{
    char text[DC_MML_PRINT_MAX + 1] = {};
    if (fmt == nullptr)
        return std::printf("the input parameter fmt is null!\n");
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    std::size_t len = n < 0 ? 0 : std::min(static_cast<std::size_t>(n), std::size_t{DC_MML_PRINT_MAX});

    // Flushed under the lock, so that text of another process never lands
    // inside this one's.
    PrintLock lock;
    if (FILE *out = g_mml_print_fd) {
        std::fwrite(text, 1, len, out);
        std::fflush(out);
    } else {
        std::printf("%s", text);
        std::fflush(stdout);
    }
    return lock.release();
}

int dc_mml_system(const char *cmd)
{
    PrintLock lock;
    FILE *out = g_mml_print_fd;
    if (out == nullptr)
        return dc_system(cmd);
    if (dc_dfx_os_cmd_creat_tmpfile() != 0)
        return kCaptureOpenFailed;
    int rc = run_captured(cmd);
    hand_over_capture(out);
    return rc;
}

int dc_mml_system_cap(const char *cmd, uint64_t mask)
{
    if (cmd == nullptr || cmd[0] == '\0')
        return static_cast<int>(kCapBadArg);
    auto low = static_cast<uint32_t>(mask);
    auto high = static_cast<uint32_t>(mask >> 32);

    PrintLock lock;
    FILE *out = g_mml_print_fd;
    if (out == nullptr)
        return dc_system_cap(cmd, mask);

    // Without a capture file of our own the command does not run: its
    // output would go where another user can read it.
    if (dc_dfx_os_cmd_creat_tmpfile() != 0)
        return kCaptureOpenFailed;
    int rc;
    if (g_qovi_popen_hook != nullptr && g_qovi_pclose_hook != nullptr) {
        rc = run_popen_hooks(cmd, low, high);
    } else if (dc_system_hook_fn hook = g_system_hook) {
        // The hook writes into the capture file itself, if at all.
        rc = hook(cmd, 1, low, high);
        if (rc == -1) {
            dc_log_msg(kOsError, "zembra_system failed! status_zembra_system(%d)\n", rc);
            rc = static_cast<int>(kHookFailed);
        } else {
            rc = 0;
        }
    } else {
        rc = run_captured(cmd);
    }
    hand_over_capture(out);
    return rc;
}

// These helpers run under the print lock, so they print with printf.
int dc_dfx_os_cmd_creat_tmpfile(void)
{
    // A stale file of our own is removed as before; anything of another
    // user's there is moved aside by the rename that puts ours in place.
    struct stat st {};
    bool ok = lstat(DC_CMD_CAPTURE_FILE, &st) != 0 || !varda::trusted_entry(st, S_IFREG) ||
              dc_dfx_os_cmd_del_tmpfile() == 0;
    if (ok) {
        const varda::shared_names::Name &capture = varda::shared_names::kSysCmdOut;
        varda::SharedDir dir;
        const int fd = dir.open(capture.folder, capture.rules)
                           ? varda::put_fresh_file(dir, capture.name, O_RDWR | O_CLOEXEC, kCaptureMode, capture.rules)
                           : -1;
        ok = fd >= 0;
        keep_made_capture(fd);
    }
    if (!ok) {
        std::printf("[dc_dfx_os_cmd_creat_file] create err\n");
        return static_cast<int>(kCreateFailed);
    }
    return 0;
}

int dc_dfx_os_cmd_del_tmpfile(void)
{
    char cmd[64];
    if (snprintf_s(cmd, sizeof cmd, sizeof cmd - 1, "rm -rf %s", DC_CMD_CAPTURE_FILE) < 0) {
        std::printf("[dc_dfx_os_cmd_delete_file] snprintf_s fails.\n");
        return static_cast<int>(kDeleteFailed);
    }
    keep_made_capture(-1);
    int rc = dc_system_cap(cmd, DC_EXEC_CAP_HOUSEKEEPING);
    if (rc != 0) {
        std::printf("[dc_dfx_os_cmd_delete_file] dc_system_cap ret = %d.\n", rc);
        return static_cast<int>(kDeleteFailed);
    }
    return 0;
}

int dc_dfx_os_cmd_dump(FILE *stream)
{
    File in = open_capture(O_RDONLY | O_NOFOLLOW | O_CLOEXEC, "r");
    if (!in)
        return 0;
    FILE *out = stream != nullptr ? stream : stdout;
    int count = 0;
    for (int c; (c = std::fgetc(in.get())) != EOF; ++count) {
        if (std::fputc(c, out) == EOF) {
            std::printf("fputc err!\n");
            break;
        }
    }
    std::fflush(out);
    return count;
}

// Leaves the capture file empty: never through a symbolic link there, which
// could lead to any file.
int dc_dfx_os_cmd_clear(void)
{
    int fd = capture_fd(O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return -1;
    return dc_close(fd);
}

}  // extern "C"
