// The storage scenario on the simulated MTD, set up as the test tier's
// guest sets up nandsim and mtdram, against the record the guest wrote:
// the simulated MTD must behave as the kernel's own drivers do.
#include "storage_scenario.h"

#include <gtest/gtest.h>
#include <varda_sim/mtd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace varda::sim;
using namespace storage_scenario;

std::vector<std::pair<std::string, std::string>> parse(const std::string &text)
{
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        const auto sp = line.find(' ');
        out.emplace_back(line.substr(0, sp), sp == std::string::npos ? "" : line.substr(sp + 1));
    }
    return out;
}

// Where the kernel's drivers and the simulated MTD differ, the kernel
// behaviour each difference stands for, and whether the result code (the
// first word) must still agree.
struct Named {
    const char *kernel;
    bool same_code;
};

const std::map<std::string, Named> kNamedDifferences = {
    {"nand.read_page.7.0",
     {"nandsim's weak page takes the data and then reports the program failed; the simulated MTD "
      "leaves the cells as they were.  A failed page of a real chip holds neither for sure.",
      true}},
    {"nand.read_page_oob.2.0.oob_ecc",
     {"the kernel's software ECC keeps its code in these OOB bytes of a programmed page; the "
      "simulated MTD keeps data and OOB apart and checks ECC by model.",
      false}},
};

std::string first_word(const std::string &s)
{
    return s.substr(0, s.find(' '));
}

TEST(StorageAgainstTheKernel, SimulatedMtdGivesTheKernelsRecord)
{
    std::ifstream in(GUEST_STORAGE_RECORD);
    ASSERT_TRUE(in) << "no record from the kernel tier at " << GUEST_STORAGE_RECORD;
    std::stringstream guest_text;
    guest_text << in.rdbuf();

    MtdConfig nand;
    nand.name = "NAND simulator partition 0";
    nand.type = kMtdNandFlash;
    nand.size = uint64_t{kNandBlocks} * kNandBlockSize;
    nand.erase_size = kNandBlockSize;
    nand.write_size = kNandPageSize;
    nand.oob_size = kNandOobSize;
    nand.index = 0;
    nand.fresh = true;
    MtdDevice &n = add_mtd(nand);
    ASSERT_TRUE(n.ok());
    for (uint32_t b : kNandBadBlocks)
        n.set_bad(b);
    n.fail_erase(kNandWeakBlock);
    n.fail_write(kNandWeakPageBlock);

    MtdConfig flash;
    flash.name = "mtdram test device";
    flash.type = 1;
    flash.size = kFlashSize;
    flash.erase_size = kFlashEraseSize;
    flash.flags = 0x1000;  // MTD_NO_ERASE, as mtdram reports it
    flash.index = 2;
    flash.fresh = true;
    ASSERT_TRUE(add_mtd(flash).ok());

    const std::string host_text = run();
    const auto guest = parse(guest_text.str());
    const auto host = parse(host_text);
    ASSERT_EQ(guest.size(), host.size()) << "kernel:\n" << guest_text.str() << "\nsimulated:\n" << host_text;
    for (size_t i = 0; i < guest.size(); ++i) {
        const auto &[key, value] = guest[i];
        EXPECT_EQ(host[i].first, key);
        if (auto named = kNamedDifferences.find(key); named != kNamedDifferences.end()) {
            if (named->second.same_code) {
                EXPECT_EQ(first_word(host[i].second), first_word(value)) << key;
            }
            continue;
        }
        EXPECT_EQ(host[i].second, value) << key;
    }
}

}  // namespace
