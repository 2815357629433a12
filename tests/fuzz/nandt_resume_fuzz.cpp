// What the NAND test engine finds on its partition when it starts or
// resumes: per PEB user data, manage records (sealed right, or damaged in
// one field), raw record bytes, bad blocks, step PEBs with stored results
// and backups that hold another PEB's data.  The engine then runs in
// recover-only mode: scan, step list, backup ring, put-back of interrupted
// PEBs, unknown PEBs made free.  The oracle follows the record format:
// - a PEB of user data is never erased or programmed, unless a backup with
//   a whole record holds data for it (it then holds its old data, the
//   backup's, or none).  That holds for data past the record pages, which
//   no cut of the engine's own writes leaves without a record, and for
//   data in the first pages alone, also where it equals the first pages
//   of another PEB (as the erase-counter headers of free UBI PEBs do),
//   unless a whole ring record names that PEB as its next member (a
//   member that a cut stopped before its record pages);
// - the data of a PEB is never copied to another PEB, except a backup's
//   with a whole record into the PEB it names: a damaged record is never
//   taken for the engine's;
// - a completed run leaves two step PEBs with whole records and one
//   status, the newest step record's (records it set aside may stay on
//   free PEBs): a status that a whole step record gave, or a fresh
//   start's;
// - bad blocks are never touched, and no page is programmed twice.
//
// Geometry: 8 PEBs of 32 pages of 2 KiB (the step image needs 57640
// bytes), 64 OOB bytes a page.
//
// Input: settings (1 byte: bits 0-1 check_block, bit 2 empty_define, bits
// 3-4 record layout, bit 5 a ring of 4 instead of 2), then for each PEB
// kind (1: bits 0-2 erased, user data, user data on a bad block, whole
// record, damaged record, user data with raw record bytes, user data only
// in the first pages, erased with raw record bytes; bit 3 a bad block; bit
// 4 a backup's data is user-like instead of the free image; bit 5 user data
// in the first pages is those of the next PEB's user-like data), type, next
// pnum, backup pnum, status, stage, sqnum, erase count, damage, bit-flips
// and stored bad-PEB count (1 byte each), then the raw record bytes (44
// for each PEB that takes them, in PEB order).
#include <varda/nandt.h>

#include <varda_sim/mtd.h>

#include <array>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "be_bytes.h"
#include "fuzz.h"

namespace {

using varda_fuzz::Bytes;
using varda::sim::MtdDevice;

constexpr const char *kName = "nandfuzz";
constexpr std::uint32_t kPage = 2048;
constexpr std::uint32_t kOob = 64;
constexpr std::uint32_t kPages = 32;
constexpr std::uint32_t kPeb = kPage * kPages;
constexpr std::int32_t kBlocks = 8;
constexpr std::size_t kRecord = 44;

enum Kind { kErased, kUser, kUserBad, kWhole, kDamaged, kUserRaw, kUserShort, kErasedRaw };

// Where the record lies: chunk size, chunks a page, offset in a chunk's
// share of the OOB, first page.
struct Layout {
    std::int32_t step_size, steps, offset, start_page;
    std::int32_t per_page() const { return step_size * steps; }
    std::int32_t pages() const { return (per_page() + 43) / per_page(); }
    std::int32_t end() const { return start_page + pages(); }
};
constexpr std::array<Layout, 4> kLayouts = {{{16, 2, 2, 1}, {8, 4, 4, 1}, {11, 1, 0, 3}, {16, 4, 0, 2}}};

// The engine's CRC: reflected, polynomial 0xEDB88320, no inversion.
std::uint32_t crc32(const std::uint8_t *p, std::size_t n)
{
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c >> 1) ^ ((c & 1u) != 0 ? 0xEDB88320u : 0u);
            t[i] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < n; ++i)
        crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return crc;
}

struct Record {
    std::uint32_t bitflips, manage_crc, magic, type, cur, next, backup, data_crc, status, ec, sqnum;

    std::array<std::uint8_t, kRecord> bytes() const
    {
        std::array<std::uint8_t, kRecord> b{};
        const std::uint32_t w[] = {bitflips, manage_crc, magic, type, cur, next, backup, data_crc, status, ec, sqnum};
        for (std::size_t i = 0; i < 11; ++i)
            varda_fuzz::put_le32(b, 4 * i, w[i]);
        return b;
    }
    static Record of(const std::uint8_t *b)
    {
        std::uint32_t w[11];
        for (std::size_t i = 0; i < 11; ++i)
            w[i] = varda_fuzz::le32({b, kRecord}, 4 * i);
        return {w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10]};
    }
    void seal() { manage_crc = crc32(bytes().data() + 8, kRecord - 8); }
    bool holds_data() const { return type == NANDT_PEB_BACKUP && (status & 0xFF) == NANDT_BACKUP_HOLDS; }
};

