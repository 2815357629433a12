// Seed writers: programs run at build time that write a target's starting
// inputs, so that generated seeds need not be kept in the tree.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace varda_fuzz {

class SeedWriter {
public:
    explicit SeedWriter(std::string dir) : dir_(std::move(dir)) {}

    // Writes one seed as <dir>/<name>; names must be unique within a target.
    void add(std::string_view name, std::span<const std::uint8_t> bytes);
    void add(std::string_view name, const std::vector<std::uint8_t> &bytes)
    {
        add(name, std::span<const std::uint8_t>(bytes));
    }

    bool failed() const { return failed_; }

private:
    std::string dir_;
    bool failed_ = false;
};

// Defined by each seed writer.
void write_seeds(SeedWriter &out);

}  // namespace varda_fuzz
