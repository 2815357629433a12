// The simulated board: device nodes served from C++ models.
//
// Production code makes real system calls.  The interposer (linked into test
// binaries, or loaded with LD_PRELOAD into whole programs) catches the calls
// on the paths that a board describes and hands them to the model registered
// for that path; every other call goes to libc unchanged.  Each model has a
// bus side (what the library sees: open, read, write, ioctl, mmap) and a test
// side (values and faults injected by the test).
//
// Nodes are served only inside the sandbox (env VARDA_SANDBOX): the board
// creates placeholder files for its nodes and never writes into a real /dev
// or /sys.
#pragma once

#include <sys/sysmacros.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace varda::sim {

// Paths the sandbox sets up; see outside/sandbox.
inline constexpr const char *kStateDir = "/run/varda";
inline constexpr const char *kPhysMemFile = "/run/varda/physmem";
inline constexpr const char *kCommandLog = "/run/varda/commands.log";

// Faults a test can put on any device node.  The interposer applies them
// before the model sees the call.
struct Faults {
    int open_errno = 0;                         // every open fails with it
    int ioctl_errno = 0;                        // every ioctl fails with it
    std::map<unsigned long, int> ioctl_errno_for;  // one request fails (0: succeeds
                                                   // even when ioctl_errno is set)
    std::size_t short_read = 0;                 // 0: off; else reads return at most this
    std::size_t short_write = 0;
};

// One device node.  Results follow the kernel convention: >= 0 success,
// -errno failure; the interposer turns them into -1 and errno.  Calls may
// come from several threads at once: a model guards its own state.
class Device {
public:
    Device() = default;
    Device(const Device &) = delete;
    Device &operator=(const Device &) = delete;
    virtual ~Device() = default;

    // Bus side.  `off` is the file position the call works at.
    virtual int open(int flags);
    // When the last descriptor of one open is closed.
    virtual void close();
    virtual ssize_t read(void *buf, std::size_t len, off_t off);
    virtual ssize_t write(const void *buf, std::size_t len, off_t off);
    // `arg` is the third argument as the caller passed it (a pointer or an
    // integer).
    virtual int ioctl(unsigned long request, void *arg);
    // MAP_FAILED with errno set on failure.
    virtual void *mmap(void *addr, std::size_t len, int prot, int flags, off_t off);
    virtual off_t size() const { return 0; }
    // poll and ppoll: the ready events among `events`, or -errno; waits up
    // to timeout_ms (-1: no limit).  By default a node is always ready, as
    // a plain file is.
    virtual int poll(short events, int timeout_ms);
    // Device number that stat reports for the node.
    virtual dev_t rdev() const { return makedev(0, 0); }

    // Test side.
    Faults faults;
    // Every ioctl request number seen, in order (failed ones too).
    std::vector<unsigned long> ioctl_log;
    // Successful opens.
    unsigned open_count = 0;

    const std::string &path() const { return path_; }

    // Entry points of the interposer: apply the faults, keep the test-side
    // records, then call the model.
    int bus_open(int flags);
    ssize_t bus_read(void *buf, std::size_t len, off_t off);
    ssize_t bus_write(const void *buf, std::size_t len, off_t off);
    int bus_ioctl(unsigned long request, void *arg);

private:
    friend class Board;
    std::string path_;
    std::mutex records_mu_;
};

// The board's physical address space: one sparse file that /dev/mem maps
// and the UIO maps come from.  It outlives processes, as reserved memory
// outlives a warm restart.
class PhysMem {
public:
    // Map [phys, phys + len) shared; MAP_FAILED with errno on failure.
    void *map(uint64_t phys, std::size_t len, int prot, int flags, void *addr = nullptr);
    bool read(uint64_t phys, void *buf, std::size_t len);
    bool write(uint64_t phys, const void *buf, std::size_t len);
    void clear(uint64_t phys, std::size_t len);
    // The open file, or -1 with errno.
    int fd();

private:
    int fd_ = -1;
    std::mutex mu_;
};

// One map of a UIO device.
struct UioMap {
    std::string name;
    uint64_t addr = 0;    // physical address, page-aligned
    uint32_t offset = 0;  // where the memory starts inside the first page
    uint32_t size = 0;
};

// A board: the set of served device nodes.  One per process.
class Board {
public:
    static Board &instance();

    // Serve `path` (absolute and canonical) with `dev`; creates the
    // placeholder node so that realpath and directory listings see it.
    // Replaces an earlier model.  The returned reference stays valid for the
    // life of the process, even when the node is refused or removed.
    template <class D>
    D &add(const std::string &path, std::unique_ptr<D> dev)
    {
        D &ref = *dev;
        install(path, std::move(dev));
        return ref;
    }
    template <class D, class... A>
    D &emplace(const std::string &path, A &&...args)
    {
        return add(path, std::make_unique<D>(std::forward<A>(args)...));
    }
    void remove(const std::string &path);     // the node disappears
    // The node disappears and its model is freed once no open file holds
    // it: for a caller that keeps no reference to the model, and removes
    // nodes over and over (a long fuzzing run), so that memory stays flat.
    void release(const std::string &path);
    Device *find(const std::string &path);
    void clear();                             // remove every node and UIO device

    // UIO: /sys/class/uio/uio<N>/... (or /sys/class/uio/<name>/... when
    // `by_name`), and the node /dev/uio<N> (or /dev/<name>), whose map i is
    // mmap'ed at offset i * page size.  Returns N (or -1 for by_name, and on
    // failure).
    int add_uio(const std::string &name, const std::vector<UioMap> &maps,
                const std::string &version = "1.0", bool by_name = false);

    PhysMem &physmem() { return physmem_; }

    // Whole-program runs: read a board file (see outside/simboard/README.md).
    // Returns false and logs to stderr on a malformed file; then nothing of
    // the file is installed.
    bool load_file(const std::string &path);

    // For the interposer.
    Device *device_for_fd(int fd);
    std::shared_ptr<Device> node(const std::string &canonical_path);

private:
    Board() = default;
    bool install(const std::string &path, std::unique_ptr<Device> dev);
    // `path` is a copy: it may be a key.  A retired model stays allocated.
    void unserve(std::string path, bool unlink_placeholder, bool retire);
    std::shared_ptr<Device> node_locked(const std::string &canonical_path);

    std::mutex mu_;
    std::map<std::string, std::shared_ptr<Device>, std::less<>> nodes_;
    std::set<std::string> created_;           // placeholders this board made
    std::vector<std::string> uio_dirs_;       // sysfs entries this board made
    std::vector<std::shared_ptr<Device>> retired_;  // keeps handed-out references valid
    PhysMem physmem_;
    int next_uio_ = 0;
};

// Models named in board files are made by factories registered under a type
// name.  A factory gets the key=value words of the board file line; it
// returns null (after a line on stderr saying why) when they are wrong.
using ModelParams = std::map<std::string, std::string>;
using ModelFactory = std::function<std::unique_ptr<Device>(const ModelParams &)>;
// False when the type is already registered.
bool register_model(const std::string &type, ModelFactory factory);

// Registers `Class::from_params` under `name`, at load time.  Models named in
// board files must live in libvardasim itself, so that they are registered
// before the board file is read.
#define VARDA_SIM_MODEL(name, Class)                                        \
    [[maybe_unused]] static const bool varda_sim_model_##Class =            \
        ::varda::sim::register_model(name, &Class::from_params)

// Helpers for factories: a number (base 0, whole word) or the default;
// false with a line on stderr when the value is not a number.
bool model_param(const ModelParams &params, const std::string &key, uint64_t &out);

}  // namespace varda::sim
