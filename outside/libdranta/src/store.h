// Where the board library keeps its state: small files under
// /run/varda/dranta, so that every process of one sandbox shares one board.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace dranta::store {

inline constexpr const char *kStateDir = "/run/varda";
inline constexpr const char *kDir = "/run/varda/dranta";
inline constexpr const char *kPhysMem = "/run/varda/physmem";
inline constexpr const char *kCmdline = "/proc/cmdline";

// name=value lines.
using Vars = std::map<std::string, std::string>;

// The board library's lock, across processes (flock on a lock file), and
// within this process.  ok() is false when the state directory is missing:
// outside the sandbox there is no board.
class Lock {
public:
    Lock();
    ~Lock();
    Lock(const Lock &) = delete;
    Lock &operator=(const Lock &) = delete;
    bool ok() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

std::string path(const char *name);

// Read under a held Lock.  A missing file reads as empty.
Vars read_vars(const std::string &file);
bool write_vars(const std::string &file, const Vars &vars);
bool exists(const std::string &file);
bool remove(const std::string &file);
bool write_text(const std::string &file, const std::string &text, bool append);
std::optional<std::string> read_text(const std::string &file);

// An environment: the working set and the saved set.  The working set starts
// as a copy of the saved one after each start.
struct Env {
    const char *working;
    const char *saved;
};
inline constexpr Env kBootEnv{"env", "env.saved"};
inline constexpr Env kMemEnv{"memenv", "memenv.saved"};

Vars working(const Env &env);

// True (and the result to give in *code) when the test side asked this call
// to fail; consumes one of a limited number of failures.
bool injected_failure(const char *call, int *code);

// Register files of the logic devices, byte-addressed; physical addresses go
// to the simulated physical memory.
struct RegSpace {
    std::string file;
    uint64_t size;
};
std::optional<RegSpace> reg_space(unsigned dev_type);
bool reg_io(const RegSpace &space, uint64_t off, void *buf, unsigned len, bool write);

// Every register access that succeeded, a line each, under a held Lock.
void log_register(bool write, unsigned width, unsigned dev_type, uint32_t reg, uint32_t value);
// What a register holds after `value` was written to it: the value itself,
// except while the FPGA answers as a test register (see dranta_sim.h);
// nothing when the write leaves the register as it was.  Under a held Lock.
std::optional<uint32_t> answer_of_register(unsigned dev_type, uint32_t value);

}  // namespace dranta::store