// The record bytes into the OOB areas of a PEB's record pages (the rest of
// those pages' OOB 0xFF), and back.
void place(const Layout &l, const std::array<std::uint8_t, kRecord> &rec, std::vector<Bytes> &oob)
{
    std::size_t at = 0;
    for (std::int32_t i = 0; i < l.pages(); ++i) {
        Bytes &o = oob[std::size_t(l.start_page + i)];
        for (std::int32_t j = 0; j < l.steps && at < kRecord; ++j) {
            const std::size_t n = std::min<std::size_t>(std::size_t(l.step_size), kRecord - at);
            std::memcpy(o.data() + j * (std::int32_t(kOob) / l.steps) + l.offset, rec.data() + at, n);
            at += n;
        }
    }
}

std::array<std::uint8_t, kRecord> gather(const Layout &l, MtdDevice &mtd, std::int32_t pnum)
{
    std::array<std::uint8_t, kRecord> rec{};
    std::size_t at = 0;
    for (std::int32_t i = 0; i < l.pages(); ++i) {
        const Bytes o = mtd.raw_oob(std::uint32_t(pnum) * kPages + std::uint32_t(l.start_page + i));
        for (std::int32_t j = 0; j < l.steps && at < kRecord; ++j) {
            const std::size_t n = std::min<std::size_t>(std::size_t(l.step_size), kRecord - at);
            std::memcpy(rec.data() + at, o.data() + j * (std::int32_t(kOob) / l.steps) + l.offset, n);
            at += n;
        }
    }
    return rec;
}

// A record with magic and manage CRC right, naming its PEB, over its data.
bool whole(const Record &r, std::int32_t pnum, const Bytes &data)
{
    Record s = r;
    s.seal();
    return r.magic == NANDT_MAGIC && s.manage_crc == r.manage_crc && std::int32_t(r.cur) == pnum &&
           r.data_crc == crc32(data.data(), data.size());
}

// Data no other PEB holds by chance: a generator keyed by the PEB.
Bytes user_data(std::int32_t pnum, std::uint8_t salt, std::uint32_t pages)
{
    Bytes d(kPeb, 0xFF);
    std::uint64_t x = 0x9E3779B97F4A7C15ull * std::uint64_t(pnum + 1) + salt;
    for (std::size_t i = 0; i < std::size_t(pages) * kPage; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        d[i] = static_cast<std::uint8_t>(x);
    }
    return d;
}

Bytes free_image(const Layout &l)
{
    Bytes d(kPeb, 0xFF);
    std::memset(d.data() + std::size_t(l.start_page) * kPage, 0xAD, std::size_t(l.pages()) * kPage);
    return d;
}

struct Peb {
    Kind kind = kErased;
    bool bad = false;
    Bytes data;
    std::vector<Bytes> oob;
    bool has_record = false;
    Record rec{};
    bool whole_record = false;
    bool user_like = false;  // data from user_data()
};

// The status a run takes from a step record: above 9 a fresh start.
std::uint32_t resumed_at(std::uint32_t status) { return status > NANDT_CLEAR_BACKUP_DONE ? 0 : status; }

MtdDevice *g_mtd = nullptr;
std::unique_ptr<nandt_result> g_result;

