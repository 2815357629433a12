// Seeds of the IDENTIFY target: the simulated disk's own pages, with SMART
// on and off, names that fill their fields, and word 87 not valid.
#include <varda_sim/sata.h>

#include <algorithm>

#include "seeds.h"

namespace {

using varda::sim::SataIdentity;

std::vector<std::uint8_t> seed(bool smart, const SataIdentity &id)
{
    const auto page = varda::sim::identify_page(id);
    std::vector<std::uint8_t> b(1 + page.size(), smart ? 1 : 0);
    std::copy(page.begin(), page.end(), b.begin() + 1);
    return b;
}

}  // namespace

void varda_fuzz::write_seeds(SeedWriter &out)
{
    out.add("default_smart_on", seed(true, {}));
    out.add("default_smart_off", seed(false, {}));
    out.add("full_names", seed(true, {std::string(40, 'M'), "SERIAL-0123456789ABC", "FW12345Z", {}}));
    out.add("odd_and_blank_names", seed(true, {"  LEADING BLANKS", "   ", "7", {{60, 0xFFFF}, {61, 0x0FFF}}}));
    out.add("word87_invalid", seed(true, {"SIM", "S", "1", {{87, 0x8000}, {82, 0}, {128, 0x0021}}}));
}
