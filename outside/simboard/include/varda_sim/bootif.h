// Nodes of the boot-file interface: flash partitions as MTD block devices
// (/dev/mtdblock<n>) and read-only text nodes (/proc/meminfo and the like).
#pragma once

#include <varda_sim/board.h>
#include <varda_sim/text_node.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace varda::sim {

// A flash partition behind its block device: a fixed size, read, write,
// seek and shared mappings that see every write.  The bytes live in an
// anonymous shared file, so processes forked from the test share them.
class BootFlash : public Device {
public:
    explicit BootFlash(std::size_t size, uint8_t fill = 0xFF);
    ~BootFlash() override;

    // Reads stop at the end; a write that starts at or after the end fails
    // with ENOSPC, one that runs past it is cut there.
    ssize_t read(void *buf, std::size_t len, off_t off) override;
    ssize_t write(const void *buf, std::size_t len, off_t off) override;
    void *mmap(void *addr, std::size_t len, int prot, int flags, off_t off) override;
    off_t size() const override { return static_cast<off_t>(size_); }

    // Test side.
    struct Write {
        off_t offset;
        std::size_t length;  // asked for
        bool failed;
        bool operator==(const Write &) const = default;
    };
    std::vector<uint8_t> bytes(std::size_t off = 0, std::size_t len = SIZE_MAX) const;
    void set_bytes(std::size_t off, const std::vector<uint8_t> &data);
    // Writes seen by this process, in order.
    std::vector<Write> writes() const;
    void clear_writes();
    // The next n writes fail with EIO without writing.
    void fail_writes(unsigned n);
    // A new size with every byte `fill`: one model serves many partitions
    // (replaced models stay alive, each holding its backing file).
    void reset(std::size_t size, uint8_t fill = 0xFF);

    // Board files: `bootif-flash size=N [fill=0xNN]`.
    static std::unique_ptr<Device> from_params(const ModelParams &params);

private:
    mutable std::mutex mu_;
    int fd_ = -1;
    std::size_t size_;
    std::vector<Write> writes_;
    unsigned fail_writes_ = 0;
};

// A regular file of `size` bytes (sparse) at path: device nodes whose size
// callers take with stat, such as reserved-memory nodes.  False on failure.
bool make_sized_file(const std::string &path, off_t size);

}  // namespace varda::sim
