// The SerDes, timing-ring, PCIe control, ISSU and I/O-fabric front ends,
// one row per call: the record each sends, what it hands back, its result
// when the request fails or the node is missing, and the arguments it
// refuses without a request.
// Rows leave their trailing fields at the defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <varda/iofabric.h>
#include <varda/pcie.h>
#include <varda/serdes.h>
#include <varda/tring.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <varda_sim/scripted_node.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using testing::HasSubstr;
using varda::sim::Board;
using varda::sim::ScriptedNode;

using Bytes = std::vector<uint8_t>;

// Packs 32-bit words into bytes in host order, the same way the driver lays out its records. For
// example, W({1, 2}) gives 8 bytes, and on a little-endian host these are 01 00 00 00 02 00 00 00.
Bytes W(std::initializer_list<uint32_t> words)
{
    Bytes b(words.size() * 4);
    std::memcpy(b.data(), std::data(words), b.size());
    return b;
}
// Same packing for a run-time vector, used with the Count results.
Bytes W(const std::vector<uint32_t> &words)
{
    Bytes b(words.size() * 4);
    std::memcpy(b.data(), words.data(), b.size());
    return b;
}
// Packs 16-bit fields. The readapt records carry their two lane values as halves, not whole words.
Bytes H(std::initializer_list<uint16_t> halves)
{
    Bytes b(halves.size() * 2);
    std::memcpy(b.data(), std::data(halves), b.size());
    return b;
}
// A pointer as two words, low then high. On a 32-bit host the high word is 0, so a record with a
// 64-bit pointer field compares the same on either width.
Bytes Q(const void *p) { return W({static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)),
                                   static_cast<uint32_t>(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)) >> 32)}); }
// n zero bytes. For example, Z(84) stands for the 21 zeroed words that the CTLE parameter request
// reserves for its answer.
Bytes Z(std::size_t n) { return Bytes(n, 0); }
// Concatenates two byte runs, so a record can be written as words, halves and raw bytes joined in
// order.
Bytes operator+(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// Gives n distinct words 0x100, 0x101 and so on. If an output is copied at a wrong offset, or is
// cut short, the comparison shows a mismatch instead of matching zeros.
std::vector<uint32_t> Count(uint32_t n)
{
    std::vector<uint32_t> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = 0x100 + i;
    return v;
}

// The fill for every output that the call must leave alone. The failure checks compare whole
// arrays against it.
constexpr uint32_t kSentinel = 0xA5A5A5A5;

// The caller's outputs, filled with the sentinel before each call.
struct Outs {
    // 512 words is large enough for the widest output here, the 484-word signal quality result.
    std::array<uint32_t, 512> w;
    // Every Outs starts fully filled with the sentinel, so a fresh Outs is also the expected state
    // after a failure that writes nothing.
    Outs() { w.fill(kSentinel); }
    uint32_t *p(std::size_t i) { return &w[i]; }
    // A byte view of the same words, for outputs that are strings or byte buffers and for
    // comparing row.out from the first byte.
    uint8_t *bytes() { return reinterpret_cast<uint8_t *>(w.data()); }
};

// A buffer the eye scan can pass in one 32-bit word.
char *LowBuffer()
{
    // Maps one page on first use and shares it across all rows and tests. It is never unmapped.
    // MAP_32BIT, where the platform defines it, asks for a low address so the pointer fits the eye
    // scan's 32-bit buffer word. A failed mapping yields nullptr.
    static char *buf = [] {
        int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_32BIT
        flags |= MAP_32BIT;
#endif
        void *p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, flags, -1, 0);
        return p == MAP_FAILED ? nullptr : static_cast<char *>(p);
    }();
    return buf;
}

// Fixed inputs whose values must show up unchanged in the records. kCtleOk holds 3 and 7, which
// set_ctle_rx accepts, while the refusal table shows 4 in the first slot and 8 in the third are
// rejected.
const uint8_t kData[4] = {1, 2, 3, 4};
const uint32_t kFive[5] = {1, 2, 3, 4, 5};
const uint32_t kSix[6] = {6, 5, 4, 3, 2, 1};
const uint32_t kFir[3] = {7, 8, 9};
const uint32_t kCtleOk[4] = {3, 3, 7, 7};

// Refills the same static 80 bytes with 0 to 79 on every call. The row's call and its expected
// record both call Tap, so they always see identical contents.
uint8_t *Tap()
{
    static uint8_t tap[80];
    for (int i = 0; i < 80; ++i)
        tap[i] = static_cast<uint8_t>(i);
    return tap;
}

// serdes and lane both name /dev/serdes0 but open it with different flags (O_SYNC only for
// serdes). para is a node of its own.
enum class Node { para, serdes, lane, tring, pcie, issu, iof };

// Per-node facts: where the node lives, the open flags the driver must use, and the default
// results for a missing node and a failed request.
struct NodeFacts {
    const char *path;
    int flags;
    int missing;  // result when the node cannot be opened
    int failed;   // result when the request fails
    std::unique_ptr<ScriptedNode> (*make)();
};

// The codes differ by front end. For example, the timing ring gives 13 when its node is missing
// and 0x2F0005F when a request fails, PCIe gives -1 and -2, and ISSU and the I/O fabric give -1 on
// a failed request. The trailing return is reached by no enumerator.
NodeFacts Facts(Node n)
{
    switch (n) {
    case Node::para:
        return {"/dev/serdes_para", O_RDWR | O_NOFOLLOW, 0x8C00007, 0x8C0005F, ScriptedNode::serdes_para};
    case Node::serdes:
        return {"/dev/serdes0", O_RDWR | O_SYNC | O_NOFOLLOW, 0x8C00007, 0x8C0005F, ScriptedNode::serdes0};
    case Node::lane:
        return {"/dev/serdes0", O_RDWR | O_NOFOLLOW, 0x8C00007, 0x8C0005F, ScriptedNode::serdes0};
    case Node::tring:
        return {"/dev/vexo_tring0", O_RDWR | O_NOFOLLOW, 13, 0x2F0005F, ScriptedNode::tring};
    case Node::pcie:
        return {"/dev/pcie0", O_RDWR | O_SYNC | O_NOFOLLOW, -1, -2, ScriptedNode::pcie0};
    case Node::issu:
        return {"/dev/issu_qiv", O_RDONLY | O_NONBLOCK | O_NOFOLLOW, 0x1940000D, -1, ScriptedNode::issu};
    case Node::iof:
        return {"/dev/sattoq", O_RDONLY | O_NONBLOCK | O_NOFOLLOW, 13, -1, ScriptedNode::sattoq};
    }
    return {};
}

// One front-end call under test. The expected record is a function of Outs because some records
// embed the address of the caller's own output buffer.
struct Row {
    // Used as the test-name suffix, so it must be unique and a valid identifier.
    const char *name;
    Node node;
    // The request code the node must receive. It is also the key under which the row's answer is
    // scripted.
    uint32_t cmd;
    std::function<int(Outs &)> call;
    std::function<Bytes(Outs &)> record;  // as sent
    // What the scripted node returns for this request: a result, the words copied back into the
    // record, and bytes written through the record's buffer pointer, as the eye scan test shows
    // with the string "eye".
    ScriptedNode::Answer answer;
    Bytes out;                            // the caller's outputs after success, from its first byte
    // The call's result on success. For ISSU and the timer frequency this is a value from the
    // answer, not 0.
    int ok = 0;
    // Overrides: the result of a failed request and of a missing node
    // (0: the node's own), what the outputs hold after a failure (null:
    // untouched), bytes behind the buffer words, the argument value of a
    // request without a record, and a pointer slot not to compare.
    int failed = 0;
    // 0 keeps the node's missing code from Facts. For example, pci_snapshot sets 0 here and so
    // uses PCIe's -1.
    int missing = 0;
    // Some calls write their outputs even on failure. gpio_level_get zeroes its word, and the
    // snapshot terminates byte 15. This hook applies the same change to the expected sentinel
    // fill.
    std::function<void(Outs &)> after_failure = nullptr;
    // The contents behind each buffer pointer in the record, checked in order. For example,
    // pci_cfg_write passes its value 0xCAFE through a pointer rather than in the record.
    std::vector<Bytes> behind = {};
    // Checked only when set. Calls with no record, such as init, pass their argument in the ioctl
    // value itself.
    std::optional<uintptr_t> value = std::nullopt;
    // Byte offset of an 8-byte slot that is zeroed before comparing. pci_cfg_write uses 24, words
    // 6 and 7, which hold a pointer to a local the test cannot know, and its expected record has
    // zeros there.
    int skip_slot = -1;
};

