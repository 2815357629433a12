// NAND test engine under power cuts: a whole run cut inside or right after
// any erase or page program, in a child that the flash ends at the cut,
// must be finished by the next call with the partition as it was, the
// results of an uncut run, and no page programmed twice.  A cut inside a
// page program leaves that page half programmed: reading clean with its
// first bytes or some of its bits programmed, or failing ECC.
// VARDA_NANDT_ALL_CUTS=1 tries every cut instead of a sample.
#include "nandt_run_fixture.h"
#include "test_util.h"

#include <cstdlib>

using namespace varda::sim;
using namespace varda::test;

namespace {

using RB = NandtRunBench;

using CutPage = MtdDevice::CutPage;

struct Cut {
    uint64_t at;     // worn bytes before the cut
    std::size_t op;  // index of the op it falls in
    bool after;      // right after a page or an erase, not inside it
    CutPage how;     // what a cut inside a page program leaves of the page
};

enum class Role { Step, Backup, Other };

// Every cut inside and right after every erase and page program of `ops`.
// The pages cut inside take the three kinds of half-programmed page in
// turn, so that each kind meets every kind of write.
std::vector<Cut> all_cuts(const std::vector<MtdOp> &ops)
{
    static constexpr CutPage kinds[] = {CutPage::FirstBytes, CutPage::SomeBits, CutPage::Garbled};
    std::vector<Cut> cuts;
    uint64_t worn = 0;
    std::size_t inside = 0;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const MtdOp &op = ops[i];
        const uint64_t unit = op.kind == MtdOp::Kind::Write ? NandtBench::kPage : op.len;
        for (uint64_t at = 0; at < op.len; at += unit) {
            const uint64_t n = std::min(unit, op.len - at);
            const CutPage how = op.kind == MtdOp::Kind::Erase ? CutPage::Garbled : kinds[inside++ % 3];
            cuts.push_back({worn + at + n / 2, i, false, how});
            cuts.push_back({worn + at + n, i, true, CutPage::Garbled});
        }
        worn += op.len;
    }
    return cuts;
}

// An even sample of about `want` cuts that still holds every kind of op of
// every stage and a cut in and after each step-PEB erase.  Stages are told
// apart by the step-PEB rewrites between them.
std::vector<Cut> sample(const std::vector<Cut> &cuts, const std::vector<MtdOp> &ops, const std::set<int32_t> &steps,
                        const std::set<int32_t> &ring, std::size_t want)
{
    if (cuts.size() <= want)
        return cuts;
    std::vector<int> phase(ops.size());
    std::vector<std::tuple<int, int, Role, bool>> kind(ops.size());
    int ph = 0;
    for (std::size_t i = 0; i < ops.size(); ++i) {
        const MtdOp &op = ops[i];
        const auto pnum = static_cast<int32_t>(op.offset / RB::kPeb);
        const Role role = steps.count(pnum) ? Role::Step : ring.count(pnum) ? Role::Backup : Role::Other;
        if (op.kind == MtdOp::Kind::Erase && role == Role::Step)
            ++ph;
        const auto page = static_cast<uint32_t>(op.offset % RB::kPeb / NandtBench::kPage);
        phase[i] = ph;
        kind[i] = {ph, static_cast<int>(op.kind), role, page == 1 || page == 2};
    }
    std::vector<bool> take(cuts.size(), false);
    std::set<std::tuple<int, int, Role, bool>> seen;
    for (std::size_t c = 0; c < cuts.size(); ++c) {
        const std::size_t i = cuts[c].op;
        if (seen.insert(kind[i]).second)
            take[c] = true;
        if (ops[i].kind == MtdOp::Kind::Erase && steps.count(static_cast<int32_t>(ops[i].offset / RB::kPeb)))
            take[c] = true;
    }
    const std::size_t kept = static_cast<std::size_t>(std::count(take.begin(), take.end(), true));
    const std::size_t stride = want > kept ? std::max<std::size_t>(1, cuts.size() / (want - kept)) : cuts.size();
    for (std::size_t c = 0; c < cuts.size(); c += stride)
        take[c] = true;
    std::vector<Cut> out;
    for (std::size_t c = 0; c < cuts.size(); ++c)
        if (take[c])
            out.push_back(cuts[c]);
    return out;
}

