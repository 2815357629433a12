// NAND test engine: what a resumed run takes for the leftovers of its own
// cut writes.  User PEBs that look like those leftovers (the erase-counter
// header of a free UBI PEB, equal to the first page of a full UBI PEB; a
// PEB whose data ends in its first pages) must come out of every cut as
// they went in, and so must every user PEB when the resumed call is given
// another check mode than the cut one.
#include "nandt_run_fixture.h"
#include "test_util.h"

using namespace varda::sim;
using namespace varda::test;

namespace {

using CutPage = MtdDevice::CutPage;

constexpr uint32_t kPage = NandtBench::kPage;
constexpr uint32_t kLeftoverPages = 32;
constexpr uint32_t kLeftoverPeb = kPage * kLeftoverPages;

Bytes filled(uint32_t seed, std::size_t n)
{
    std::mt19937 rng(seed);
    Bytes d(n);
    for (auto &b : d)
        b = static_cast<uint8_t>(rng());
    return d;
}

// Page 0 of a UBI PEB: its erase-counter header, the same on every PEB of
// one erase count.
Bytes ec_header_page()
{
    Bytes p(kPage, 0xFF);
    const uint8_t header[] = {'U', 'B', 'I', '#', 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5,
                              0, 0, 0x08, 0, 0, 0, 0x10, 0, 0x12, 0x34, 0x56, 0x78};
    std::copy(std::begin(header), std::end(header), p.begin());
    std::fill_n(p.begin() + 28, 32, uint8_t(0));
    p[60] = 0xC3;
    p[61] = 0x1D;
    p[62] = 0x7A;
    p[63] = 0x02;
    return p;
}

enum class UserKind { Full, Ubi, EcHeader, Page0, Pages01 };

Bytes user_peb(UserKind kind, uint32_t seed)
{
    Bytes d(kLeftoverPeb, 0xFF);
    const Bytes ec = ec_header_page();
    switch (kind) {
    case UserKind::Full: d = filled(seed, kLeftoverPeb); break;
    case UserKind::Ubi: {
        // Erase-counter header, volume header, then data.
        std::copy(ec.begin(), ec.end(), d.begin());
        const Bytes vid = filled(seed, 64);
        std::copy(vid.begin(), vid.end(), d.begin() + kPage);
        const Bytes data = filled(seed + 1, kLeftoverPeb - 2 * kPage);
        std::copy(data.begin(), data.end(), d.begin() + 2 * kPage);
        break;
    }
    case UserKind::EcHeader: std::copy(ec.begin(), ec.end(), d.begin()); break;
    case UserKind::Page0:
    case UserKind::Pages01: {
        const Bytes data = filled(seed, kind == UserKind::Page0 ? kPage : 2 * kPage);
        std::copy(data.begin(), data.end(), d.begin());
        break;
    }
    }
    return d;
}

// A partition of `blocks` PEBs of 32 pages with user PEBs on it.
class NandtLeftover : public testing::Test {
protected:
    void TearDown() override
    {
        nandt_log_func_register(nullptr, nullptr, nullptr);
        clear_mtd();
    }

    void open(uint32_t blocks, const std::map<int32_t, Bytes> &user)
    {
        blocks_ = blocks;
        mtd_ = &add_mtd(NandtBench::partition(kLeftoverPages, blocks));
        ASSERT_TRUE(mtd_->ok());
        user_ = user;
        for (const auto &[p, d] : user_)
            mtd_->set_raw(uint64_t{kLeftoverPeb} * uint32_t(p), d);
        start_ = partition_file(*mtd_);
    }

    static nandt_config config(int32_t check_block, int32_t record_page, int32_t ring_divisor)
    {
        nandt_config c = NandtBench::record_layout(16, 2, 2, record_page);
        c.flags = NANDT_FLAG_TEST | NANDT_FLAG_DIAGONAL;
        c.check_block = check_block;
        c.backup_pnums = ring_divisor;
        c.max_beb_per1024 = 0;
        return c;
    }