// Wraps a fixed record that does not depend on where the outputs are.
std::function<Bytes(Outs &)> R(Bytes b)
{
    return [b](Outs &) { return b; };
}

// Worked cases in the rows: readapt sends only 16 bits of each lane value, so 0x12345 goes as
// 0x2345. nb_serdes_init(2, 5) and (258, 5) both send argument 0x20005, so only the low byte of
// the macro reaches it. interval 25 is sent as 4119873, and reading 4119873 back gives 25 again.
// dfe_data copies three words and then one byte (0x77), leaving the rest of the fourth word at the
// sentinel.
const std::vector<Row> kRows = {
    // ---- parameter calls ----
    {"dfe_data", Node::para, 0xFF010006,
     [](Outs &o) { return (int)dc_serdes_get_dfe_data(1, 2, reinterpret_cast<dc_serdes_dfe_data *>(o.w.data())); },
     R(W({1, 2, 0, 0, 0, 0})), {0, {10, 11, 12, 0x77}}, W({10, 11, 12}) + Bytes{0x77, 0xA5, 0xA5, 0xA5}},
    {"ffe_data", Node::para, 0xFF010007, [](Outs &o) { return (int)dc_serdes_get_ffe_data(1, 2, 9, o.p(0)); },
     R(W({1, 2, 9, 0})), {0, {0x55}}, W({0x55})},
    {"tx_para", Node::serdes, 0xFF010029, [](Outs &) { return (int)dc_serdes_set_tx_para(1, 2, kFive); },
     R(W({1, 2, 1, 2, 3, 4, 5})), {}, {}},
    {"ctle_rx_limits", Node::serdes, 0xFF01002A, [](Outs &) { return (int)dc_serdes_set_ctle_rx(1, 2, 6, kCtleOk); },
     R(W({1, 2, 6, 3, 3, 7, 7})), {}, {}},
    {"tx_cfg", Node::serdes, 0xFF01002B, [](Outs &o) { return (int)dc_serdes_get_tx_cfg(1, 2, o.p(0)); },
     R(W({1, 2, 0, 0, 0, 0, 0})), {0, {1, 2, 3, 4, 5}}, W({1, 2, 3, 4, 5})},
    {"rx_cfg", Node::serdes, 0xFF01002C, [](Outs &o) { return (int)dc_serdes_get_rx_cfg(1, 2, 6, o.p(0)); },
     R(W({1, 2, 6, 0, 0, 0, 0})), {0, {1, 2, 3, 4}}, W({1, 2, 3, 4})},
    {"eye_scope", Node::serdes, 0xFF01002D,
     [](Outs &o) { return (int)dc_serdes_get_eye_scope(1, 2, 6, o.p(0), o.p(1)); }, R(W({1, 2, 6, 0, 0})),
     {0, {7, 8}}, W({7, 8})},
    {"prbs_tx_7", Node::serdes, 0xFF010030, [](Outs &) { return (int)dc_serdes_start_prbs_tx_test(1, 2, 7); },
     R(W({1, 2, 7})), {}, {}},
    {"prbs_tx_stop", Node::serdes, 0xFF010031, [](Outs &) { return (int)dc_serdes_stop_prbs_tx_test(1, 2); },
     R(W({1, 2})), {}, {}},
    {"prbs_rx", Node::serdes, 0xFF010032, [](Outs &) { return (int)dc_serdes_start_prbs_rx_test(1, 2, 3); },
     R(W({1, 2, 3})), {}, {}},
    {"prbs_rx_stop", Node::serdes, 0xFF010033, [](Outs &) { return (int)dc_serdes_stop_prbs_rx_test(1, 2); },
     R(W({1, 2})), {}, {}},
    {"prbs_result", Node::serdes, 0xFF010034, [](Outs &o) { return (int)dc_serdes_get_prbstest_result(1, 2, o.p(0)); },
     R(W({1, 2, 0})), {0, {42}}, W({42})},
    {"readapt_ctle_16bit", Node::serdes, 0xFF01002E,
     [](Outs &) { return (int)dc_serdes_readapt_rx_ctle(3, 0x12345, 0x6789A); }, R(W({3}) + H({0x2345, 0x789A})), {}, {}},
    {"readapt_dfe_16bit", Node::serdes, 0xFF01002F,
     [](Outs &) { return (int)dc_serdes_readapt_rx_dfe(2, 0x10001, 2, 0xFFFF3); },
     R(W({2}) + H({1, 2, 0xFFF3, 0})), {}, {}},
    {"ctle_para", Node::serdes, 0xFF010035, [](Outs &o) { return (int)dc_serdes_get_ctle_para(1, 2, o.w.data()); },
     R(W({1, 2}) + Z(84)), {0, Count(21)}, W(Count(21))},
    {"dfe_para", Node::serdes, 0xFF010036, [](Outs &o) { return (int)dc_serdes_get_dfe_para(1, 2, o.w.data()); },
     R(W({1, 2}) + Z(88)), {0, Count(22)}, W(Count(22))},

    // ---- per-lane calls ----
    {"tx2rx_serial_set", Node::lane, 0xFF010000, [](Outs &) { return (int)nb_serdes_set_tx2rx_serial(1, 2, 1); },
     R(W({1, 2, 1})), {}, {}},
    {"tx2rx_parallel_set", Node::lane, 0xFF010001, [](Outs &) { return (int)nb_serdes_set_tx2rx_parallel(1, 2, 1); },
     R(W({1, 2, 1})), {}, {}},
    {"rx2tx_parallel_set", Node::lane, 0xFF010002, [](Outs &) { return (int)nb_serdes_set_rx2tx_parallel(1, 2, 0); },
     R(W({1, 2, 0})), {}, {}},
    {"tx2rx_parallel_get", Node::lane, 0xFF01000B,
     [](Outs &o) { return (int)nb_serdes_get_tx2rx_parallel(1, 2, o.p(0)); }, R(W({1, 2, 0})), {0, {1}}, W({1})},
    {"rx2tx_parallel_get", Node::lane, 0xFF01000C,
     [](Outs &o) { return (int)nb_serdes_get_rx2tx_parallel(1, 2, o.p(0)); }, R(W({1, 2, 0})), {0, {1}}, W({1})},
    {"pll_status", Node::lane, 0xFF01000E, [](Outs &o) { return (int)nb_serdes_get_pll_status(1, 2, o.p(0)); },
     R(W({1, 2, 0})), {0, {3}}, W({3})},
    {"tx_fir_set", Node::lane, 0xFF010010, [](Outs &) { return (int)nb_serdes_set_tx_fir(1, 2, kFir); },
     R(W({1, 2, 7, 8, 9})), {}, {}},
    {"tx_fir_get", Node::lane, 0xFF010011, [](Outs &o) { return (int)nb_serdes_get_tx_fir(1, 2, o.p(0)); },
     R(W({1, 2, 0, 0, 0})), {0, {7, 8, 9}}, W({7, 8, 9})},
    {"rx_ctle_set", Node::lane, 0xFF010012, [](Outs &) { return (int)nb_serdes_set_rx_ctle(1, 2, kSix); },
     R(W({1, 2, 6, 5, 4, 3, 2, 1})), {}, {}},
    {"rx_ctle_get", Node::lane, 0xFF010013, [](Outs &o) { return (int)nb_serdes_get_rx_ctle(1, 2, o.p(0)); },
     R(W({1, 2}) + Z(24)), {0, {6, 5, 4, 3, 2, 1}}, W({6, 5, 4, 3, 2, 1})},
    {"rx_tap_set", Node::lane, 0xFF010015, [](Outs &) { return (int)nb_serdes_set_rx_tap(1, 2, Tap()); },
     R(W({1, 2}) + Bytes(Tap(), Tap() + 80)), {}, {}},
    {"rx_tap_get", Node::lane, 0xFF010016, [](Outs &o) { return (int)nb_serdes_get_rx_tap(1, 2, o.w.data()); },
     R(W({1, 2}) + Z(80)), {0, Count(20)}, W(Count(20))},
    {"loopback_5", Node::lane, 0xFF010017, [](Outs &) { return (int)nb_serdes_set_loopback(1, 2, 5); },
     R(W({1, 2, 5})), {}, {}},
    {"loopback_get", Node::lane, 0xFF010018, [](Outs &o) { return (int)nb_serdes_get_loopback(1, 2, o.p(0)); },
     R(W({1, 2, 0})), {0, {4}}, W({4})},
    {"eye_scan_full", Node::lane, 0xFF010019,
     [](Outs &o) { return (int)nb_serdes_eye_scan_full(1, 2, LowBuffer(), 64, o.p(0)); },
     [](Outs &) { return W({1, 2, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(LowBuffer())), 64, kSentinel}); },
     {0, {100}}, W({100})},
    {"eye_scan_four_point", Node::lane, 0xFF010020,
     [](Outs &o) { return (int)nb_serdes_eye_scan_four_point(1, 2, o.p(0)); }, R(W({1, 2, 0, 0, 0, 0})),
     {0, {1, 2, 3, 4}}, W({1, 2, 3, 4})},
    {"rx_prbs_enable", Node::lane, 0xFF010021, [](Outs &) { return (int)nb_serdes_enable_rx_prbs(1, 2, 8); },
     R(W({1, 2, 8})), {}, {}},
    {"rx_prbs_get", Node::lane, 0xFF010022, [](Outs &o) { return (int)nb_serdes_get_rx_prbs(1, 2, o.p(0)); },
     R(W({1, 2, 0})), {0, {7}}, W({7})},
    {"tx_prbs_enable", Node::lane, 0xFF010023, [](Outs &) { return (int)nb_serdes_enable_tx_prbs(1, 2, 7); },
     R(W({1, 2, 7})), {}, {}},
    {"tx_prbs_get", Node::lane, 0xFF010024, [](Outs &o) { return (int)nb_serdes_get_tx_prbs(1, 2, o.p(0)); },
     R(W({1, 2, 0})), {0, {7}}, W({7})},
    {"prbs_status", Node::lane, 0xFF010025, [](Outs &o) { return (int)nb_serdes_get_prbs_status(1, 2, o.p(0)); },
     R(W({1, 2, 0, 0, 0, 0, 0})), {0, {1, 2, 3, 4, 5}}, W({1, 2, 3, 4, 5})},
    {"reg_read", Node::lane, 0xFF010027, [](Outs &o) { return (int)nb_serdes_reg_read(1, 2, 0x4000, o.p(0)); },
     R(W({1, 2, 0x4000, 0})), {0, {0x8001}}, W({0x8001})},
    {"reg_write", Node::lane, 0xFF010028, [](Outs &) { return (int)nb_serdes_reg_write(1, 2, 0x4000, 0x1234); },
     R(W({1, 2, 0x4000, 0x1234})), {}, {}},
    {"init_all", Node::lane, 0xFF010038, [](Outs &) { return (int)nb_serdes_init_all(); }, R({}), {}, {}, 0, 0, 0,
     nullptr, {}, uintptr_t{0}},
    {"init_2_5", Node::lane, 0xFF010039, [](Outs &) { return (int)nb_serdes_init(2, 5); }, R({}), {}, {}, 0, 0, 0,
     nullptr, {}, uintptr_t{0x20005}},
    {"init_macro_258", Node::lane, 0xFF010039, [](Outs &) { return (int)nb_serdes_init(258, 5); }, R({}), {}, {}, 0,
     0, 0, nullptr, {}, uintptr_t{0x20005}},
    {"rx_cdr_lane3", Node::lane, 0xFF01003A, [](Outs &) { return (int)nb_serdes_set_rx_cdr(1, 3, 0x77); },
     R(W({1, 3, 0x4696, 0x77})), {}, {}},
    {"lane_status_set", Node::lane, 0xFF01003B, [](Outs &) { return (int)nb_serdes_set_lane_status(1, 2, 1); },
     R(W({1, 2, 1})), {}, {}},
    {"lane_status_get", Node::lane, 0xFF01003C, [](Outs &o) { return (int)nb_serdes_get_lane_status(1, 2, o.p(0)); },
     R(W({1, 2, 0})), {0, {1}}, W({1})},
    {"single_lane_init", Node::lane, 0xFF01003D, [](Outs &) { return (int)nb_serdes_single_lane_init(1, 2, 3, 4); },
     R(W({1, 2, 3, 4})), {}, {}},
    {"signal_quality", Node::lane, 0xFF01003E,
     [](Outs &o) { return (int)nb_serdes_signal_quality_test(1, 2, 1, o.w.data()); }, R(W({1, 2, 1}) + Z(1936)),
     {0, Count(484)}, W(Count(484))},
    {"firmware_four_point", Node::lane, 0xFF01003F,
     [](Outs &o) { return (int)nb_serdes_eye_scan_firmware_four_point(1, 2, o.p(0)); }, R(W({1, 2, 0, 0, 0, 0})),
     {0, {4, 3, 2, 1}}, W({4, 3, 2, 1})},
    {"tx2rx_serial_get", Node::lane, 0xFF010040, [](Outs &o) { return (int)nb_serdes_get_tx2rx_serial(1, 2, o.p(0)); },
     R(W({1, 2, 0})), {0, {1}}, W({1})},
    {"rx_equalizer", Node::lane, 0xFF010041, [](Outs &) { return (int)nb_serdes_set_rx_equalizer(1, 2, 3, 4); },
     R(W({1, 2, 3, 4})), {}, {}},
    {"delayed_init", Node::lane, 0xFF010042, [](Outs &) { return (int)nb_serdes_delayed_init(1, 2, 3, 4); },
     R(W({1, 2, 3, 4})), {}, {}},

    // ---- timing ring ----
    {"updown_set", Node::tring, 0xC0085401, [](Outs &) { return dc_tring_updown_set(3, 1); }, R(W({3, 1})), {}, {}},
    {"updown_get", Node::tring, 0xC0085402, [](Outs &o) { return dc_tring_updown_get(3, o.p(0)); },
     R(W({3, 0xFFFFFFFF})), {0, {1}}, W({1})},
    {"interval_25", Node::tring, 0xC0085403, [](Outs &) { return dc_tring_interval_time_set(3, 25); },
     R(W({3, 4119873})), {}, {}},
    {"interval_get_25", Node::tring, 0xC0085404, [](Outs &o) { return dc_tring_interval_time_get(3, o.p(0)); },
     R(W({3, 0})), {0, {4119873}}, W({25})},
    {"interval_get_0", Node::tring, 0xC0085404, [](Outs &o) { return dc_tring_interval_time_get(3, o.p(0)); },
     R(W({3, 0})), {0, {0}}, W({0})},
    {"dfx_doing", Node::tring, 0xC0245410, [](Outs &) { return dc_tring_dfx_doing(3, 0xC0245410); },
     R(W({3, 0, 0, 0, 0, 0, 0, 0, 0})), {}, {}},
    {"dfx_entry", Node::tring, 0xC0245410, [](Outs &) { return dc_tring_dfx_entry(":3,0"); },
     R(W({3, 0, 0, 0, 0, 0, 0, 0, 0})), {}, {}},

    // ---- PCIe control ----
    {"pcie_probe", Node::pcie, 0x5005, [](Outs &) { return nb_pcie_probe(0x19E5, 0x1234, 2); },
     R(W({2, 0x19E5, 0x1234})), {}, {}},
    {"pcie_init_all", Node::pcie, 0x5023, [](Outs &) { return nb_pcie_init_all(); }, R(W({0, 0, 0})), {}, {}},
    {"pcie_status", Node::pcie, 0x5008, [](Outs &o) { return nb_pcie_get_status(1, o.p(0)); },
     R(W({1, 0, 0, 0, 0, 0})), {0, {1, 2, 3, 4, 5}}, W({1, 2, 3, 4, 5}), 0, -1},
    {"pcie_err_count", Node::pcie, 0x5020, [](Outs &o) { return nb_pcie_get_err_count(1, 2, o.p(0)); },
     R(W({1, 2, 0})), {0, {9}}, W({9})},
    {"pcie_clear_err", Node::pcie, 0x5021, [](Outs &) { return nb_pcie_clear_err_count(1, 2); }, R(W({1, 2, 0})), {},
     {}},
    {"pci_bar", Node::pcie, 0x501F,
     [](Outs &o) {
         // The 64-bit base and the size are copied into the outputs only on success, so a failure
         // leaves the whole array at the sentinel as the row expects. The answer words 0x1000 and
         // 0x2 come back as the base's low and high halves, and 0x4000 as the size.
         uint64_t base = 0;
         uint32_t size = 0;
         const int rc = nb_pci_get_device_bar(0, 1, 2, 3, 4, &base, &size);
         if (rc == 0) {
             std::memcpy(o.p(0), &base, 8);
             o.w[2] = size;
         }
         return rc;
     },
     R(W({0, 1, 2, 3, 4, 0, 0, 0, 0, 0})), {0, {0x1000, 0x2, 0x4000}}, W({0x1000, 2, 0x4000})},
    {"pci_cfg_read", Node::pcie, 0x5001, [](Outs &o) { return nb_pci_config_read32(0, 1, 2, 3, 0x10, o.p(0)); },
     [](Outs &o) { return W({0, 1, 2, 3, 0x10, 0}) + Q(o.p(0)) + W({4, 0}); },
     {0, {}, {0xEF, 0xBE, 0xAD, 0xDE}}, W({0xDEADBEEF})},
    {"pci_cfg_write", Node::pcie, 0x5002, [](Outs &) { return nb_pci_config_write32(0, 1, 2, 3, 0x10, 0xCAFE); },
     R(W({0, 1, 2, 3, 0x10, 0, 0, 0, 4, 0})), {}, {}, 0, 0, 0, nullptr, {W({0xCAFE})}, std::nullopt, 24},
    {"pci_probe_order", Node::pcie, 0x5022, [](Outs &) { return nb_pci_device_probe(1, 2, 3, 4, 5, 6); },
     R(W({3, 4, 5, 6, 1, 2})), {}, {}},
    {"pci_remove_order", Node::pcie, 0x5024, [](Outs &) { return nb_pci_hotplug_remove_device(1, 2, 3, 4, 5, 6); },
     R(W({3, 4, 5, 6, 1, 2})), {}, {}},
    {"pci_snapshot", Node::pcie, 0x5026,
     [](Outs &o) { return nb_pci_get_snapshot_info(1, reinterpret_cast<char *>(o.bytes()), 16); },
     [](Outs &o) { return W({1, 0}) + Q(o.bytes()) + W({16, 0}); }, {0, {}, {'h', 'i', 0}},
     Bytes{'h', 'i', 0} + Bytes(12, 0xA5) + Bytes{0}, 0, -1, 0, [](Outs &o) { o.bytes()[15] = 0; }},

    // ---- ISSU ----
    {"issu_refcnt_7", Node::issu, 0x19400000, [](Outs &) { return nb_issu_refcnt_get(7); }, R(W({7, 0})), {0, {5}},
     {}, 5},
    {"issu_state_get", Node::issu, 0x19400002, [](Outs &) { return nb_issu_state_get(2); }, R(W({2, 0})), {0, {1}},
     {}, 1},
    {"issu_state_set", Node::issu, 0x19400001, [](Outs &) { return nb_issu_state_set(7, 1); }, R(W({7, 1, 0})), {},
     {}},
    {"issu_ins_1023", Node::issu, 0x19400003, [](Outs &) { return nb_issu_cmd_ins_get(1023); }, R(W({1023, 0})),
     {0, {4}}, {}, 4},
    {"issu_des", Node::issu, 0x19400004, [](Outs &) { return nb_issu_cmd_des_get(5); }, R(W({5, 0})), {0, {6}}, {},
     6},

    // ---- I/O fabric ----
    {"iof_i2c_config", Node::iof, 0xF0000000, [](Outs &o) { return nb_iof_i2c_config(o.w.data()); },
     R(Bytes(16, 0xA5)), {}, {}},
    {"iof_i2c_read_byte", Node::iof, 0xF0000001, [](Outs &o) { return nb_iof_i2c_read(0x12, 0x150, 7, o.w.data(), 8); },
     [](Outs &o) { return W({0x12}) + Bytes{0x50, 0, 0, 0} + W({7, 0}) + Q(o.w.data()) + W({8, 0}); },
     {0, {}, {'a', 'b', 'c'}}, Bytes{'a', 'b', 'c', 0xA5}},
    {"iof_i2c_write", Node::iof, 0xF0000002, [](Outs &) { return nb_iof_i2c_write(0x12, 0x150, 7, kData, 4); },
     [](Outs &) { return W({0x12}) + Bytes{0x50, 0, 0, 0} + W({7, 0}) + Q(kData) + W({4, 0}); }, {}, {}, 0, 0, 0,
     nullptr, {Bytes(kData, kData + 4)}},
    {"iof_i2c_write_read", Node::iof, 0xF0000003,
     [](Outs &o) { return nb_iof_i2c_write_read(1, 2, 2, kData, 4, o.w.data()); },
     [](Outs &o) { return W({1}) + Bytes{2, 0, 0, 0} + W({2, 0}) + Q(kData) + W({4, 0}) + Q(o.w.data()); },
     {0, {}, {9, 8, 7, 6}}, Bytes{9, 8, 7, 6}, 0, 0, 0, nullptr, {Bytes(4, 0xA5), Bytes{1, 2}}},
    {"iof_gpio_func", Node::iof, 0xF0000004, [](Outs &) { return nb_iof_gpio_func_set(5, 1, 2); },
     R(W({5, 1, 0, 2})), {}, {}},
    {"iof_gpio_level_set", Node::iof, 0xF0000005, [](Outs &) { return nb_iof_gpio_level_set(5, 1); },
     R(W({5, 0, 1, 0})), {}, {}},
    {"iof_gpio_level_get", Node::iof, 0xF0000006, [](Outs &o) { return nb_iof_gpio_level_get(5, o.p(0)); },
     R(W({5, 0, 0, 0})), {0, {1}}, W({1}), 0, 0, 0, [](Outs &o) { o.w[0] = 0; }},
    {"iof_spi_config", Node::iof, 0xF0000007, [](Outs &o) { return nb_iof_spi_config(o.w.data()); },
     R(Bytes(16, 0xA5)), {}, {}},
    {"iof_spi_read", Node::iof, 0xF0000008, [](Outs &o) { return nb_iof_spi_read(1, 2, o.w.data(), 8); },
     [](Outs &o) { return W({1, 2, 0, 0}) + Q(o.w.data()) + W({8, 0}); }, {0, {}, {5, 6}}, Bytes{5, 6, 0xA5}},
    {"iof_spi_write", Node::iof, 0xF0000009, [](Outs &) { return nb_iof_spi_write(1, 2, kData, 4); },
     [](Outs &) { return W({1, 2}) + Q(kData) + W({0, 0, 4, 0}); }, {}, {}, 0, 0, 0, nullptr,
     {Bytes(kData, kData + 4)}},
    {"iof_mdio_read", Node::iof, 0xF000000B, [](Outs &o) { return nb_iof_cpu_mdio_read(1, 2, 3, o.p(0)); },
     R(W({1, 2, 3, 0})), {0, {0xBEEF}}, W({0xBEEF})},
    {"iof_mdio_write", Node::iof, 0xF000000C, [](Outs &) { return nb_iof_cpu_mdio_write(1, 2, 3, 4); },
     R(W({1, 2, 3, 4})), {}, {}},
    {"iof_timer_base", Node::iof, 0xF0000010, [](Outs &o) { return nb_iof_timer_get_base_64bit(o.p(0), o.p(1)); },
     R(W({0, 0, 0})), {0, {0x11, 0x22, 0x33}}, W({0x11, 0x22})},
    {"iof_timer_freq", Node::iof, 0xF0000011, [](Outs &) { return static_cast<int>(nb_iof_timer_get_freq()); },
     R(W({0, 0, 0})), {0, {0, 0, 25000000}}, {}, 25000000, 0, 0},
};

