// NAND test engine run tests: a small partition with user data, a factory
// bad PEB and worn cells, snapshots of its file, and the checks of a
// partition that a run left.
#pragma once

#include "nandt_fixture.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>

namespace varda::test {

inline int nandt_drop(const char *, ...) { return 0; }

// A partition's file as it is now, and back to it.
inline Bytes partition_file(const sim::MtdDevice &mtd)
{
    const int fd = ::open(mtd.backing_file().c_str(), O_RDONLY | O_CLOEXEC);
    Bytes out(static_cast<std::size_t>(::lseek(fd, 0, SEEK_END)));
    EXPECT_EQ(::pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
    ::close(fd);
    return out;
}
inline void restore_partition_file(const sim::MtdDevice &mtd, const Bytes &image)
{
    const int fd = ::open(mtd.backing_file().c_str(), O_WRONLY | O_CLOEXEC);
    EXPECT_EQ(::pwrite(fd, image.data(), image.size(), 0), static_cast<ssize_t>(image.size()));
    ::close(fd);
}

// A whole run of the partition "nandtest" in a child process, which the
// flash ends after `cut` bytes when cut is not 0, leaving a page program it
// meets as `how` says: the child's exit status.
inline int run_cut_child(sim::MtdDevice &mtd, const nandt_config &cfg, uint64_t cut, uint32_t seed,
                         sim::MtdDevice::CutPage how = sim::MtdDevice::CutPage::Garbled)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        nandt_log_func_register(nandt_drop, nandt_drop, nandt_drop);
        mtd.set_cut_page(how);
        if (cut != 0)
            mtd.power_cut_after(cut, seed, true);
        auto result = std::make_unique<nandt_result>();
        ::_exit(nandt_mtd_dev_process("nandtest", &cfg, result.get()) == 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The status of the first step record on the partition, or -1.  The
// record: 16 bytes at OOB offsets 2 and 34 of the first record page, the
// last 12 at offset 2 of the next (the layout 16, 2, 2).
inline int32_t stored_step_status(const sim::MtdDevice &mtd, int32_t record_page = 1)
{
    const uint32_t pages = mtd.pages_per_block();
    for (uint32_t p = 0; p < mtd.block_count(); ++p) {
        const Bytes first = mtd.raw_oob(p * pages + uint32_t(record_page));
        const Bytes second = mtd.raw_oob(p * pages + uint32_t(record_page) + 1);
        nandt_oob_info rec{};
        auto *bytes = reinterpret_cast<uint8_t *>(&rec);
        std::memcpy(bytes, first.data() + 2, 16);
        std::memcpy(bytes + 16, first.data() + 34, 16);
        std::memcpy(bytes + 32, second.data() + 2, 12);
        if (rec.magic == NANDT_MAGIC && rec.peb_type == NANDT_PEB_STEP)
            return rec.peb_status;
    }
    return -1;
}

// 16 PEBs of 64 KiB (2 KiB pages, 64-byte OOB).
struct NandtRunBench {
    static constexpr uint32_t kPages = 32;
    static constexpr uint32_t kPeb = kPages * NandtBench::kPage;
    static constexpr uint32_t kBlocks = 16;
    static constexpr int32_t kFactoryBad = 7;
    static constexpr int32_t kStuck = 4;   // data PEB whose stuck bit agrees with its data
    static constexpr int32_t kWeak = 9;    // data PEB with a weak page
    static constexpr int32_t kUser[] = {1, 2, 4, 6, 9, 12, 14};

    sim::MtdDevice *mtd = nullptr;
    std::map<int32_t, Bytes> user;  // the data each user PEB holds
    nandt_config cfg = config();     // of every run

    static nandt_config config()
    {
        nandt_config c = NandtBench::record_layout(16, 2, 2, 1);
        c.flags = NANDT_FLAG_TEST | NANDT_FLAG_DIAGONAL;
        c.check_block = 2;
        c.empty_define = 0;
        c.backup_pnums = 8;  // a ring of 2
        c.max_beb_per1024 = 0;
        return c;
    }

    void open(bool worn = true)
    {
        mtd = &sim::add_mtd(NandtBench::partition(kPages, kBlocks));
        ASSERT_TRUE(mtd->ok());
        std::mt19937 rng(20);
        for (int32_t p : kUser) {
            Bytes d(kPeb);
            for (auto &b : d)
                b = static_cast<uint8_t>(rng());
            mtd->set_raw(uint64_t{kPeb} * uint32_t(p), d);
            user[p] = d;
        }
        if (!worn)
            return;
        mtd->set_bad(kFactoryBad);
        // A bit stuck at 0 where the data holds 0: only the march sees it.
        const Bytes &d = user[kStuck];
        std::size_t at = 100;
        while (d[at] == 0xFF)
            ++at;
        unsigned bit = 0;
        while ((d[at] >> bit) & 1u)
            ++bit;
        mtd->stick_bit(uint64_t{kPeb} * kStuck + at, bit, false);
        mtd->set_weak_page(uint32_t(kWeak) * kPages + 3, 1);
    }

    Bytes peb(int32_t p) const { return mtd->raw(uint64_t{kPeb} * uint32_t(p), kPeb); }

    // The partition's file as it is now, and back to it.
    Bytes snapshot() const { return partition_file(*mtd); }
    void restore(const Bytes &image) const { restore_partition_file(*mtd, image); }

    int run_child(uint64_t cut, uint32_t seed,
                  sim::MtdDevice::CutPage how = sim::MtdDevice::CutPage::Garbled) const
    {
        return run_cut_child(*mtd, cfg, cut, seed, how);
    }

    int run(nandt_result &result) const { return nandt_mtd_dev_process("nandtest", &cfg, &result); }

    // What a complete run must leave: user data in place (the stuck PEB's in
    // a rescued PEB), no record, every other good PEB erased.  Empty when
    // all holds, else what does not.
    std::string check_final(bool worn = true) const
    {
        std::string bad;
        std::set<int32_t> holding;
        for (const auto &[p, d] : user) {
            if (worn && p == kStuck)
                continue;
            if (peb(p) != d)
                bad += "PEB " + std::to_string(p) + " lost its data; ";
            holding.insert(p);
        }
        if (worn) {
            if (!mtd->is_bad(kStuck))
                bad += "stuck PEB not bad; ";
            int copies = 0;
            for (int32_t p = 0; p < int32_t(kBlocks); ++p) {
                if (!mtd->is_bad(uint32_t(p)) && !holding.count(p) && peb(p) == user.at(kStuck)) {
                    ++copies;
                    holding.insert(p);
                }
            }
            if (copies != 1)
                bad += "stuck PEB's data in " + std::to_string(copies) + " PEBs; ";
        }
        const Bytes erased(kPeb, 0xFF);
        const Bytes no_oob(NandtBench::kOob, 0xFF);
        for (int32_t p = 0; p < int32_t(kBlocks); ++p) {
            if (mtd->is_bad(uint32_t(p)))
                continue;
            if (!holding.count(p) && peb(p) != erased)
                bad += "PEB " + std::to_string(p) + " not erased; ";
            for (uint32_t pg = 0; pg < kPages; ++pg)
                if (mtd->raw_oob(uint32_t(p) * kPages + pg) != no_oob) {
                    bad += "PEB " + std::to_string(p) + " keeps OOB bytes; ";
                    break;
                }
        }
        if (const auto twice = mtd->twice_programmed(); !twice.empty())
            bad += "page " + std::to_string(twice.front()) + " programmed twice; ";
        return bad;
    }
};

// Bad PEBs of a result: pnum -> {reason, cross PEB}.
inline std::map<int32_t, std::pair<int32_t, int32_t>> bad_pebs(const nandt_result &r)
{
    std::map<int32_t, std::pair<int32_t, int32_t>> out;
    for (int32_t i = 0; i < r.beb_count && i < NANDT_MAX_BEB; ++i)
        out[r.beb_id[i]] = {r.beb_reason[i], r.cross_beb_id[i]};
    return out;
}

inline std::map<int32_t, int32_t> bitflip_pebs(const nandt_result &r)
{
    std::map<int32_t, int32_t> out;
    for (int32_t i = 0; i < r.bitfilp_peb_count && i < NANDT_MAX_BITFLIP; ++i)
        out[r.bitfilp_id[i]] = r.bitfilp_id_sum[i];
    return out;
}

}  // namespace varda::test