    // An uncut run from the start: its ops.
    std::vector<MtdOp> reference(const nandt_config &c)
    {
        restore_partition_file(*mtd_, start_);
        mtd_->clear_ops();
        nandt_catch_lines();
        auto r = std::make_unique<nandt_result>();
        EXPECT_EQ(nandt_mtd_dev_process("nandtest", &c, r.get()), 0) << nandt_lines();
        EXPECT_EQ(traces(), "");
        EXPECT_EQ(r->beb_count, 0);
        nandt_log_func_register(nandt_drop, nandt_drop, nandt_drop);
        return mtd_->ops();
    }

    // The run with `cut_config` cut after `at` bytes, then resumed with
    // `resume_config`: what the resumed run left wrong.
    std::string cut_and_resume(const nandt_config &cut_config, uint64_t at, uint32_t seed, CutPage how,
                               const nandt_config &resume_config, int32_t *cut_status = nullptr)
    {
        restore_partition_file(*mtd_, start_);
        const int status = run_cut_child(*mtd_, cut_config, at, seed, how);
        if (status != kMtdCutExitStatus)
            return "cut run ended with status " + std::to_string(status) + "; ";
        if (cut_status != nullptr)
            *cut_status = stored_step_status(*mtd_, cut_config.oob_avail_start_page);
        nandt_catch_lines();
        auto r = std::make_unique<nandt_result>();
        const int rc = nandt_mtd_dev_process("nandtest", &resume_config, r.get());
        nandt_log_func_register(nandt_drop, nandt_drop, nandt_drop);
        std::string bad = rc == 0 ? "" : "resumed run gave " + std::to_string(rc) + "; ";
        if (r->beb_count != 0)
            bad += std::to_string(r->beb_count) + " bad PEBs, the first " + std::to_string(r->beb_id[0]) +
                   " with reason " + std::to_string(r->beb_reason[0]) + "; ";
        return bad + traces();
    }

    // User PEBs as they were, every other PEB erased, no OOB byte left.
    std::string traces() const
    {
        std::string bad;
        const Bytes erased(kLeftoverPeb, 0xFF);
        const Bytes no_oob(NandtBench::kOob, 0xFF);
        for (int32_t p = 0; p < int32_t(blocks_); ++p) {
            const auto it = user_.find(p);
            const Bytes now = mtd_->raw(uint64_t{kLeftoverPeb} * uint32_t(p), kLeftoverPeb);
            if (it != user_.end() && now != it->second)
                bad += "user PEB " + std::to_string(p) + " lost; ";
            else if (it == user_.end() && now != erased)
                bad += "PEB " + std::to_string(p) + " not erased; ";
            for (uint32_t pg = 0; pg < kLeftoverPages; ++pg)
                if (mtd_->raw_oob(uint32_t(p) * kLeftoverPages + pg) != no_oob) {
                    bad += "PEB " + std::to_string(p) + " keeps OOB bytes; ";
                    break;
                }
        }
        return bad;
    }

    MtdDevice *mtd_ = nullptr;
    uint32_t blocks_ = 0;
    std::map<int32_t, Bytes> user_;
    Bytes start_;
};

// Worn bytes before each op, and in all.
std::vector<uint64_t> worn_before(const std::vector<MtdOp> &ops)
{
    std::vector<uint64_t> at;
    uint64_t worn = 0;
    for (const MtdOp &op : ops) {
        at.push_back(worn);
        worn += op.len;
    }
    at.push_back(worn);
    return at;
}

std::vector<std::size_t> erases_of(const std::vector<MtdOp> &ops, int32_t pnum)
{
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < ops.size(); ++i)
        if (ops[i].kind == MtdOp::Kind::Erase && ops[i].offset == uint64_t{kLeftoverPeb} * uint32_t(pnum))
            out.push_back(i);
    return out;
}

