// Scripted driver nodes: a table of request number to record layout per
// node; each request is recorded (number, argument, record bytes and the
// bytes behind its buffer words) and answered with a scripted result and
// output words.  Instances for the SerDes, timing-ring, PCIe, ISSU and
// I/O-fabric nodes, and the PCIe lane node whose link events a test raises.
#pragma once

#include <varda_sim/soc.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <tuple>
#include <vector>

namespace varda::sim {

// A pointer word of a record and the length of what it points at.
struct BufferWord {
    std::size_t at = 0;       // byte offset of the pointer word
    bool wide = true;         // a 64-bit slot, else one 32-bit word
    std::size_t len_at = 0;   // byte offset of the u32 length word
};

// How one request is served.
struct ScriptedLayout {
    int size = 0;                     // record bytes
    std::size_t out_at = 0;           // where the answer words go
    std::vector<BufferWord> buffers;  // recorded; the first is filled from Answer::fill
    bool by_value = false;            // the argument is a value (or none), not a record
};

class ScriptedNode : public SocDevice {
public:
    using Table = std::map<uint32_t, ScriptedLayout>;
    explicit ScriptedNode(Table table) : table_(std::move(table)) {}

    // Test side.  Not while other threads use the node.
    struct Call {
        uint32_t cmd = 0;
        uintptr_t arg = 0;                        // pointer or value as given
        std::vector<uint8_t> record;              // as the caller filled it
        std::vector<std::vector<uint8_t>> behind; // bytes behind each buffer word
        uint32_t word(std::size_t i) const;
        std::vector<uint32_t> words() const;
    };
    std::vector<Call> calls;

    struct Answer {
        int result = 0;                  // returned (a positive value too)
        std::vector<uint32_t> words;     // written at the layout's out_at
        std::vector<uint8_t> fill;       // written behind the first buffer word
    };
    std::map<uint32_t, Answer> answers;

    // The n-th request from now (1-based) fails with `result` and answers
    // nothing; 0: none.
    void fail_nth(unsigned n, int result = -5)
    {
        fail_at_ = served_ + n;
        fail_result_ = result;
    }

    // SerDes lane registers behind 0xFF010027 (read) and 0xFF010028
    // (write), by {macro, lane, register}; off unless a test turns it on.
    bool lane_registers = false;
    std::map<std::tuple<uint32_t, uint32_t, uint32_t>, uint32_t> regs;

    static constexpr uint32_t kRegRead = 0xFF010027;
    static constexpr uint32_t kRegWrite = 0xFF010028;

    // The instances.
    static std::unique_ptr<ScriptedNode> serdes_para();
    static std::unique_ptr<ScriptedNode> serdes0();
    static std::unique_ptr<ScriptedNode> tring();
    static std::unique_ptr<ScriptedNode> pcie0();  // also keeps the UIO request 0x5025
    static std::unique_ptr<ScriptedNode> issu();
    static std::unique_ptr<ScriptedNode> sattoq();

protected:
    int record_size(uint32_t cmd) const override;
    int serve(uint32_t cmd, void *arg) override;
    bool takes_no_argument(uint32_t cmd) const override;

private:
    Table table_;
    unsigned served_ = 0;
    unsigned fail_at_ = 0;
    int fail_result_ = 0;
};

// /dev/vexo_pcie_lane0: reports input once a test raised an event; request
// 0xF0000003 answers 1 while the link is busy, else 0.
class PcieLaneNode : public Device {
public:
    static constexpr uint32_t kCheck = 0xF0000003;

    int open(int flags) override;
    int ioctl(unsigned long request, void *arg) override;
    int poll(short events, int timeout_ms) override;

    // Test side.
    void raise_event();
    void busy_for(unsigned calls);  // the next `calls` checks answer non-zero
    // While held, a check is counted and then waits for the release.
    void hold_checks(bool hold);
    unsigned checks() const;
    unsigned opens() const;
    unsigned waits() const;         // polls that ended with an event
    // Waits (real time, up to `limit`) until `pred` holds; it is looked at
    // after each call on the node.
    bool wait_until(const std::function<bool()> &pred, std::chrono::milliseconds limit);
    // True while a thread waits in poll without a pending event.
    bool idle() const;

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    unsigned pending_ = 0;
    unsigned busy_ = 0;
    bool hold_ = false;
    unsigned checks_ = 0;
    unsigned opens_ = 0;
    unsigned waits_ = 0;
    unsigned waiting_ = 0;
};

}  // namespace varda::sim