class NandtPowerCut : public testing::Test {
protected:
    void SetUp() override
    {
        b_.open();
        start_ = b_.snapshot();
        reference();
    }
    // The uncut run with the bench's configuration, whose ops give the cuts.
    void reference()
    {
        nandt_catch_lines();
        b_.restore(start_);
        b_.mtd->clear_ops();
        ASSERT_EQ(b_.run(*ref_), 0) << nandt_lines();
        nandt_log_func_register(nandt_drop, nandt_drop, nandt_drop);
        ref_ops_ = b_.mtd->ops();
        ASSERT_EQ(b_.check_final(), "");
        b_.restore(start_);
    }
    void TearDown() override
    {
        nandt_log_func_register(nullptr, nullptr, nullptr);
        clear_mtd();
    }

    // After a call that returned 0: the partition and the result as the
    // uncut run left them.
    std::string check(const nandt_result &r) const
    {
        std::string bad = b_.check_final();
        const auto want = bad_pebs(*ref_);
        const auto got = bad_pebs(r);
        for (const auto &[p, why] : want) {
            const auto it = got.find(p);
            if (it == got.end())
                bad += "bad PEB " + std::to_string(p) + " missing; ";
            else if (it->second != why && !(p == RB::kStuck && it->second.first == NANDT_BAD_SCANNED))
                bad += "bad PEB " + std::to_string(p) + " reason " + std::to_string(it->second.first) + "; ";
        }
        if (got.size() != want.size())
            bad += std::to_string(got.size()) + " bad PEBs; ";
        const auto flips = bitflip_pebs(r);
        for (const auto &[p, sum_unused] : bitflip_pebs(*ref_)) {
            const auto it = flips.find(p);
            // Sums may differ: a resumed run reads some PEBs again, and a
            // PEB a cut left unknown moves the step PEBs and the ring, and
            // with them the re-checks.
            if (it == flips.end() || it->second <= 0)
                bad += "bit-flips of PEB " + std::to_string(p) + " missing; ";
        }
        return bad;
    }

    // Cut at `at`; the next call must finish the run.
    std::string cut_and_resume(uint64_t at, uint32_t seed, std::vector<MtdOp> *resume_ops = nullptr,
                               CutPage how = CutPage::Garbled)
    {
        const int status = b_.run_child(at, seed, how);
        if (status != kMtdCutExitStatus && status != 0)
            return "cut run ended with status " + std::to_string(status) + "; ";
        b_.mtd->clear_ops();
        auto r = std::make_unique<nandt_result>();
        if (const int rc = b_.run(*r); rc != 0)
            return "resumed run gave " + std::to_string(rc) + "; ";
        if (resume_ops != nullptr)
            *resume_ops = b_.mtd->ops();
        return check(*r);
    }