// Makes gtest print a row by its name instead of dumping its bytes.
void PrintTo(const Row &r, std::ostream *os) { *os << r.name; }

class Calls : public testing::TestWithParam<Row> {};

// Missing node first (the node is opened by the first call that finds
// it), then a served request, then a failed one.
TEST_P(Calls, RecordOutputsFailureAndMissingNode)
{
    // The three phases run in order against one node: missing, then served, then failed. The
    // missing phase must come first because the board has no node until it is added below.
    const Row &row = GetParam();
    const NodeFacts facts = Facts(row.node);
    // A row override of 0 means none, so the node's default code from Facts applies.
    const int missing = row.missing != 0 ? row.missing : facts.missing;
    const int failed = row.failed != 0 ? row.failed : facts.failed;
    // The timer frequency answers 0 for every failure.
    const bool freq = row.cmd == 0xF0000011;

    {
        // With no node on the board, the call must return the missing code and leave every output
        // word at the sentinel, except for what after_failure writes.
        Outs o;
        EXPECT_EQ(row.call(o), freq ? 0 : missing) << "node missing";
        Outs expect;
        if (row.after_failure)
            row.after_failure(expect);
        EXPECT_EQ(o.w, expect.w) << "outputs after a missing node";
    }

    // The node is added only now. The answer is scripted under the row's request code, so any
    // other code would be answered by the node's own defaults.
    auto &node = Board::instance().add(facts.path, facts.make());
    node.answers[row.cmd] = row.answer;
    {
        Outs o;
        // Exactly one request must reach the node. Front ends that issue several requests are
        // tested separately below.
        ASSERT_EQ(row.call(o), row.ok);
        ASSERT_EQ(node.calls.size(), 1u);
        const ScriptedNode::Call &c = node.calls[0];
        EXPECT_EQ(c.cmd, row.cmd);
        Bytes record = c.record;
        Bytes expect = row.record(o);
        // Zeroes the pointer slot in the actual record only if the record is long enough. A
        // shorter record then fails the comparison instead of being written past its end.
        if (row.skip_slot >= 0 && record.size() >= static_cast<std::size_t>(row.skip_slot) + 8)
            std::fill_n(record.begin() + row.skip_slot, 8, 0);
        EXPECT_EQ(record, expect) << "record";
        if (row.value) {
            EXPECT_EQ(c.arg, *row.value);
        }
        // Each expected behind-buffer run must have a matching captured run. ASSERT stops before
        // indexing past the node's list.
        for (std::size_t i = 0; i < row.behind.size(); ++i) {
            ASSERT_LT(i, c.behind.size());
            EXPECT_EQ(c.behind[i], row.behind[i]) << "bytes behind buffer word " << i;
        }
        // Only the first out.size() bytes are compared, so output words past that may hold
        // anything.
        EXPECT_EQ(Bytes(o.bytes(), o.bytes() + row.out.size()), row.out) << "outputs";
        // The served call opened the node exactly once, with the facts' flags. The earlier
        // missing-node attempt leaves no entry because the node did not exist then.
        EXPECT_EQ(node.open_flags, std::vector<int>{facts.flags});
    }

    // Makes the next request fail. The driver must then return the failure code and leave the
    // outputs as after_failure describes.
    node.fail_nth(1);
    {
        Outs o;
        EXPECT_EQ(row.call(o), freq ? 0 : failed) << "request failed";
        Outs expect;
        if (row.after_failure)
            row.after_failure(expect);
        EXPECT_EQ(o.w, expect.w) << "outputs after a failed request";
    }
}