// A full UBI PEB and a free one beside it (its erase-counter header alone,
// equal to the full one's first page), cut at every erase and program
// while a backup holds the full PEB's data in the data test stage (march
// and put-back) or the data clear stage (put-back), up to the backup's
// erase: the look-alike must not be taken for a cut copy of the backup's
// data.  A ring of 3 on 12 PEBs.
TEST_F(NandtLeftover, UbiLookAlikeSurvivesEveryCutWhileItsTwinIsBackedUp)
{
    struct Case {
        int32_t full, header, check_block;
        bool test_stage;  // else the data clear stage
    };
    const Case cases[] = {
        {1, 0, 0, false}, {1, 0, 2, false}, {1, 0, 0, true}, {0, 1, 0, true}, {0, 1, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("full PEB " + std::to_string(c.full) + ", check block " + std::to_string(c.check_block) +
                     (c.test_stage ? ", data test stage" : ", data clear stage"));
        clear_mtd();
        open(12, {{c.full, user_peb(UserKind::Ubi, 3)}, {c.header, user_peb(UserKind::EcHeader, 0)}});
        const nandt_config cfg = config(c.check_block, 1, 4);
        const std::vector<MtdOp> ops = reference(cfg);
        const std::vector<uint64_t> at = worn_before(ops);
        // The full PEB's last erases: march and put-back in the test stage,
        // put-back in the clear stage.
        const std::vector<std::size_t> erases = erases_of(ops, c.full);
        ASSERT_GE(erases.size(), 3u);
        const std::size_t first = erases[erases.size() - (c.test_stage ? 3 : 1)];
        std::size_t last = erases[erases.size() - (c.test_stage ? 2 : 1)] + 1;
        while (last < ops.size() && ops[last].kind != MtdOp::Kind::Erase)
            ++last;
        ASSERT_LT(last, ops.size());
        // A sample under the emulator, where each cut costs more.
        const std::size_t step = full_size() ? 1 : 7;
        std::size_t failures = 0;
        for (std::size_t i = first; i <= last; i += step) {
            const CutPage how = static_cast<CutPage>(i % 3);
            const std::string bad = cut_and_resume(cfg, at[i] + ops[i].len / 2, uint32_t(i), how, cfg);
            if (!bad.empty() && ++failures <= 3)
                ADD_FAILURE() << "cut inside op " << i << " (" << i - first << " of " << last - first
                              << "), page kind " << int(how) << ": " << bad;
        }
        EXPECT_EQ(failures, 0u);
    }
}

// A run without data records (check 0 or 1) cut in the free test, data
// test or free clear stage, resumed with re-checks (2 or 3): its user PEBs
// carry no record, and none of them is a leftover or bad, whatever little
// data it holds.  Records from page 1 and from page 4.
TEST_F(NandtLeftover, ResumeWithAnotherCheckModeKeepsEveryUserPeb)
{
    const std::map<int32_t, Bytes> user = {{1, user_peb(UserKind::Page0, 1)},   {2, user_peb(UserKind::Pages01, 2)},
                                           {4, user_peb(UserKind::EcHeader, 0)}, {6, user_peb(UserKind::Full, 6)},
                                           {9, user_peb(UserKind::Ubi, 9)},      {12, user_peb(UserKind::Page0, 12)}};
    for (const int32_t record_page : {1, 4}) {
        for (const int32_t from : {0, 1}) {
            clear_mtd();
            open(16, user);
            const nandt_config cut_cfg = config(from, record_page, 8);
            const std::vector<MtdOp> ops = reference(cut_cfg);
            const std::vector<uint64_t> at = worn_before(ops);
            // Step PEBs 0 and 3; each status update erases both.  Updates
            // of the run: built (1), ring (2), records skipped (4), free
            // test (5), data test (6), bit-flips (6), ...
            const std::vector<std::size_t> updates = erases_of(ops, 0);
            ASSERT_GE(updates.size(), 6u);
            const std::pair<int32_t, std::size_t> cuts[] = {{4, 2}, {5, 3}, {6, 5}};
            for (const auto &[status, update] : cuts) {
                const uint64_t cut = (at[updates[update]] + at[updates[update + 1]]) / 2;
                for (const int32_t to : {2, 3}) {
                    SCOPED_TRACE("records from page " + std::to_string(record_page) + ", check " +
                                 std::to_string(from) + " -> " + std::to_string(to) + ", cut at status " +
                                 std::to_string(status));
                    int32_t cut_status = -1;
                    const std::string bad =
                        cut_and_resume(cut_cfg, cut, 7, CutPage::Garbled, config(to, record_page, 8), &cut_status);
                    ASSERT_EQ(cut_status, status);
                    EXPECT_EQ(bad, "") << nandt_lines().substr(0, 0);
                }
            }
        }
    }
}

}  // namespace