int quiet(const char *, ...) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    varda::sim::MtdConfig c;
    c.name = kName;
    c.type = varda::sim::kMtdNandFlash;
    c.write_size = kPage;
    c.oob_size = kOob;
    c.erase_size = kPeb;
    c.size = std::uint64_t{kPeb} * kBlocks;
    c.index = 3;
    c.fresh = true;
    g_mtd = &varda::sim::add_mtd(c);
    g_result = std::make_unique<nandt_result>();
    nandt_log_func_register(quiet, quiet, quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (g_mtd == nullptr)
        LLVMFuzzerInitialize(nullptr, nullptr);
    MtdDevice &mtd = *g_mtd;
    varda_fuzz::Input in(data, size);

    const std::uint8_t settings = in.take<std::uint8_t>();
    const Layout &layout = kLayouts[(settings >> 3) & 3];
    nandt_config cfg{};
    cfg.flags = NANDT_FLAG_RECOVER;
    cfg.check_block = settings & 3;
    cfg.empty_define = (settings >> 2) & 1;
    cfg.backup_pnums = (settings & 0x20) != 0 ? 2 : 4;
    cfg.oob_avail_start_page = layout.start_page;
    cfg.oob_avail_step_offset = layout.offset;
    cfg.oob_avail_step_size = layout.step_size;
    cfg.oob_avail_steps = layout.steps;
    cfg.max_beb_per1024 = 1024;

    std::array<Peb, kBlocks> pebs;
    std::vector<std::int32_t> raw_takers;
    std::vector<std::pair<std::int32_t, std::uint32_t>> look_alikes;  // PEB, pages
    for (std::int32_t p = 0; p < kBlocks; ++p) {
        Peb &peb = pebs[std::size_t(p)];
        const std::uint8_t kind = in.take<std::uint8_t>();
        const std::uint8_t type = in.take<std::uint8_t>();
        const auto next = static_cast<std::int8_t>(in.take<std::uint8_t>());
        const auto backup = static_cast<std::int8_t>(in.take<std::uint8_t>());
        const std::uint8_t status = in.take<std::uint8_t>();
        const std::uint8_t stage = in.take<std::uint8_t>();
        const std::uint8_t sqnum = in.take<std::uint8_t>();
        const std::uint8_t ec = in.take<std::uint8_t>();
        const std::uint8_t damage = in.take<std::uint8_t>();
        const std::uint8_t bitflips = in.take<std::uint8_t>();
        const std::uint8_t stored_bad = in.take<std::uint8_t>();
        peb.kind = static_cast<Kind>(kind & 7);
        peb.bad = (kind & 8) != 0 || peb.kind == kUserBad;
        peb.oob.assign(kPages, Bytes(kOob, 0xFF));
        switch (peb.kind) {
        case kErased:
            peb.data.assign(kPeb, 0xFF);
            break;
        case kErasedRaw:
            peb.data = free_image(layout);
            raw_takers.push_back(p);
            break;
        case kUser:
        case kUserBad:
            peb.data = user_data(p, damage, kPages);
            peb.user_like = true;
            break;
        case kUserRaw:
            peb.data = user_data(p, damage, kPages);
            peb.user_like = true;
            raw_takers.push_back(p);
            break;
        case kUserShort:
            peb.data = user_data(p, damage, 1 + damage % std::uint32_t(layout.end()));
            peb.user_like = true;
            if ((kind & 0x20) != 0)
                look_alikes.emplace_back(p, 1 + damage % std::uint32_t(layout.end()));
            break;
        case kWhole:
        case kDamaged: {
            Record &r = peb.rec;
            r.bitflips = bitflips;
            r.magic = NANDT_MAGIC;
            r.type = type < 0xF0 ? 1u + type % 4u : type;
            r.cur = std::uint32_t(p);
            r.next = std::uint32_t(std::int32_t(next));
            r.backup = std::uint32_t(std::int32_t(backup));
            r.ec = ec;
            r.sqnum = sqnum;
            switch (r.type) {
            case NANDT_PEB_STEP: {
                r.next = r.backup = 0xFFFFFFFFu;
                r.status = status % 14u;
                peb.data.assign(kPeb, 0xFF);
                std::memset(peb.data.data(), 0, NANDT_DEV_IMAGE_SIZE);
                // The stored result: a few bad PEBs the earlier run found.
                const std::span<std::uint8_t> res = std::span(peb.data).subspan(NANDT_DEV_IMAGE_RESULT);
                const std::uint32_t n = stored_bad % 4u;
                varda_fuzz::put_le32(res, 0, n);
                for (std::uint32_t i = 0; i < n; ++i) {
                    varda_fuzz::put_le32(res, 8 + 4 * i, (stored_bad >> 2) + i);
                    varda_fuzz::put_le32(res, 16392 + 4 * i, 1 + (stored_bad >> 4) % 6);
                }
                break;
            }
            case NANDT_PEB_BACKUP:
                r.status = status >= 0xF0 ? status : (std::uint32_t(stage % 12) << 8) |
                                                         ((status & 1) != 0 ? NANDT_BACKUP_HOLDS : NANDT_BACKUP_IDLE);
                peb.user_like = (kind & 0x10) != 0 || r.holds_data();
                peb.data = peb.user_like ? user_data(p, damage, kPages) : free_image(layout);
                break;
            case NANDT_PEB_FREE:
                r.status = stage % 12;
                peb.data = free_image(layout);
                break;
            default:
                r.status = stage % 12;
                peb.data = user_data(p, damage, kPages);
                peb.user_like = true;
                break;
            }
            r.data_crc = crc32(peb.data.data(), peb.data.size());
            r.seal();
            if (peb.kind == kDamaged) {
                switch (damage % 4) {
                case 0:
                    r.magic ^= 1u << (damage >> 3);
                    break;
                case 1:
                    r.manage_crc ^= 1u << (damage >> 3);
                    break;
                case 2:
                    r.cur = std::uint32_t((p + 1 + damage / 4 % (kBlocks - 1)) % kBlocks);
                    r.seal();
                    break;
                default:
                    peb.data[std::size_t(damage) * 251 % kPeb] ^= 0x10;
                    break;
                }
            }
            peb.has_record = true;
            place(layout, r.bytes(), peb.oob);
            break;
        }
        }
    }
    for (const auto &[p, pages] : look_alikes) {
        const Peb &twin = pebs[std::size_t((p + 1) % kBlocks)];
        if (twin.user_like)
            std::copy_n(twin.data.begin(), std::size_t(pages) * kPage, pebs[std::size_t(p)].data.begin());
    }
    for (std::int32_t p : raw_takers) {
        Peb &peb = pebs[std::size_t(p)];
        std::array<std::uint8_t, kRecord> raw{};
        std::memset(raw.data(), 0xFF, kRecord);
        const auto b = in.bytes(kRecord);
        std::memcpy(raw.data(), b.data(), b.size());
        peb.rec = Record::of(raw.data());
        peb.has_record = true;
        place(layout, raw, peb.oob);
    }
    for (std::int32_t p = 0; p < kBlocks; ++p) {
        Peb &peb = pebs[std::size_t(p)];
        peb.whole_record = !peb.bad && peb.has_record && whole(peb.rec, p, peb.data);
    }

    // The partition as the input says.
    mtd.power_on();
    mtd.clear_faults();
    mtd.erase_all();
    for (std::int32_t p = 0; p < kBlocks; ++p) {
        const Peb &peb = pebs[std::size_t(p)];
        mtd.set_bad(std::uint32_t(p), peb.bad);
        mtd.set_raw(std::uint64_t{kPeb} * std::uint32_t(p), peb.data);
        for (std::uint32_t pg = 0; pg < kPages; ++pg)
            if (peb.oob[pg] != Bytes(kOob, 0xFF))
                mtd.set_raw_oob(std::uint32_t(p) * kPages + pg, peb.oob[pg]);
    }
    mtd.clear_ops();
    mtd.clear_twice_programmed();
    // The engine asks for the ECC statistics before every OOB read: a log
    // kept over a long run would fill the memory.
    mtd.ioctl_log.clear();

    // What the records allow.
    std::set<std::uint32_t> statuses = {0, 1, NANDT_BUILD_BACKUP_DONE};
    for (std::int32_t p = 0; p < kBlocks; ++p) {
        const Peb &peb = pebs[std::size_t(p)];
        if (!peb.whole_record || peb.rec.type != NANDT_PEB_STEP)
            continue;
        statuses.insert(resumed_at(peb.rec.status));
    }
    // Who may write a PEB of user data: a whole backup record holding data for it.
    std::array<std::vector<std::int32_t>, kBlocks> holders;
    for (std::int32_t p = 0; p < kBlocks; ++p) {
        const Peb &peb = pebs[std::size_t(p)];
        const auto target = std::int32_t(peb.rec.backup);
        if (peb.whole_record && peb.rec.holds_data() && target >= 0 && target < kBlocks)
            holders[std::size_t(target)].push_back(p);
    }
    // A whole ring record naming a PEB as its next member.
    std::array<bool, kBlocks> ring_named{};
    for (std::int32_t p = 0; p < kBlocks; ++p) {
        const Peb &peb = pebs[std::size_t(p)];
        const auto next = std::int32_t(peb.rec.next);
        if (peb.whole_record && peb.rec.type == NANDT_PEB_BACKUP && next >= 0 && next < kBlocks)
            ring_named[std::size_t(next)] = true;
    }
    auto protected_user = [&](std::int32_t p) {
        const Peb &peb = pebs[std::size_t(p)];
        return !peb.bad && (peb.kind == kUser || (peb.kind == kUserShort && !ring_named[std::size_t(p)]));
    };

    std::memset(g_result.get(), 0, sizeof *g_result);
    const int rc = nandt_mtd_dev_process(kName, &cfg, g_result.get());

    for (const auto &op : mtd.ops()) {
        const auto p = std::int32_t(op.offset / kPeb);
        FUZZ_CHECK(p >= 0 && p < kBlocks, "an operation outside the partition at 0x%llx",
                   static_cast<unsigned long long>(op.offset));
        const Peb &peb = pebs[std::size_t(p)];
        FUZZ_CHECK(!peb.bad, "bad PEB %d erased or programmed (op %d)", p, static_cast<int>(op.kind));
        FUZZ_CHECK(!protected_user(p) || !holders[std::size_t(p)].empty(),
                   "user data PEB %d erased or programmed (op %d at 0x%llx) with no backup holding it", p,
                   static_cast<int>(op.kind), static_cast<unsigned long long>(op.offset));
    }
    FUZZ_CHECK(mtd.twice_programmed().empty(), "page %u programmed twice", mtd.twice_programmed().front());

    std::array<Bytes, kBlocks> after;
    for (std::int32_t p = 0; p < kBlocks; ++p)
        after[std::size_t(p)] = mtd.raw(std::uint64_t{kPeb} * std::uint32_t(p), kPeb);
    const Bytes erased(kPeb, 0xFF);
    const Bytes freed = free_image(layout);
    for (std::int32_t p = 0; p < kBlocks; ++p) {
        const Peb &peb = pebs[std::size_t(p)];
        const Bytes &now = after[std::size_t(p)];
        if (protected_user(p) && now != peb.data) {
            bool from_holder = false;
            for (std::int32_t h : holders[std::size_t(p)])
                from_holder = from_holder || now == pebs[std::size_t(h)].data;
            FUZZ_CHECK(from_holder || now == erased || now == freed,
                       "user data PEB %d holds data of no backup that held it", p);
        }
        // A PEB's own data elsewhere: only a whole backup's, in the PEB it names.
        const bool distinct = peb.kind == kUser || peb.kind == kUserBad || peb.kind == kUserRaw ||
                              ((peb.kind == kWhole || peb.kind == kDamaged) && peb.data != erased &&
                               peb.data != freed && peb.rec.type != NANDT_PEB_STEP);
        if (!distinct)
            continue;
        for (std::int32_t q = 0; q < kBlocks; ++q) {
            if (q == p || after[std::size_t(q)] != peb.data || pebs[std::size_t(q)].data == peb.data)
                continue;
            const bool named = peb.whole_record && peb.rec.holds_data() && std::int32_t(peb.rec.backup) == q;
            FUZZ_CHECK(named, "PEB %d's data copied into PEB %d (record %s, type %u, status 0x%x, names %d)", p, q,
                       peb.whole_record ? "whole" : "damaged", peb.rec.type, peb.rec.status,
                       std::int32_t(peb.rec.backup));
        }
    }

    if (rc == 0) {
        // Step records the run set aside stay on the free PEBs until a pass
        // takes them: the state a later run takes is the newest record's.
        std::vector<Record> steps;
        for (std::int32_t p = 0; p < kBlocks; ++p) {
            if (mtd.is_bad(std::uint32_t(p)))
                continue;
            const Record r = Record::of(gather(layout, mtd, p).data());
            if (r.type == NANDT_PEB_STEP && whole(r, p, after[std::size_t(p)]))
                steps.push_back(r);
        }
        FUZZ_CHECK(steps.size() >= 2, "a completed run left %zu step PEBs", steps.size());
        const Record *newest = &steps[0];
        for (const Record &r : steps)
            if (r.sqnum > newest->sqnum)
                newest = &r;
        std::size_t agree = 0;
        for (const Record &r : steps)
            agree += r.status == newest->status ? 1 : 0;
        FUZZ_CHECK(agree >= 2, "the newest step record's status %u is on one step PEB", newest->status);
        FUZZ_CHECK(statuses.count(resumed_at(newest->status)) == 1,
                   "resumed at status %u, which no whole step record gives", newest->status);
    }
    FUZZ_CHECK(g_result->peb_count == kBlocks, "result names %d PEBs", g_result->peb_count);
    return 0;
}