// Names each instance by its row, so a failing row is reported by name.
INSTANTIATE_TEST_SUITE_P(Periphery, Calls, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row> &i) { return std::string(i.param.name); });

// ---- refused arguments: no request; the node opened or not ----

struct Refusal {
    // Each refusal names a call whose arguments the front end rejects with code before sending any
    // request.
    const char *name;
    Node node;
    std::function<int()> call;
    int code;
    // When true, the node is opened before the argument is checked, so one open is recorded even
    // though no request is sent.
    bool opens;  // the argument is judged after the open
};

// The highest page-aligned address. On a 64-bit host it does not fit in 32 bits, so a 32-bit
// buffer word cannot carry it.
char *High() { return reinterpret_cast<char *>(static_cast<uintptr_t>(UINTPTR_MAX) & ~uintptr_t{0xFFF}); }

// Just past the accepted values in kCtleOk: 4 in the first slot and 8 in the third, each refused
// on its own.
const uint32_t kCtleHigh0[4] = {4, 0, 0, 0};
const uint32_t kCtleHigh2[4] = {0, 0, 8, 0};

// Limits shown by the pairs: PRBS pattern 8 is refused while 7 is sent, loopback 6 while 5 is
// sent, timing interval 26 while 25 is sent, signal quality type 2 while 1 is sent, ISSU module 8,
// state 2 and index 1024 while 7, 1 and 1023 are sent. The timing ring refuses null outputs with 1
// but an interval with 0x2F00001.
const std::vector<Refusal> kRefusals = {
    {"ctle_rx_4000", Node::serdes, [] { return (int)dc_serdes_set_ctle_rx(1, 2, 0, kCtleHigh0); }, 0x8C00001, false},
    {"ctle_rx_0080", Node::serdes, [] { return (int)dc_serdes_set_ctle_rx(1, 2, 0, kCtleHigh2); }, 0x8C00001, false},
    {"ctle_rx_null", Node::serdes, [] { return (int)dc_serdes_set_ctle_rx(1, 2, 0, nullptr); }, 0x8C00001, false},
    {"prbs_tx_8", Node::serdes, [] { return (int)dc_serdes_start_prbs_tx_test(1, 2, 8); }, 0x8C00001, false},
    {"prbs_rx_8", Node::serdes, [] { return (int)dc_serdes_start_prbs_rx_test(1, 2, 8); }, 0x8C00001, false},
    {"readapt_ctle_macro4", Node::serdes, [] { return (int)dc_serdes_readapt_rx_ctle(4, 0, 0); }, 0x8C00001, false},
    {"readapt_dfe_macro4", Node::serdes, [] { return (int)dc_serdes_readapt_rx_dfe(4, 0, 0, 0); }, 0x8C00001, false},
    {"dfe_data_null", Node::para, [] { return (int)dc_serdes_get_dfe_data(1, 2, nullptr); }, 0x8C00001, false},
    {"ffe_data_null", Node::para, [] { return (int)dc_serdes_get_ffe_data(1, 2, 0, nullptr); }, 0x8C00001, false},
    {"tx_para_null", Node::serdes, [] { return (int)dc_serdes_set_tx_para(1, 2, nullptr); }, 0x8C00001, false},
    {"tx_cfg_null", Node::serdes, [] { return (int)dc_serdes_get_tx_cfg(1, 2, nullptr); }, 0x8C00001, false},
    {"rx_cfg_null", Node::serdes, [] { return (int)dc_serdes_get_rx_cfg(1, 2, 0, nullptr); }, 0x8C00001, false},
    {"eye_scope_null", Node::serdes,
     [] {
         // v is only an output. The refusal comes from the null second output.
         uint32_t v;
         return (int)dc_serdes_get_eye_scope(1, 2, 0, &v, nullptr);
     },
     0x8C00001, false},
    {"prbs_result_null", Node::serdes, [] { return (int)dc_serdes_get_prbstest_result(1, 2, nullptr); }, 0x8C00001,
     false},
    {"ctle_para_null", Node::serdes, [] { return (int)dc_serdes_get_ctle_para(1, 2, nullptr); }, 0x8C00001, false},
    {"dfe_para_null", Node::serdes, [] { return (int)dc_serdes_get_dfe_para(1, 2, nullptr); }, 0x8C00001, false},

    {"tx2rx_parallel_null", Node::lane, [] { return (int)nb_serdes_get_tx2rx_parallel(1, 2, nullptr); }, 0x8C00001,
     false},
    {"rx2tx_parallel_null", Node::lane, [] { return (int)nb_serdes_get_rx2tx_parallel(1, 2, nullptr); }, 0x8C00001,
     false},
    {"pll_null", Node::lane, [] { return (int)nb_serdes_get_pll_status(1, 2, nullptr); }, 0x8C00001, false},
    {"tx_fir_set_null", Node::lane, [] { return (int)nb_serdes_set_tx_fir(1, 2, nullptr); }, 0x8C00001, false},
    {"tx_fir_get_null", Node::lane, [] { return (int)nb_serdes_get_tx_fir(1, 2, nullptr); }, 0x8C00001, false},
    {"rx_ctle_set_null", Node::lane, [] { return (int)nb_serdes_set_rx_ctle(1, 2, nullptr); }, 0x8C00001, false},
    {"rx_ctle_get_null", Node::lane, [] { return (int)nb_serdes_get_rx_ctle(1, 2, nullptr); }, 0x8C00001, false},
    {"rx_tap_set_null", Node::lane, [] { return (int)nb_serdes_set_rx_tap(1, 2, nullptr); }, 0x8C00001, false},
    {"rx_tap_get_null", Node::lane, [] { return (int)nb_serdes_get_rx_tap(1, 2, nullptr); }, 0x8C00001, false},
    {"loopback_6", Node::lane, [] { return (int)nb_serdes_set_loopback(1, 2, 6); }, 0x8C00001, true},
    {"loopback_get_null", Node::lane, [] { return (int)nb_serdes_get_loopback(1, 2, nullptr); }, 0x8C00001, false},
    {"eye_scan_null_str", Node::lane,
     [] {
         // A valid offset pointer isolates the null buffer as the reason for the refusal.
         uint32_t off = 0;
         return (int)nb_serdes_eye_scan_full(1, 2, nullptr, 64, &off);
     },
     0x8C00001, false},
    {"eye_scan_len0", Node::lane,
     [] {
         // A real low buffer with length 0 is refused just as a null buffer is.
         uint32_t off = 0;
         return (int)nb_serdes_eye_scan_full(1, 2, LowBuffer(), 0, &off);
     },
     0x8C00001, false},
    {"eye_scan_null_offset", Node::lane, [] { return (int)nb_serdes_eye_scan_full(1, 2, LowBuffer(), 64, nullptr); },
     0x8C00001, false},
    {"four_point_null", Node::lane, [] { return (int)nb_serdes_eye_scan_four_point(1, 2, nullptr); }, 0x8C00001,
     false},
    {"rx_prbs_null", Node::lane, [] { return (int)nb_serdes_get_rx_prbs(1, 2, nullptr); }, 0x8C00001, true},
    {"tx_prbs_null", Node::lane, [] { return (int)nb_serdes_get_tx_prbs(1, 2, nullptr); }, 0x8C00001, true},
    {"prbs_status_null", Node::lane, [] { return (int)nb_serdes_get_prbs_status(1, 2, nullptr); }, 0x8C00001, true},
    {"reg_read_null", Node::lane, [] { return (int)nb_serdes_reg_read(1, 2, 0x4000, nullptr); }, 0x8C00001, true},
    {"lane_status_null", Node::lane, [] { return (int)nb_serdes_get_lane_status(1, 2, nullptr); }, 0x8C00001, true},
    {"signal_quality_null", Node::lane, [] { return (int)nb_serdes_signal_quality_test(1, 2, 0, nullptr); },
     0x8C00001, false},
    {"signal_quality_type2", Node::lane,
     [] {
         // A valid buffer of full size, so the refusal comes from type 2 alone, which is checked
         // after the open.
         static uint32_t out[484];
         return (int)nb_serdes_signal_quality_test(1, 2, 2, out);
     },
     0x8C00001, true},
    {"firmware_four_point_null", Node::lane, [] { return (int)nb_serdes_eye_scan_firmware_four_point(1, 2, nullptr); },
     0x8C00001, false},
    {"tx2rx_serial_null", Node::lane, [] { return (int)nb_serdes_get_tx2rx_serial(1, 2, nullptr); }, 0x8C00001,
     false},
    {"power_status_null", Node::lane, [] { return (int)nb_serdes_get_power_status(1, 2, nullptr); }, 0x8C00001,
     false},

    {"updown_get_null", Node::tring, [] { return dc_tring_updown_get(3, nullptr); }, 1, false},
    {"interval_get_null", Node::tring, [] { return dc_tring_interval_time_get(3, nullptr); }, 1, false},
    {"interval_26", Node::tring, [] { return dc_tring_interval_time_set(3, 26); }, 0x2F00001, false},
    {"dfx_bad_cmd", Node::tring, [] { return dc_tring_dfx_doing(3, 0xC0245411); }, 1, true},
    {"dfx_entry_n1", Node::tring, [] { return dc_tring_dfx_entry(":3,1"); }, 1, true},
    {"dfx_entry_bare", Node::tring, [] { return dc_tring_dfx_entry("3"); }, 1, false},
    {"dfx_entry_null", Node::tring, [] { return dc_tring_dfx_entry(nullptr); }, 1, false},

    {"pcie_status_null", Node::pcie, [] { return nb_pcie_get_status(1, nullptr); }, -1, false},
    {"pcie_err_count_null", Node::pcie, [] { return nb_pcie_get_err_count(1, 2, nullptr); }, -1, true},
    {"pci_bar_null", Node::pcie,
     [] {
         // The size pointer is valid, and only the null base pointer is refused, after the open.
         uint32_t size;
         return nb_pci_get_device_bar(0, 1, 2, 3, 4, nullptr, &size);
     },
     -1, true},
    {"pci_cfg_read_null", Node::pcie, [] { return nb_pci_config_read32(0, 1, 2, 3, 0, nullptr); }, -1, false},
    {"pci_snapshot_null", Node::pcie, [] { return nb_pci_get_snapshot_info(1, nullptr, 16); }, -1, false},
    {"pci_snapshot_len0", Node::pcie,
     [] {
         // A non-null buffer with length 0 is refused, so the zero length alone is the reason.
         char buf[4];
         return nb_pci_get_snapshot_info(1, buf, 0);
     },
     -1, false},

    {"issu_set_module8", Node::issu, [] { return nb_issu_state_set(8, 0); }, 0x19400001, false},
    {"issu_set_state2", Node::issu, [] { return nb_issu_state_set(0, 2); }, 0x19400001, false},
    {"issu_refcnt_8", Node::issu, [] { return nb_issu_refcnt_get(8); }, 0x19400001, false},
    {"issu_state_get_8", Node::issu, [] { return nb_issu_state_get(8); }, 0x19400001, false},
    {"issu_ins_1024", Node::issu, [] { return nb_issu_cmd_ins_get(1024); }, 0x19400001, false},
    {"issu_des_1024", Node::issu, [] { return nb_issu_cmd_des_get(1024); }, 0x19400001, false},

    {"iof_i2c_config_null", Node::iof, [] { return nb_iof_i2c_config(nullptr); }, 1, false},
    {"iof_i2c_read_null", Node::iof, [] { return nb_iof_i2c_read(1, 2, 3, nullptr, 4); }, 1, false},
    {"iof_i2c_read_len0", Node::iof,
     [] {
         // A real buffer with length 0 is refused before the node is opened.
         uint8_t b[4];
         return nb_iof_i2c_read(1, 2, 3, b, 0);
     },
     1, false},
    {"iof_i2c_write_null", Node::iof, [] { return nb_iof_i2c_write(1, 2, 3, nullptr, 4); }, 1, false},
    {"iof_write_read_null_w", Node::iof,
     [] {
         // The read buffer is valid, and only the null write buffer is refused.
         uint8_t b[4];
         return nb_iof_i2c_write_read(1, 2, 2, nullptr, 4, b);
     },
     1, false},
    {"iof_write_read_null_r", Node::iof, [] { return nb_iof_i2c_write_read(1, 2, 2, kData, 4, nullptr); }, 1, false},
    {"iof_gpio_level_null", Node::iof, [] { return nb_iof_gpio_level_get(1, nullptr); }, 1, false},
    {"iof_spi_config_null", Node::iof, [] { return nb_iof_spi_config(nullptr); }, 1, false},
    {"iof_spi_read_null", Node::iof, [] { return nb_iof_spi_read(1, 2, nullptr, 4); }, 1, false},
    {"iof_spi_write_len0", Node::iof, [] { return nb_iof_spi_write(1, 2, kData, 0); }, 1, false},
    {"iof_mdio_read_null", Node::iof, [] { return nb_iof_cpu_mdio_read(1, 2, 3, nullptr); }, 1, false},
    {"iof_timer_base_null", Node::iof,
     [] {
         // The low-word pointer is valid, and the null high-word pointer alone causes the refusal.
         uint32_t lo;
         return nb_iof_timer_get_base_64bit(&lo, nullptr);
     },
     1, false},
};

