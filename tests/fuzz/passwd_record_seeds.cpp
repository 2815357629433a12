// Seeds of the password record target: the records older programs leave,
// two sealed places either way round (also across the sequence's wrap), a
// torn spare, the record in the flash's last block, changes and clears
// whose program or erase steps fail, and the same without a spare place.
#include "seeds.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void put32(Bytes &b, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Flags and faults as the target reads them, then sequences and counts; the
// records are left erased apart from what the flags make right, and the new
// entry is a fixed pattern.
Bytes seed(std::uint8_t flags, std::uint8_t faults, std::uint32_t main_seq, std::uint32_t spare_seq,
           std::uint8_t main_count, std::uint8_t spare_count)
{
    Bytes b = {flags, faults};
    put32(b, main_seq);
    put32(b, spare_seq);
    b.push_back(main_count);
    b.push_back(spare_count);
    for (int place = 0; place < 2; ++place)
        for (int i = 0; i < 256; ++i)
            b.push_back(i < 64 ? 0xFF : static_cast<std::uint8_t>(0x10 * (place + 1) + i % 16));
    for (int i = 0; i < 64; ++i)
        b.push_back(static_cast<std::uint8_t>(0xA0 + i % 32));
    return b;
}

}  // namespace

void varda_fuzz::write_seeds(SeedWriter &out)
{
    out.add("older_program_record", seed(0x01, 0x00, 0, 0, 2, 0));
    out.add("older_program_record_count_beyond_three", seed(0x01, 0x00, 0, 0, 200, 0));
    out.add("spare_newer", seed(0x0F, 0x00, 7, 8, 1, 2));
    out.add("main_newer", seed(0x0F, 0x00, 9, 8, 3, 2));
    out.add("spare_newer_across_the_wrap", seed(0x0F, 0x00, 0xFFFFFFFF, 0, 1, 2));
    out.add("spare_same_as_main", seed(0x17, 0x00, 4, 0, 1, 0));
    out.add("only_the_spare", seed(0x0C, 0x00, 0, 5, 0, 3));
    out.add("nothing", seed(0x00, 0x00, 0, 0, 0, 0));
    out.add("last_block", seed(0x4F, 0x00, 3, 4, 1, 1));
    out.add("main_program_fails", seed(0x03, 0x01, 1, 0, 1, 0));
    out.add("main_erase_fails_after_one", seed(0x03, 0x12, 1, 0, 1, 0));
    out.add("spare_program_fails", seed(0x03, 0x04, 1, 0, 1, 0));
    out.add("spare_erase_fails_spare_in_force", seed(0x0F, 0x08, 1, 2, 1, 2));
    out.add("clear_with_main_program_failing", seed(0x23, 0x01, 1, 0, 2, 0));
    out.add("clear_with_spare_erase_failing_spare_in_force", seed(0x2F, 0x08, 1, 2, 1, 2));
    out.add("no_spare_place_sealed_spare_ignored", seed(0x8F, 0x00, 1, 2, 1, 2));
    out.add("no_spare_place_nothing", seed(0x80, 0x00, 0, 0, 0, 0));
    out.add("no_spare_place_main_program_fails", seed(0x83, 0x01, 1, 0, 1, 0));
    out.add("no_spare_place_clear_with_main_erase_failing", seed(0xA3, 0x02, 1, 0, 2, 0));
}