    // Cuts of the reference run, each resumed; `steps` and `ring` are the
    // PEBs that the run takes for step PEBs and the ring.  A sample of
    // about `want` cuts, or every one with VARDA_NANDT_ALL_CUTS=1.
    void every_cut(const std::set<int32_t> &steps, const std::set<int32_t> &ring, std::size_t want)
    {
        const std::vector<Cut> every = all_cuts(ref_ops_);
        const bool all = std::getenv("VARDA_NANDT_ALL_CUTS") != nullptr;
        std::vector<Cut> cuts = all ? every : sample(every, ref_ops_, steps, ring, want);
        // Always tried besides the sample: inside and right after the first
        // page of every step-PEB and ring-member write, before its record
        // pages (the PEB then reads as user data without a record); and from
        // the failing march of the stuck PEB through its rescue and marking,
        // right after a PEB's last page.  VARDA_NANDT_RESCUE_CUTS=1 asks for
        // every cut of the rescue alone.
        std::size_t march = 0;
        for (std::size_t i = 0; i < ref_ops_.size(); ++i)
            if (ref_ops_[i].kind == MtdOp::Kind::Erase && ref_ops_[i].offset == uint64_t{RB::kPeb} * RB::kStuck)
                march = i;
        const bool rescue_only = std::getenv("VARDA_NANDT_RESCUE_CUTS") != nullptr;
        if (rescue_only)
            cuts.clear();
        for (const Cut &cut : every) {
            const MtdOp &op = ref_ops_[cut.op];
            const auto pnum = static_cast<int32_t>(op.offset / RB::kPeb);
            const bool write = op.kind == MtdOp::Kind::Write;
            const bool rescue = cut.op >= march && cut.op < march + 120;
            const bool first_page = write && op.offset % RB::kPeb == 0 && (steps.count(pnum) || ring.count(pnum));
            const bool last_page = write && (op.offset + op.len) % RB::kPeb == 0;
            if ((rescue_only && rescue) ||
                (!all && !rescue_only && (first_page || (cut.after && rescue && last_page))))
                cuts.push_back(cut);
        }
        std::sort(cuts.begin(), cuts.end(), [](const Cut &x, const Cut &y) { return x.at < y.at; });
        cuts.erase(std::unique(cuts.begin(), cuts.end(), [](const Cut &x, const Cut &y) { return x.at == y.at; }),
                   cuts.end());
        // VARDA_NANDT_CUT_SHARD=<k>/<n>: every n-th of those cuts from the
        // k-th, so that several processes share a long run.
        if (const char *shard = std::getenv("VARDA_NANDT_CUT_SHARD"); shard != nullptr && std::strchr(shard, '/')) {
            const std::size_t k = std::strtoul(shard, nullptr, 10);
            const std::size_t n = std::max<std::size_t>(1, std::strtoul(std::strchr(shard, '/') + 1, nullptr, 10));
            std::vector<Cut> mine;
            for (std::size_t c = k; c < cuts.size(); c += n)
                mine.push_back(cuts[c]);
            cuts = mine;
        }
        // VARDA_NANDT_CUT=<bytes>[,<kind>]: that cut alone, with the resumed
        // run's lines; kind 0 garbled, 1 first bytes, 2 some bits.
        const char *one = std::getenv("VARDA_NANDT_CUT");
        if (one != nullptr) {
            const char *comma = std::strchr(one, ',');
            const int kind = comma != nullptr ? std::atoi(comma + 1) : 0;
            cuts = {{std::strtoull(one, nullptr, 0), 0, false, static_cast<CutPage>(kind)}};
            nandt_catch_lines();
        }
        std::printf("power cuts: %zu of %zu\n", cuts.size(), every.size());
        std::size_t failures = 0;
        std::string failed_at;
        for (std::size_t k = 0; k < cuts.size(); ++k) {
            b_.restore(start_);
            const std::string bad = cut_and_resume(cuts[k].at, uint32_t(k + 1), nullptr, cuts[k].how);
            if (bad.empty())
                continue;
            failed_at += " " + std::to_string(cuts[k].at) + "," + std::to_string(static_cast<int>(cuts[k].how));
            if (++failures <= 10)
                ADD_FAILURE() << "cut after " << cuts[k].at << " bytes (op " << cuts[k].op << ", page kind "
                              << static_cast<int>(cuts[k].how) << "): " << bad
                              << (one != nullptr ? nandt_lines() : std::string());
        }
        EXPECT_EQ(failures, 0u) << "failing cuts (bytes,kind):" << failed_at;
    }

    RB b_;
    Bytes start_;
    std::unique_ptr<nandt_result> ref_ = std::make_unique<nandt_result>();
    std::vector<MtdOp> ref_ops_;
};