// Prints a refusal by its name in test output.
void PrintTo(const Refusal &r, std::ostream *os) { *os << r.name; }

class Refused : public testing::TestWithParam<Refusal> {};

// The node is present, so a request would be recorded if one were sent. The open count tells
// whether the argument was judged before or after opening.
TEST_P(Refused, NothingSent)
{
    const Refusal &r = GetParam();
    const NodeFacts facts = Facts(r.node);
    auto &node = Board::instance().add(facts.path, facts.make());
    EXPECT_EQ(r.call(), r.code);
    EXPECT_TRUE(node.calls.empty());
    EXPECT_EQ(node.open_flags.size(), r.opens ? 1u : 0u) << "opened";
}

INSTANTIATE_TEST_SUITE_P(Periphery, Refused, testing::ValuesIn(kRefusals),
                         [](const testing::TestParamInfo<Refusal> &i) { return std::string(i.param.name); });

// ---- the eye scan's 32-bit buffer word ----

TEST(EyeScan, BufferAboveFourGiBIsRefused)
{
    // On a 32-bit host every address fits the buffer word, so there is nothing to refuse.
    if (sizeof(void *) == 4)
        GTEST_SKIP() << "every buffer fits the word here";
    auto &node = Board::instance().add("/dev/serdes0", ScriptedNode::serdes0());
    uint32_t off = 0;
    // The high address is refused with the class's bad-argument code, and no request reaches the
    // node.
    EXPECT_EQ(nb_serdes_eye_scan_full(1, 2, High(), 64, &off), 0x8C00001u);
    EXPECT_TRUE(node.calls.empty());
}

