// Seeds of the NAND resume target: partitions as a first run, a run cut in
// each kind of stage, and runs whose records a cut or wear damaged leave.
#include "seeds.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// What the target reads for one PEB.
struct Peb {
    std::uint8_t kind = 0, type = 0;  // kind 0: erased
    std::int8_t next = -1, backup = -1;
    std::uint8_t status = 0, stage = 0, sqnum = 0, ec = 1, damage = 0, bitflips = 0, stored_bad = 0;
};

constexpr std::uint8_t kUser = 1, kUserBad = 2, kWhole = 3, kDamaged = 4, kUserRaw = 5, kUserShort = 6;
constexpr std::uint8_t kLikeNext = 0x20;
// Type bytes as the target maps them.
constexpr std::uint8_t kFree = 0, kData = 1, kBackup = 2, kStep = 3;

Peb user() { return {kUser}; }
// User data in the first `pages` pages only, those of the next PEB's data
// with `like_next`.
Peb short_user(std::uint8_t pages, bool like_next = false)
{
    Peb p{std::uint8_t(kUserShort | (like_next ? kLikeNext : 0))};
    p.damage = std::uint8_t(pages - 1);
    return p;
}
Peb step(std::uint8_t status, std::uint8_t sqnum, std::uint8_t stored_bad = 0)
{
    return {kWhole, kStep, -1, -1, status, 0, sqnum, 1, 0, 0, stored_bad};
}
Peb backup(std::int8_t next, std::int8_t target, bool holds, std::uint8_t stage, std::uint8_t sqnum)
{
    return {kWhole, kBackup, next, target, std::uint8_t(holds ? 1 : 0), stage, sqnum, 2, 0, 0, 0};
}
Peb free_peb(std::uint8_t stage, std::uint8_t sqnum) { return {kWhole, kFree, -1, -1, 0, stage, sqnum, 1, 0, 0, 0}; }
Peb data_peb(std::uint8_t stage, std::uint8_t sqnum) { return {kWhole, kData, -1, -1, 0, stage, sqnum, 1, 7, 0, 0}; }
Peb damaged(Peb p, std::uint8_t how)
{
    p.kind = kDamaged;
    p.damage = how;
    return p;
}

Bytes seed(std::uint8_t settings, const std::vector<Peb> &pebs, const Bytes &raw = {})
{
    Bytes b = {settings};
    for (const Peb &p : pebs)
        b.insert(b.end(), {p.kind, p.type, std::uint8_t(p.next), std::uint8_t(p.backup), p.status, p.stage, p.sqnum,
                           p.ec, p.damage, p.bitflips, p.stored_bad});
    b.insert(b.end(), raw.begin(), raw.end());
    return b;
}

}  // namespace

void varda_fuzz::write_seeds(SeedWriter &out)
{
    const Peb e{};
    out.add("first_run", seed(0x02, {e, user(), e, user(), e, user(), e, e}));
    out.add("first_run_bad_block", seed(0x0A, {e, user(), {kUserBad}, e, user(), e, e, e}));
    // Cut in the data test (status 5), check_block 0: PEB 4's data in backup 6.
    out.add("cut_in_data_test",
            seed(0x00, {step(5, 20), step(5, 21), free_peb(5, 3), user(), data_peb(5, 4),
                        e, backup(7, 4, true, 6, 30), backup(6, 1, false, 6, 25)}));
    // The same with the put-back target a PEB of user data without record.
    out.add("cut_in_data_clear",
            seed(0x01, {step(7, 40), step(7, 41), user(), user(), e, e, backup(7, 3, true, 8, 50),
                        backup(6, 2, false, 8, 45)}));
    out.add("steps_disagree", seed(0x02, {step(5, 9), step(6, 10), user(), e, e, free_peb(4, 2), e, e}));
    out.add("one_step_left", seed(0x02, {e, step(4, 12, 2), user(), free_peb(3, 3), e, e, e, e}));
    out.add("step_data_damaged", seed(0x02, {damaged(step(7, 30), 3), step(3, 20), user(), e, e, e, e, e}));
    out.add("holder_record_damaged",
            seed(0x00, {step(5, 20), step(5, 21), user(), e, e, damaged(backup(6, 2, true, 6, 40), 3),
                        backup(5, 2, false, 6, 30), e}));
    out.add("holder_names_another_pnum",
            seed(0x00, {step(3, 20), step(3, 21), user(), e, e, damaged(backup(6, 2, true, 4, 40), 2),
                        backup(5, 2, false, 4, 30), e}));
    out.add("holder_magic_damaged",
            seed(0x08, {step(3, 20), step(3, 21), e, user(), damaged(backup(5, 3, true, 4, 40), 0),
                        backup(4, 3, false, 4, 30), e, e}));
    // A PEB that starts as a holder's data does (a free UBI PEB beside a
    // backed-up one), in the data clear stage.
    out.add("look_alike_of_holder_data",
            seed(0x00, {step(7, 40), step(7, 41), e, user(), e, short_user(1, true), backup(7, 3, true, 8, 50),
                        backup(6, 2, false, 8, 45)}));
    // User PEBs with data in their first pages alone, resumed in another
    // check mode than the step image's.
    out.add("short_user_pebs_other_check_mode",
            seed(0x03, {step(5, 20), step(5, 21), short_user(1), short_user(2), short_user(1, true), user(),
                        backup(7, 4, false, 6, 30), backup(6, 3, false, 6, 25)}));
    Bytes garbage(44);
    for (std::size_t i = 0; i < garbage.size(); ++i)
        garbage[i] = static_cast<std::uint8_t>(0x64 + 7 * i);
    out.add("garbled_record_bytes", seed(0x12, {e, {kUserRaw}, user(), e, e, e, e, e}, garbage));
}
