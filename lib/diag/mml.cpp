// The management-command layer: parsers in eight slots turn one line of
// text into output in a file, which the layer hands back in segments; the
// sub-command parser dispatches "name:args" texts to registered handlers.
#include "mml_out.h"

#include "../platform/shared_names.h"
#include "../platform/raii.h"

#include <varda/diag.h>
#include <varda/exec.h>
#include <varda/log.h>
#include <varda/os.h>
#include <varda/print.h>
#include <varda/sem.h>

#include <brakset.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

extern "C" {
// The parser slots. dc_mml_cmd tries them in index order, and the first parser returning 0 takes
// the command.
dc_mml_parser_fn g_mml_parser[DC_MML_PARSER_SLOTS] = {};
// paging is 1 while more segments of the output can still be read from fd.
dc_mml_process g_mml_process = {0, 0};
// Bytes per delivered segment. Only dc_mml_config_segment_length changes it, within DC_MML_SEG_MIN
// to DC_MML_SEG_MAX.
uint32_t g_cmd_result_len = DC_MML_SEG_MAX;
// A circular list head that points to itself when empty, so loops stop on returning to the head.
dc_mml_scmd_node g_mml_scmd_head = {&g_mml_scmd_head, &g_mml_scmd_head, {}, nullptr, nullptr};
// Where CPU-DFX dumps go, with stdout used when null. It is read and written only under
// CpudfxLock.
FILE *g_mml_outbuff_fd = nullptr;
}