TEST_F(NandtPowerCut, ReferenceRunFindsTheWornPebs)
{
    const auto bad = bad_pebs(*ref_);
    EXPECT_EQ(bad.size(), 2u);
    EXPECT_EQ(bad.at(RB::kFactoryBad).first, NANDT_BAD_SCANNED);
    EXPECT_EQ(bad.at(RB::kStuck).first, NANDT_STEP_DATA_FAIL);
    EXPECT_GT(bitflip_pebs(*ref_).count(RB::kWeak), 0u);
    for (const auto &[p, n] : bitflip_pebs(*ref_))
        EXPECT_GT(n, 0) << "PEB " << p;
}

TEST_F(NandtPowerCut, EveryCutResumesToTheUncutEnd)
{
    // Step PEBs 0 and 3, a ring of 2 (5 and 8), re-checks after each PEB.
    // A smaller sample where each cut costs more (VARDA_TEST_SIZE, test_util.h).
    every_cut({0, 3}, {5, 8}, full_size() ? 200 : 60);
}

TEST_F(NandtPowerCut, EveryCutResumesToTheUncutEndOverARingOfOne)
{
    // The defaults of 16 PEBs: a ring of one tenth (PEB 5), no re-checks,
    // so no stage writes records on the PEBs before testing them.
    b_.cfg.backup_pnums = 0;
    b_.cfg.check_block = 0;
    reference();
    every_cut({0, 3}, {5}, full_size() ? 80 : 25);
}

TEST_F(NandtPowerCut, SecondCutsInTheResumedRunResumeAgain)
{
    // Cuts in the early work of a resumed run: put-back, ring and step-list
    // repair; then a third call.
    const std::vector<Cut> every = all_cuts(ref_ops_);
    std::size_t tried = 0;
    std::size_t failures = 0;
    std::vector<std::size_t> firsts;
    for (std::size_t k = 7; k < every.size(); k += every.size() / 12)
        firsts.push_back(k);
    std::size_t second_step = 13;
    // VARDA_NANDT_CUT2=<first>,<second>: those two cuts alone, with lines.
    const char *two = std::getenv("VARDA_NANDT_CUT2");
    uint64_t second_at = 0;
    if (two != nullptr) {
        const uint64_t first_at = std::strtoull(two, nullptr, 0);
        second_at = std::strtoull(std::strchr(two, ',') + 1, nullptr, 0);
        firsts.clear();
        for (std::size_t k = 0; k < every.size(); ++k)
            if (every[k].at == first_at)
                firsts.push_back(k);
        firsts.resize(1);
        second_step = 1;
    }
    for (std::size_t k : firsts) {
        b_.restore(start_);
        std::vector<MtdOp> resume_ops;
        ASSERT_EQ(b_.run_child(every[k].at, uint32_t(k), every[k].how), kMtdCutExitStatus);
        const Bytes after_first = b_.snapshot();
        b_.mtd->clear_ops();
        auto r = std::make_unique<nandt_result>();
        ASSERT_EQ(b_.run(*r), 0);
        resume_ops = b_.mtd->ops();
        const std::vector<Cut> second = all_cuts(resume_ops);
        for (std::size_t j = 0; j < second.size() && j < 120; j += second_step) {
            if (two != nullptr && second[j].at != second_at)
                continue;
            if (two != nullptr)
                nandt_catch_lines();
            b_.restore(after_first);
            ++tried;
            const std::string bad = cut_and_resume(second[j].at, uint32_t(j + 1), nullptr, second[j].how);
            if (!bad.empty() && ++failures <= 10)
                ADD_FAILURE() << "cut after " << every[k].at << ", then after " << second[j].at << ": " << bad
                              << (two != nullptr ? nandt_lines() : std::string());
        }
    }
    std::printf("second power cuts: %zu\n", tried);
    EXPECT_EQ(failures, 0u);
}

}  // namespace
