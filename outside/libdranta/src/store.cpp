/*
 * Keeps all library and test state as files under kDir, which Lock creates once kStateDir exists:
 * name=value sets read and written whole, appended text logs, and register files addressed by byte
 * offset. Callers take a Lock first, an exclusive flock on a lock file that serialises access
 * across processes. Each environment is a saved file plus an optional working file that overrides
 * it while present, and injected_failure counts down the entries the test side writes to the
 * faults file.
 */
#include "store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace dranta::store {

namespace {

// A failure count of -1 fails every call.
constexpr const char *kFaults = "faults";

// Splits each line at its first '=', so "a=b=c" sets a to "b=c"; a line with no '=' or an empty
// name fails the whole text.
bool parse_vars(const std::string &text, Vars &vars)
{
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            return false;
        vars[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return true;
}

}  // namespace

std::string path(const char *name) { return std::string(kDir) + "/" + name; }

Lock::Lock()
{
    struct stat st {};
    // Without the state directory the constructor returns without opening a lock file.
    if (::stat(kStateDir, &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    if (::mkdir(kDir, 0755) != 0 && errno != EEXIST)
        return;
    fd_ = ::open(path("lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0)
        return;
    // Only EINTR retries; any other error leaves the Lock without a descriptor.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
}

Lock::~Lock()
{
    if (fd_ >= 0)
        ::close(fd_);  // drops the flock
}

std::optional<std::string> read_text(const std::string &file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool exists(const std::string &file) { return ::access(file.c_str(), F_OK) == 0; }

// A file already gone counts as removed.
bool remove(const std::string &file) { return ::unlink(file.c_str()) == 0 || errno == ENOENT; }

bool write_text(const std::string &file, const std::string &text, bool append)
{
    if (append) {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << text;
        return static_cast<bool>(out.flush());
    }
    // Whole files are replaced at once, so a reader never sees half of one.
    const std::string tmp = file + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush())
            return false;
    }
    // rename swaps the finished file in at one step.
    return ::rename(tmp.c_str(), file.c_str()) == 0;
}

Vars read_vars(const std::string &file)
{
    Vars vars;
    // A file that does not parse reads as empty, like a missing one.
    if (const auto text = read_text(file); text && !parse_vars(*text, vars))
        vars.clear();
    return vars;
}

bool write_vars(const std::string &file, const Vars &vars)
{
    std::string text;
    for (const auto &[name, value] : vars)
        text += name + "=" + value + "\n";
    return write_text(file, text, false);
}

Vars working(const Env &env)
{
    const std::string file = path(env.working);
    // Only existence decides: an empty working file is an empty set, not the saved one.
    return read_vars(exists(file) ? file : path(env.saved));
}

bool injected_failure(const char *call, int *code)
{
    const std::string file = path(kFaults);
    if (!exists(file))
        return false;
    Vars faults = read_vars(file);
    const auto it = faults.find(call);
    if (it == faults.end())
        return false;
    // "<times> <code>"
    long times = 0;
    int result = -1;
    std::istringstream(it->second) >> times >> result;
    if (times == 0)
        return false;
    // Counts above 0 are used up: "2 -5" becomes "1 -5", then the entry goes and the third call
    // passes; -1 is never rewritten and fails every call.
    if (times > 0) {
        if (--times == 0)
            faults.erase(it);
        else
            it->second = std::to_string(times) + " " + std::to_string(result);
        write_vars(file, faults);
    }
    *code = result;
    return true;
}

std::optional<RegSpace> reg_space(unsigned dev_type)
{
    // The sizes bound the offsets reg_io accepts: 0x10000 bytes for the CPLD, 0x1000000 for the
    // FPGA, 2^32 for physical addresses.
    switch (dev_type) {
    case 0:
        return RegSpace{path("cpld"), 0x10000};
    case 1:
        return RegSpace{path("fpga"), 0x1000000};
    case 2:
        return RegSpace{kPhysMem, uint64_t{1} << 32};
    default:
        return std::nullopt;
    }
}

bool reg_io(const RegSpace &space, uint64_t off, void *buf, unsigned len, bool write)
{
    // Summed in 64 bits, so offset 0xFFFFFFFE with len 4 gives 0x100000002 and fails instead of
    // wrapping.
    if (off + len > space.size)
        return false;
    const int fd = ::open(space.file.c_str(), (write ? O_RDWR | O_CREAT : O_RDONLY) | O_CLOEXEC, 0600);
    if (fd < 0) {
        // A register file never written reads as zeros.
        if (!write && errno == ENOENT) {
            std::memset(buf, 0, len);
            return true;
        }
        return false;
    }
    const auto pos = static_cast<off_t>(off);
    ssize_t n = write ? ::pwrite(fd, buf, len, pos) : ::pread(fd, buf, len, pos);
    if (!write && n >= 0 && static_cast<unsigned>(n) < len) {
        // Past the end of a sparse file: zeros.
        std::memset(static_cast<char *>(buf) + n, 0, len - static_cast<unsigned>(n));
        n = len;
    }
    ::close(fd);
    // A short write fails the call.
    return n == static_cast<ssize_t>(len);
}

void log_register(bool write, unsigned width, unsigned dev_type, uint32_t reg, uint32_t value)
{
    char line[64];
    // Width logged in bits, register and value in hex, the format reg_log parses.
    std::snprintf(line, sizeof line, "%c%u %u 0x%x 0x%x\n", write ? 'w' : 'r', width * 8, dev_type,
                  static_cast<unsigned>(reg), static_cast<unsigned>(value));
    write_text(path("reglog"), line, true);
}

std::optional<uint32_t> answer_of_register(unsigned dev_type, uint32_t value)
{
    // Other devices store exactly what was written.
    if (dev_type != 1)
        return value;
    const std::string file = path("fpga_answer");
    Vars vars = read_vars(file);
    const std::string mode = vars["mode"];
    if (mode.empty())
        return value;
    if (mode == "never")
        return std::nullopt;
    // "answered" lives in the same file, so only the first write after set_fpga_answer gets an
    // answer.
    if (mode == "once") {
        if (!vars["answered"].empty())
            return std::nullopt;
        vars["answered"] = "1";
        write_vars(file, vars);
    }
    // Complement mode and any other unknown mode: writing 0x1234 stores ~0x1234 & 0xFF = 0xCB.
    return ~value & 0xFFu;
}

}  // namespace dranta::store