namespace varda::mml {

namespace {

// The layer's output file as the last create_output of this thread made
// it, kept open so that the layer reads back what was written there.
thread_local Fd t_made_output;

}  // namespace

File create_output(const char *path, const char *exists_note)
{
    bool existed = false;
    // fd closes itself on every early return. Once fdopen succeeds, release hands the descriptor
    // to the FILE instead.
    Fd fd(varda::put_fresh_file(path, O_RDWR | O_CLOEXEC, 0600, &existed));
    if (existed)
        std::printf("%s", exists_note);
    if (!fd.ok())
        return nullptr;
    // Only the layer's own output file keeps a duplicate descriptor, so take_output reads back the
    // very file this call created.
    if (std::strcmp(path, DC_MML_OUT_FILE) == 0)
        t_made_output.reset(fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    FILE *f = fdopen(fd.get(), "w");
    if (f != nullptr)
        fd.release();
    return File(f);
}

int take_output(const varda::SharedDir &dir, const char *name)
{
    // Moving the saved descriptor into made means it closes on return, and each created output can
    // be taken only once.
    const Fd made(t_made_output.release());
    return varda::open_made_file(dir, name, made.get(), O_RDONLY | O_CLOEXEC);
}

// Run before the parsers so a descriptor left from an earlier command is never taken for this one.
void forget_output() { t_made_output.reset(); }

}  // namespace varda::mml

namespace {

using varda::mml::File;

constexpr dc_log_id kMmlLog = 0x1B30003;
constexpr uint32_t kBufOwner = 0x1B30001;
constexpr uint32_t kNodeOwner = 0x1B30014;
constexpr dc_errcode kKmsgBadArg = 0x2B00006;

constexpr std::string_view kPrompt = "\n\rPress 'q' to exit or other to continue\n\r";
constexpr std::string_view kQuit = "Quit by 'q'\n";
constexpr std::string_view kNotSupported = "param not support!!";
// The prompt is 42 bytes. The next check makes a full segment plus the prompt always fit in one
// buffer.
static_assert(kPrompt.size() == 42);
static_assert(DC_MML_BUF_SIZE - DC_MML_SEG_MAX > kPrompt.size());

// ---- The CPU-DFX stream and its lock ----

std::mutex g_cpudfx_creation;
dc_sem_id g_cpudfx_sem = nullptr;
bool g_cpudfx_sem_made = false;

dc_sem_id cpudfx_sem()
{
    std::lock_guard guard(g_cpudfx_creation);
    // A failed creation leaves g_cpudfx_sem_made false, so the next caller tries again. The mutex
    // keeps two threads from both creating one.
    if (!g_cpudfx_sem_made) {
        g_cpudfx_sem = dc_sem_create(DC_SEM_CROSS_PROCESS, 1, DC_PRINT_LOCK_SHARE_ID);
        g_cpudfx_sem_made = g_cpudfx_sem != nullptr;
    }
    return g_cpudfx_sem;
}

// Holds the cross-process print lock for its lifetime. Without a semaphore, or when dc_sem_down
// fails, it holds nothing and release returns 0.
class CpudfxLock {
public:
    CpudfxLock() : sem_(cpudfx_sem())
    {
        if (sem_ != nullptr && dc_sem_down(sem_) != DC_OK)
            sem_ = nullptr;
    }
    ~CpudfxLock() { release(); }
    CpudfxLock(const CpudfxLock &) = delete;
    CpudfxLock &operator=(const CpudfxLock &) = delete;
    int release()
    {
        const int rc = sem_ != nullptr ? static_cast<int>(dc_sem_up(sem_)) : 0;
        // Clearing sem_ keeps the destructor from releasing a second time after an explicit
        // release.
        sem_ = nullptr;
        return rc;
    }

private:
    dc_sem_id sem_;
};

// ---- Paging ----

// The output file goes once a result is delivered or refused: only an
// entry of our own, removed in its folder; another user's entry is left
// there, for the next output to move aside.
void remove_output()
{
    const varda::shared_names::Name &out = varda::shared_names::kMmlOut;
    varda::SharedDir dir;
    struct stat st {};
    // AT_SYMLINK_NOFOLLOW examines a link itself rather than its target. Directories are skipped,
    // and only a failed unlink is logged.
    if (dir.open(out.folder, out.rules) && fstatat(dir.fd(), out.name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISDIR(st.st_mode) && varda::trusted_owner(st.st_uid, out.rules) && unlinkat(dir.fd(), out.name, 0) != 0)
        dc_log_msg(kMmlLog, "remove <%s> errno=%d\n", DC_MML_OUT_FILE, errno);
}

void end_paging()
{
    if (g_mml_process.fd >= 0)
        close(g_mml_process.fd);
    g_mml_process.paging = 0;
    g_mml_process.fd = -1;
    remove_output();
}

// Hands the buffer over; its last byte becomes the terminator.
int deliver(varda::MallocPtr<char> buf, uint32_t count, char **out_buf, uint32_t *out_len)
{
    // The terminator takes the last counted byte. For example, kQuit's 12 bytes end in '\n', which
    // becomes '\0', and out_len stays 12.
    if (count >= DC_MML_BUF_SIZE)
        count = DC_MML_BUF_SIZE;
    if (count > 0)
        buf.get()[count - 1] = '\0';
    else
        buf.get()[0] = '\0';
    *out_buf = buf.release();
    *out_len = count;
    return 0;
}

// Reads up to len bytes; -1 on a read error.
ssize_t read_segment(int fd, char *buf, std::size_t len)
{
    std::size_t got = 0;
    // Loops past short reads and EINTR, so fewer than len bytes come back only at end of file.
    while (got < len) {
        const ssize_t n = read(fd, buf + got, len - got);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(got);
}

int next_segment(varda::MallocPtr<char> buf, char **out_buf, uint32_t *out_len)
{
    const uint32_t seg = g_cmd_result_len;
    const ssize_t n = read_segment(g_mml_process.fd, buf.get(), seg);
    // A full segment means more may remain, so the prompt is appended and paging continues. With a
    // segment of 1000 and a 2500-byte file, this gives 1000, then 1000, then a final 500 that ends
    // paging.
    if (n == static_cast<ssize_t>(seg)) {
        if (memcpy_s(buf.get() + seg, DC_MML_BUF_SIZE - seg, kPrompt.data(), kPrompt.size()) != EOK)
            return static_cast<int>(DC_MML_ERR_PARAM);
        g_mml_process.paging = 1;
        return deliver(std::move(buf), seg + static_cast<uint32_t>(kPrompt.size()), out_buf, out_len);
    }
    end_paging();
    // An exhausted file (an exact multiple of the segment) returns 1 and delivers nothing. buf is
    // freed when it goes out of scope.
    if (n <= 0)
        return 1;
    return deliver(std::move(buf), static_cast<uint32_t>(n), out_buf, out_len);
}

// ---- Sub-commands ----

const dc_mml_scmd_node *find_scmd(std::string_view name)
{
    // Lookup follows registration order, so with duplicate names the earliest registered one wins.
    for (const dc_mml_scmd_node *n = g_mml_scmd_head.next; n != &g_mml_scmd_head; n = n->next)
        if (name == n->name)
            return n;
    return nullptr;
}

}  // namespace

extern "C" {

int dc_mml_cmd(const char *cmd, char **out_buf, uint32_t *out_len)
{
    if (cmd == nullptr || out_buf == nullptr || out_len == nullptr)
        return static_cast<int>(DC_MML_ERR_PARAM);
    dc_log_msg(kMmlLog, "[DFX MML]<%s>\n", cmd);

    varda::MallocPtr<char> buf(static_cast<char *>(dc_malloc(DC_MML_BUF_SIZE, kBufOwner)));
    if (!buf)
        return static_cast<int>(DC_MML_ERR_NO_MEM);

    if (g_mml_process.paging == 1) {
        // While paging, any command other than one starting with 'q' just fetches the next
        // segment. 'q' stops paging and removes the file.
        if (cmd[0] != 'q')
            return next_segment(std::move(buf), out_buf, out_len);
        end_paging();
        std::memcpy(buf.get(), kQuit.data(), kQuit.size());
        return deliver(std::move(buf), static_cast<uint32_t>(kQuit.size()), out_buf, out_len);
    }

    bool accepted = false;
    varda::mml::forget_output();
    for (dc_mml_parser_fn parser : g_mml_parser) {
        if (parser != nullptr && parser(cmd, DC_MML_OUT_FILE) == 0) {
            accepted = true;
            break;
        }
    }
    if (!accepted) {
        remove_output();
        std::memcpy(buf.get(), kNotSupported.data(), kNotSupported.size());
        return deliver(std::move(buf), static_cast<uint32_t>(kNotSupported.size()), out_buf, out_len);
    }

    // Read back from the descriptor that wrote it where our own parsers made
    // it; a parser of the product's own writes it by its name, which is
    // then opened in its folder only while it is a file of ours.
    const varda::shared_names::Name &out = varda::shared_names::kMmlOut;
    varda::SharedDir dir;
    g_mml_process.fd = dir.open(out.folder, out.rules) ? varda::mml::take_output(dir, out.name) : -1;
    if (g_mml_process.fd < 0) {
        dc_log_msg(kMmlLog, "open <%s> errno=%d\n", DC_MML_OUT_FILE, errno);
        remove_output();
        // A count of zero delivers an empty string with out_len 0.
        return deliver(std::move(buf), 0, out_buf, out_len);
    }
    return next_segment(std::move(buf), out_buf, out_len);
}

int dc_mml_register_parser(uint32_t index, dc_mml_parser_fn parser)
{
    if (index >= DC_MML_PARSER_SLOTS)
        return static_cast<int>(DC_MML_ERR_PARAM);
    // A null parser empties the slot.
    g_mml_parser[index] = parser;
    return 0;
}

int dc_mml_config_segment_length(uint32_t len)
{
    if (len < DC_MML_SEG_MIN || len > DC_MML_SEG_MAX)
        return static_cast<int>(DC_MML_ERR_PARAM);
    g_cmd_result_len = len;
    return 0;
}

int dc_mml_scmd_register(const char *name, dc_mml_scmd_handler handler, const char *help)
{
    // The length check guarantees that the name and its terminator fit in node->name for the
    // memcpy below.
    if (name == nullptr || strnlen(name, DC_MML_NAME_SIZE) >= DC_MML_NAME_SIZE)
        return static_cast<int>(DC_MML_ERR_PARAM);
    auto *node = static_cast<dc_mml_scmd_node *>(dc_malloc_zero(sizeof(dc_mml_scmd_node), kNodeOwner));
    if (node == nullptr)
        return static_cast<int>(DC_MML_ERR_NO_MEM);
    std::memcpy(node->name, name, std::strlen(name) + 1);
    node->handler = handler;
    node->help = help;
    // At the tail, so lookups and listings follow registration order.
    node->next = &g_mml_scmd_head;
    node->prev = g_mml_scmd_head.prev;
    g_mml_scmd_head.prev->next = node;
    g_mml_scmd_head.prev = node;
    return 0;
}

int dc_mml_scmd_parser(const char *cmd, const char *out_path)
{
    if (cmd == nullptr || out_path == nullptr || strnlen(out_path, DC_PATH_MAX + 1) > DC_PATH_MAX)
        return static_cast<int>(DC_MML_ERR_PARAM);
    File out = varda::mml::create_output(out_path, "[save_ver_to_file] file existed\n");
    if (!out)
        return static_cast<int>(DC_MML_ERR_OPEN);
    // Sub-command output and CPU-DFX dumps are redirected into the file. The kernel-message region
    // is cleared so the later dump holds only this command's messages.
    dc_mml_scmd_printf_set(out.get());
    dc_mml_cpudfx_dump_set(out.get());
    dc_dfx_kmsg_clear();

    // Handlers get the text from the colon on and skip the colon themselves.
    const char *colon = std::strchr(cmd, ':');
    // For "mem:0x10,4", name is "mem" and args is ":0x10,4". Without a colon, args points at the
    // terminator, which is an empty string.
    const std::string_view name = colon ? std::string_view(cmd, static_cast<std::size_t>(colon - cmd)) : cmd;
    const char *args = colon ? colon : cmd + std::strlen(cmd);

    int rc;
    const dc_mml_scmd_node *node = find_scmd(name);
    if (node == nullptr) {
        rc = static_cast<int>(DC_MML_ERR_PARAM);
    } else if (node->handler == nullptr) {
        rc = static_cast<int>(DC_MML_ERR_NO_HANDLER);
    } else {
        const int handled = node->handler(args);
        // The handler's own result is written into the output. The parser still returns 0, so
        // dc_mml_cmd accepts the command and reads the text back.
        dc_mml_scmd_printf("rc=0x%X=%d\n", static_cast<unsigned>(handled), handled);
        rc = 0;
    }

    dc_dfx_kmsg_dump(out.get());
    // Flushed before the redirections are reset and out closes, so the read-back sees every byte.
    std::fflush(out.get());
    dc_mml_scmd_printf_set(nullptr);
    dc_mml_cpudfx_dump_set(nullptr);
    return rc;
}

int dc_mml_scmd_show_help(const char *args)
{
    // With no arguments, every name is listed. ":me" lists the names starting with "me", and help
    // is printed only for an exact match.
    if (args == nullptr || args[0] == '\0') {
        for (const dc_mml_scmd_node *n = g_mml_scmd_head.next; n != &g_mml_scmd_head; n = n->next)
            dc_mml_scmd_printf("%s\n", n->name);
        return 0;
    }
    if (args[0] != ':' || args[1] == '\0')
        return static_cast<int>(DC_MML_ERR_PARAM);
    if (dc_regex_verify(args, "^:[a-zA-Z0-9_-]\\+$") != 0)
        return static_cast<int>(DC_MML_ERR_PATTERN);
    const std::string_view want(args + 1);
    for (const dc_mml_scmd_node *n = g_mml_scmd_head.next; n != &g_mml_scmd_head; n = n->next) {
        const std::string_view name(n->name);
        if (!name.starts_with(want))
            continue;
        dc_mml_scmd_printf("%s\n", n->name);
        if (name == want && n->help != nullptr)
            dc_mml_scmd_printf("%s\n", n->help);
    }
    return 0;
}

int dc_mml_cpudfx_dump_set(FILE *out)
{
    CpudfxLock lock;
    // Switching under the lock keeps the target from changing while another process's dump is
    // writing.
    g_mml_outbuff_fd = out;
    return lock.release();
}

int dc_mml_cpudfx_buf_dump(const void *buf, uint32_t len)
{
    if (buf == nullptr || len == 0)
        return static_cast<int>(kKmsgBadArg);
    CpudfxLock lock;
    FILE *out = g_mml_outbuff_fd != nullptr ? g_mml_outbuff_fd : stdout;
    // The write and flush both happen while the lock is held, so dumps from different processes do
    // not interleave.
    std::fwrite(buf, 1, len, out);
    std::fflush(out);
    return 0;
}

int dc_dfx_kmsg_clear(void)
{
    // The region is cleared by writing "c" to it. The result is the open failure or dc_close's
    // result.
    const int fd = dc_open2(DC_MML_KMSG_REGION, O_WRONLY | O_TRUNC | O_NOFOLLOW);
    if (fd < 0)
        return fd;
    if (write(fd, "c", 1) != 1)
        std::printf("[dc_dfx_kmsg_clear] write err\n");
    return dc_close(fd);
}

int dc_dfx_kmsg_dump(FILE *out)
{
    varda::Fd region(open(DC_MML_KMSG_REGION, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // A region that cannot be opened dumps nothing and returns 0.
    if (!region.ok())
        return 0;
    FILE *to = out != nullptr ? out : stdout;
    int count = 0;
    std::array<char, 1024> chunk;
    bool failed = false;
    // Copies byte by byte, counting bytes written, and stops at the first fputc failure.
    for (ssize_t n; !failed && (n = read(region.get(), chunk.data(), chunk.size())) > 0;) {
        for (ssize_t i = 0; i < n; ++i, ++count) {
            if (std::fputc(chunk[static_cast<std::size_t>(i)], to) == EOF) {
                std::printf("fputc err!\n");
                failed = true;
                break;
            }
        }
    }
    std::fflush(to);
    region.reset();
    // The region is cleared after every dump, including a partial one, so the next command starts
    // empty.
    dc_dfx_kmsg_clear();
    return count;
}

}  // extern "C"