// The node writes "eye" through the 32-bit buffer word into LowBuffer, and answer word 5 lands in
// the offset output. This shows the low address survives the trip through the record.
TEST(EyeScan, DriverWritesThroughTheWord)
{
    auto &node = Board::instance().add("/dev/serdes0", ScriptedNode::serdes0());
    char *buf = LowBuffer();
    ASSERT_NE(buf, nullptr);
    node.answers[0xFF010019] = {0, {5}, {'e', 'y', 'e', 0}};
    uint32_t off = 0;
    ASSERT_EQ(nb_serdes_eye_scan_full(1, 2, buf, 64, &off), 0u);
    EXPECT_STREQ(buf, "eye");
    EXPECT_EQ(off, 5u);
}

// ---- sequences ----

class LaneRate : public testing::TestWithParam<unsigned> {};

// Read FIR, read CTLE, the rate, restore FIR, restore CTLE: a failure at
// any step sends nothing after it.
TEST_P(LaneRate, StopsAtTheFailingStep)
{
    // The FIR and CTLE reads are scripted, so the restore steps must send back exactly these
    // values.
    auto &node = Board::instance().add("/dev/serdes0", ScriptedNode::serdes0());
    node.answers[0xFF010011] = {0, {7, 8, 9}};
    node.answers[0xFF010013] = {0, {6, 5, 4, 3, 2, 1}};
    const unsigned fail = GetParam();
    // A parameter of 0 means no failure. A parameter n makes the n-th request fail.
    if (fail != 0)
        node.fail_nth(fail);
    // Any failing step yields 0x8C0005F, the serdes node's failed-request code.
    EXPECT_EQ(nb_serdes_set_lane_rate(1, 2, 10, 20), fail == 0 ? 0u : 0x8C0005Fu);
    const std::vector<uint32_t> order{0xFF010011, 0xFF010013, 0xFF010037, 0xFF010010, 0xFF010012};
    // The failing request is itself recorded, so n calls appear when the n-th fails, and none
    // after it. For example, fail 3 leaves the FIR read, the CTLE read and the failed rate
    // request.
    ASSERT_EQ(node.calls.size(), fail == 0 ? 5u : fail);
    for (std::size_t i = 0; i < node.calls.size(); ++i)
        EXPECT_EQ(node.calls[i].cmd, order[i]);
    if (fail == 0) {
        // The rate request carries the two rates 10 and 20. The restores then resend the FIR 7, 8,
        // 9 and the CTLE 6 to 1 that were read first.
        EXPECT_EQ(node.calls[2].words(), (std::vector<uint32_t>{1, 2, 10, 20}));
        EXPECT_EQ(node.calls[3].words(), (std::vector<uint32_t>{1, 2, 7, 8, 9}));
        EXPECT_EQ(node.calls[4].words(), (std::vector<uint32_t>{1, 2, 6, 5, 4, 3, 2, 1}));
    }
}

