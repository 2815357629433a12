// NAND test engine tests: an engine device over a simulated NAND partition
// with the run's buffers, and the engine's lines caught through its hooks.
#pragma once

#include <varda/nandt.h>

#include <gtest/gtest.h>
#include <varda_sim/mtd.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace varda::test {

using Bytes = std::vector<uint8_t>;

// Every line the engine hands to its three hooks, in order.
inline std::string &nandt_lines()
{
    static std::string lines;
    return lines;
}

inline int nandt_catch(const char *fmt, ...)
{
    char text[8192];
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    nandt_lines() += text;
    return n;
}

inline void nandt_catch_lines()
{
    nandt_lines().clear();
    nandt_log_func_register(nandt_catch, nandt_catch, nandt_catch);
}

inline std::size_t count_of(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

inline void init_lists(nandt_dev &dev)
{
    for (nandt_list_head *h : {&dev.free_list, &dev.data_list, &dev.backup_list, &dev.step_list, &dev.bad_list,
                               &dev.unknown_list})
        h->next = h->prev = h;
}

// The PEB numbers of a list, in list order.
inline std::vector<int32_t> pnums(const nandt_list_head &list)
{
    std::vector<int32_t> out;
    for (const nandt_list_head *l = list.next; l != &list; l = l->next)
        out.push_back(reinterpret_cast<const nandt_peb *>(l)->pnum);
    return out;
}

// A NAND partition of `blocks` PEBs and an engine device opened on it,
// with the record laid as `cfg` says.
struct NandtBench {
    static constexpr uint32_t kPage = 2048;
    static constexpr uint32_t kOob = 64;

    sim::MtdDevice *mtd = nullptr;
    std::unique_ptr<nandt_dev> dev = std::make_unique<nandt_dev>();
    Bytes read_buf, pattern_buf, oob_buf;

    static sim::MtdConfig partition(uint32_t pages_per_block, uint32_t blocks, const char *name = "nandtest",
                                    int index = 2)
    {
        sim::MtdConfig c;
        c.name = name;
        c.type = sim::kMtdNandFlash;
        c.write_size = kPage;
        c.oob_size = kOob;
        c.erase_size = kPage * pages_per_block;
        c.size = uint64_t{c.erase_size} * blocks;
        c.index = index;
        c.fresh = true;
        return c;
    }

    static nandt_config record_layout(int32_t step_size = 16, int32_t steps = 2, int32_t offset = 2,
                                      int32_t start_page = 1)
    {
        nandt_config c{};
        c.flags = NANDT_FLAG_TEST;
        c.oob_avail_start_page = start_page;
        c.oob_avail_step_offset = offset;
        c.oob_avail_step_size = step_size;
        c.oob_avail_steps = steps;
        c.max_beb_per1024 = 1024;
        return c;
    }

    // Opens the partition; the record layout goes straight into the device.
    void open(const sim::MtdConfig &part, const nandt_config &cfg = record_layout())
    {
        mtd = &sim::add_mtd(part);
        ASSERT_TRUE(mtd->ok());
        std::memset(dev.get(), 0, sizeof *dev);
        dev->fd = -1;
        init_lists(*dev);
        ASSERT_EQ(nandt_mtd_get_dev_info(part.name.c_str(), dev.get()), 0) << nandt_lines();
        read_buf.assign(part.erase_size, 0);
        pattern_buf.assign(part.erase_size, 0);
        oob_buf.assign(static_cast<std::size_t>(dev->page_num) * kOob, 0);
        dev->read_buf = read_buf.data();
        dev->pattern_buf = pattern_buf.data();
        dev->oob_buf = oob_buf.data();
        dev->config = cfg;
        dev->bad_peb_limit = NANDT_MAX_BEB;
    }

    ~NandtBench()
    {
        if (dev->fd >= 0) {
            nandt_dev_destroy(dev.get());
            nandt_mtd_release_dev_info(dev.get());
        }
        sim::clear_mtd();
    }
};

}  // namespace varda::test
