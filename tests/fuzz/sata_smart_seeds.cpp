// Seeds of the SMART target: a card of every row of the vendor table with a
// block whose figures sit at that family's offsets, a standard attribute
// page, firmware of each family (one with more chips than the record
// holds), a model no row takes, and the disk's refusals.
#include <varda_sim/sata.h>

#include <string>

#include "seeds.h"

namespace {

using varda::sim::Sector;

// Every byte a different figure, so that a value read at the wrong offset
// shows.
Sector counting_page(unsigned salt)
{
    Sector p{};
    for (unsigned i = 0; i < p.size(); ++i)
        p[i] = static_cast<uint8_t>(i * 7 + salt);
    return p;
}

std::vector<std::uint8_t> seed(std::uint8_t flags, std::uint8_t fw_choice, const std::string &model,
                               const std::string &fw, const Sector &page)
{
    std::vector<std::uint8_t> b{flags, fw_choice, static_cast<std::uint8_t>(model.size())};
    b.insert(b.end(), model.begin(), model.end());
    b.push_back(static_cast<std::uint8_t>(fw.size()));
    b.insert(b.end(), fw.begin(), fw.end());
    b.insert(b.end(), page.begin(), page.end());
    return b;
}

}  // namespace

void varda_fuzz::write_seeds(SeedWriter &out)
{
    constexpr std::uint8_t kSmartOn = 0x10;
    for (std::uint8_t row = 0; row < 14; ++row)
        out.add("row" + std::to_string(row), seed(row | kSmartOn, row % 4, " 16GB", ".01", counting_page(row)));

    varda::sim::SmartPage attrs;
    for (unsigned k = 0; k < attrs.attrs.size(); ++k)
        attrs.attrs[k] = {static_cast<uint8_t>(k + 1), 0x0032, 100, 90, 1000u * k + 7};
    out.add("attribute_page", seed(1 | kSmartOn, 4, " 32G", "SM01", varda::sim::smart_page(attrs)));

    Sector chips = counting_page(3);
    chips[288] = 17;
    chips[286] = 16;
    out.add("rs4_seventeen_chips", seed(2 | kSmartOn, 2, " 8GB", "", chips));
    out.add("unknown_model", seed(14 | kSmartOn, 0, "UNKNOWN DISK", "", counting_page(5)));
    out.add("smart_off", seed(6, 0, " 16GB", "", counting_page(9)));
    out.add("read_aborted", seed(0x20 | 2 | kSmartOn, 1, " 8GB", "", counting_page(11)));
    out.add("status_aborted", seed(0x80 | 7 | kSmartOn, 3, "", "", counting_page(13)));
}