// 0 is the clean run, and 1 to 5 make each of the five steps the failing one.
INSTANTIATE_TEST_SUITE_P(Periphery, LaneRate, testing::Values(0u, 1u, 2u, 3u, 4u, 5u));

// Register addresses for lane 2, each a base plus 2 * 0x200. For example, kDs = 0x4100 + 0x400 =
// 0x4500.
constexpr uint32_t kDs = 0x4100 + 2 * 0x200;
constexpr uint32_t kRx = 0x4080 + 2 * 0x200;
constexpr uint32_t kTx = 0x4000 + 2 * 0x200;

class Power : public testing::Test {
protected:
    // The member initializer adds the node once per fixture, before SetUp. The loops below call
    // SetUp again only to reset the registers on that same node.
    ScriptedNode &node = Board::instance().add("/dev/serdes0", ScriptedNode::serdes0());
    void SetUp() override
    {
        // Lets register reads and writes go to the regs map, keyed by macro, lane and register.
        // The values then persist between the read and the write of a read-modify-write.
        node.lane_registers = true;
        // Bit 0x8000 is set in all three registers. TX is all ones, so clearing it gives exactly
        // 0x7FFF.
        node.regs[{1, 2, kDs}] = 0x8005;
        node.regs[{1, 2, kRx}] = 0x8001;
        node.regs[{1, 2, kTx}] = 0xFFFF;
    }
    // Reads a register of macro 1, lane 2. A register never written reads as 0.
    uint32_t reg(uint32_t r) { return node.regs[{1, 2, r}]; }
};

// Power down does a read and then a write for each register, in the order DS, RX, TX, clearing
// only bit 0x8000. That makes six requests, with the reads at 0, 2 and 4: 0x8005 becomes 0x0005
// and 0xFFFF becomes 0x7FFF.
TEST_F(Power, DownClearsThePowerBitOfEachRegister)
{
    ASSERT_EQ(nb_serdes_power_down(1, 2), 0u);
    EXPECT_EQ(reg(kDs), 0x0005u);
    EXPECT_EQ(reg(kRx), 0x0001u);
    EXPECT_EQ(reg(kTx), 0x7FFFu);
    ASSERT_EQ(node.calls.size(), 6u);
    EXPECT_EQ(node.calls[0].word(2), kDs);
    EXPECT_EQ(node.calls[2].word(2), kRx);
    EXPECT_EQ(node.calls[4].word(2), kTx);
}

