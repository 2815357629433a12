// Burn-in item lists and detail areas from arbitrary bytes: the TLV walks
// over a buffer of exactly the input's size (the sanitizer sees any read
// past it), the set-up of records from the input as an item list, and the
// loading of result lists from the input as a detail area, in a child
// process so that every input loads afresh.
//
// Input: the whole input is the list and the detail area; its first byte
// also picks the tag the walks look for.
#include <varda/aging.h>
#include <varda/flash.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <nor_flash.h>

#include "fuzz.h"

namespace {

constexpr uint32_t kDetail = 0x20000;
constexpr uint32_t kDetailSize = 0x2000;

uint32_t g_calls = 0;
void count(uint32_t cls, uint32_t tag, const void *data, uint32_t)
{
    FUZZ_CHECK(cls <= 9 && tag <= 0xff && data != nullptr, "callback of class %u", cls);
    ++g_calls;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool flash = varda::test::install_nor_flash(0, "aging", 0x30000, 0x1000) != nullptr;
    FUZZ_CHECK(flash, "no flash");
    if (size == 0 || size > kDetailSize)
        return 0;
    const uint16_t tag = data[0];
    auto *list = static_cast<uint16_t *>(std::malloc(size));
    std::memcpy(list, data, size);
    const auto len = static_cast<int32_t>(size);

    uint16_t *found = nullptr;
    uint16_t value_len = 0;
    if (tlv_get_v_from_tlv(list, len, tag, &found) == 0)
        FUZZ_CHECK(reinterpret_cast<uint8_t *>(found) + 4 + found[0] <= reinterpret_cast<uint8_t *>(list) + size,
                   "found element past the list");
    (void)tlv_get_v_len_from_tlv(list, len, tag, &value_len);
    int32_t left = len;
    for (uint16_t *at = list; at != nullptr;) {
        uint16_t *cur = nullptr;
        at = tlv_get_next_v_from_tlv(at, &left, &cur);
        FUZZ_CHECK(left >= 0, "left %d", left);
    }
    left = len;
    for (uint16_t *at = list; at != nullptr;)
        at = tlv_get_netx_tlv(at, &left);

    aging_config_info cfg{};
    cfg.seg_flash = 0;
    cfg.seg_offset = 0;
    cfg.detail_flash = 0;
    cfg.detail_offset = kDetail;
    cfg.detail_size = kDetailSize;
    (void)aging_config(&cfg);
    (void)aging_seg_area_erase(0, AGING_SEG_SIZE);
    const aging_tlv_handle items{list, static_cast<uint32_t>(size)};
    (void)aging_seg_config(&items);
    FUZZ_CHECK(aging_flash_flag_is_valid() == 1, "header not written");

    std::vector<uint8_t> area(kDetailSize, 0xFF);
    std::memcpy(area.data(), data, size);
    FUZZ_CHECK(dc_flash_write(0, kDetail, kDetailSize, area.data()) == DC_OK, "detail area not written");
    const pid_t child = fork();
    if (child == 0) {
        uint32_t pass = 0;
        for (uint32_t id = 1; id <= 9; ++id)
            (void)aging_seg_test_result_get(&pass, id, count);
        const uint8_t v[8] = {};
        (void)aging_result_add_to_flash(0x30C, sizeof v, v);
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    FUZZ_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0, "child status 0x%x", status);
    std::free(list);
    return 0;
}