// A failure at the DS, RX or TX register (read or write) stops there.
TEST_F(Power, DownStopsAtTheFailingRegister)
{
    // A failure at each of the six requests. Requests pair up as read then write, so (fail - 1) /
    // 2 registers were finished. For example, fail 3 (the RX read) gives 1: DS lost its bit and RX
    // kept it. TX's write is the sixth request, so TX always keeps its bit.
    for (unsigned fail : {1u, 2u, 3u, 4u, 5u, 6u}) {
        // Restores the register values and empties the call list, so the count starts from this
        // call.
        SetUp();
        node.calls.clear();
        node.fail_nth(fail);
        EXPECT_EQ(nb_serdes_power_down(1, 2), 0x8C0005Fu) << fail;
        EXPECT_EQ(node.calls.size(), fail) << fail;
        // The registers before the failing one lost their bit; the rest kept it.
        const uint32_t done = (fail - 1) / 2;
        EXPECT_EQ(reg(kDs) & 0x8000, done > 0 ? 0u : 0x8000u) << fail;
        EXPECT_EQ(reg(kRx) & 0x8000, done > 1 ? 0u : 0x8000u) << fail;
        EXPECT_EQ(reg(kTx) & 0x8000u, 0x8000u) << fail;
    }
}

TEST_F(Power, StatusIsOneOnlyWithAllThreeBits)
{
    const uint32_t regs[3] = {kDs, kRx, kTx};
    // clear = -1 leaves all three bits set, and the status is 1. Clearing any single register's
    // bit gives 0.
    for (int clear = -1; clear < 3; ++clear) {
        SetUp();
        if (clear >= 0)
            node.regs[{1, 2, regs[clear]}] &= ~0x8000u;
        uint32_t status = kSentinel;
        ASSERT_EQ(nb_serdes_get_power_status(1, 2, &status), 0u);
        EXPECT_EQ(status, clear < 0 ? 1u : 0u) << clear;
    }
    // Status needs three reads. Whichever read fails, nothing after it is sent, and the status
    // output keeps the sentinel.
    for (unsigned fail : {1u, 2u, 3u}) {
        node.calls.clear();
        node.fail_nth(fail);
        uint32_t status = kSentinel;
        EXPECT_EQ(nb_serdes_get_power_status(1, 2, &status), 0x8C0005Fu);
        EXPECT_EQ(status, kSentinel);
        EXPECT_EQ(node.calls.size(), fail);
    }
}

// ---- messages and results of their own ----

template <class F>
std::string OutputOf(F &&f)
{
    // Runs f with standard output captured and returns what it printed. Each use must pair a
    // capture with a retrieval.
    testing::internal::CaptureStdout();
    f();
    return testing::internal::GetCapturedStdout();
}

TEST(Tring, DumpLogsTheNineRegisters)
{
    // The dfx request answers nine words, which the entry point prints one per line before a
    // closing line of '<' characters.
    auto &node = Board::instance().add("/dev/vexo_tring0", ScriptedNode::tring());
    node.answers[0xC0245410] = {0, {3, 1, 2, 0x10, 0x20, 0x30, 4, 5, 6}};
    int rc = -1;
    const std::string out = OutputOf([&] { rc = dc_tring_dfx_entry(":3,0"); });
    EXPECT_EQ(rc, 0);
    EXPECT_THAT(out, HasSubstr("tring_id :              0x3\n"));
    EXPECT_THAT(out, HasSubstr("tring_bsize :           0x10\n"));
    EXPECT_THAT(out, HasSubstr("tring_wr_poe_timeout_st:0x6\n"));
    EXPECT_THAT(out, HasSubstr("<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<<\n"));
    // The node is closed once after the dump.
    EXPECT_EQ(node.close_count, 1u);

    // ":3,1" is refused with 1 and prints an error naming tring 3. "3" cannot be parsed and prints
    // the parse message instead.
    const std::string bad = OutputOf([&] { rc = dc_tring_dfx_entry(":3,1"); });
    EXPECT_EQ(rc, 1);
    EXPECT_THAT(bad, HasSubstr("dc_tring_dfx_doing[3] error: 1"));
    const std::string unparsed = OutputOf([&] { rc = dc_tring_dfx_entry("3"); });
    EXPECT_THAT(unparsed, HasSubstr("sscanf_s failed! [3]para error"));
}

TEST(SerdesMessages, PrbsLinesOnStandardOutput)
{
    // A served PRBS result is printed along with its count, 17.
    auto &node = Board::instance().add("/dev/serdes0", ScriptedNode::serdes0());
    node.answers[0xFF010034] = {0, {17}};
    uint32_t count = 0;
    std::string out = OutputOf([&] { (void)dc_serdes_get_prbstest_result(1, 2, &count); });
    EXPECT_THAT(out, HasSubstr("[user]dc_serdes_get_prbstest_result errcnt:17,*ulErrcnt:17.\n"));
    // A failed PRBS start prints the ioctl failure with rc -1.
    node.fail_nth(1);
    out = OutputOf([&] { (void)dc_serdes_start_prbs_rx_test(1, 2, 3); });
    EXPECT_THAT(out, HasSubstr("[user]dc_serdes_start_prbs_rx_test call dc_ioctl3 fail, rc=-1.\n"));
    // A null signal quality buffer is reported on standard output before the call is refused.
    out = OutputOf([&] { (void)nb_serdes_signal_quality_test(1, 2, 0, nullptr); });
    EXPECT_THAT(out, HasSubstr("nb_serdes_signal_quality_test: param is NULL\n"));
}

// The kernel's positive answers count as success in both front ends.
TEST(Kernel, PositiveResultIsSuccess)
{
    // Positive ioctl results (7 for ISSU, 3 for the I/O fabric) count as success. Each front end
    // then returns 0, both through its raw dev_ctl entry and through a typed call.
    auto &issu = Board::instance().add("/dev/issu_qiv", ScriptedNode::issu());
    auto &iof = Board::instance().add("/dev/sattoq", ScriptedNode::sattoq());
    issu.answers[0x19400001] = {7, {}};
    iof.answers[0xF0000005] = {3, {}};
    // A four-word record whose first word is 1, passed unchanged to both raw entry points.
    uint32_t rec[4] = {1, 0, 0, 0};
    EXPECT_EQ(nb_issu_dev_ctl(0x19400001, rec), 0);
    EXPECT_EQ(nb_issu_state_set(1, 1), 0);
    EXPECT_EQ(nb_iof_gpio_level_set(1, 1), 0);
    EXPECT_EQ(nb_iof_dev_ctl(0xF0000005, rec), 0);
}

TEST(Pcie, Mem32ReadNeedsTheLinkUpAndKeepsTheByteOrder)
{
    // mem32_read first asks for the link status. Only a first status word of 1 lets it read the
    // address it is given.
    auto &node = Board::instance().add("/dev/pcie0", ScriptedNode::pcie0());
    const uint32_t word = 0x11223344;
    uint32_t value = kSentinel;
    node.answers[0x5008] = {0, {0, 1, 1, 1, 1}};
    // A first status word of 0 gives -2, and the value keeps its sentinel.
    EXPECT_EQ(nb_pci_mem32_read(1, &word, &value), -2);
    EXPECT_EQ(value, kSentinel);
    node.answers[0x5008] = {0, {1, 0, 0, 0, 0}};
    // The read goes straight to the given address, here a local, so the value equals the word as
    // it sits in memory.
    EXPECT_EQ(nb_pci_mem32_read(1, &word, &value), 0);
    EXPECT_EQ(value, 0x11223344u);
    // A failed status request gives -1, and a null address is refused with -1 too.
    node.fail_nth(1);
    EXPECT_EQ(nb_pci_mem32_read(1, &word, &value), -1);
    EXPECT_EQ(nb_pci_mem32_read(1, nullptr, &value), -1);
    EXPECT_EQ(uio_pcie_get_status(), -1);
}

}  // namespace
