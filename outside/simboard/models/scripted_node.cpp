// Scripted driver nodes and the PCIe lane node.
#include <varda_sim/scripted_node.h>
#include <varda_sim/sim_time.h>

#include <poll.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace varda::sim {

namespace {

template <class T>
T take(const std::vector<uint8_t> &rec, std::size_t offset)
{
    T v{};
    if (offset + sizeof v <= rec.size())
        std::memcpy(&v, rec.data() + offset, sizeof v);
    return v;
}

void *buffer_of(const std::vector<uint8_t> &rec, const BufferWord &b)
{
    // A wide buffer word is read as 8 bytes and a narrow one as 4, zero-extended; a word lying
    // outside the record reads as 0, which slot_pointer turns into nullptr.
    const uint64_t slot = b.wide ? take<uint64_t>(rec, b.at) : take<uint32_t>(rec, b.at);
    return slot_pointer(slot);
}

// Layout shorthands: a record of `size` bytes with the answer at `out_at`.
ScriptedLayout rec(int size, std::size_t out_at = 0) { return {size, out_at, {}, false}; }
ScriptedLayout buffered(int size, std::vector<BufferWord> buffers, std::size_t out_at = 0)
{
    return {size, out_at, std::move(buffers), false};
}
// A by-value command has no record: its argument is the integer passed in place of a pointer, so
// size and out_at are both 0.
ScriptedLayout value() { return {0, 0, {}, true}; }

}  // namespace

uint32_t ScriptedNode::Call::word(std::size_t i) const { return take<uint32_t>(record, i * 4); }

// Splits the record into whole u32 words through word(), dropping trailing bytes short of a word,
// so a 10-byte record gives 2 words.
std::vector<uint32_t> ScriptedNode::Call::words() const
{
    std::vector<uint32_t> w(record.size() / 4);
    for (std::size_t i = 0; i < w.size(); ++i)
        w[i] = word(i);
    return w;
}

// Returns -1 for a number not in the table, which lets a caller reject the command before it
// reaches serve.
int ScriptedNode::record_size(uint32_t cmd) const
{
    const auto it = table_.find(cmd);
    return it == table_.end() ? -1 : it->second.size;
}

bool ScriptedNode::takes_no_argument(uint32_t cmd) const
{
    const auto it = table_.find(cmd);
    return it != table_.end() && it->second.by_value;
}

// table_.at throws std::out_of_range for an unknown number, so serve must only be given commands
// that record_size accepted. Each call is logged before any answer is written, so record and
// behind hold the caller's input as sent.
int ScriptedNode::serve(uint32_t cmd, void *arg)
{
    const ScriptedLayout &layout = table_.at(cmd);
    Call call;
    call.cmd = cmd;
    call.arg = reinterpret_cast<uintptr_t>(arg);
    if (!layout.by_value) {
        const auto *bytes = static_cast<const uint8_t *>(arg);
        // Copies layout.size bytes from arg. Then, for each buffer in table order, it keeps the
        // len bytes behind that buffer's pointer in behind, with len taken from the record, or an
        // empty vector when the pointer word is 0.
        call.record.assign(bytes, bytes + layout.size);
        for (const BufferWord &b : layout.buffers) {
            const auto *p = static_cast<const uint8_t *>(buffer_of(call.record, b));
            const uint32_t len = take<uint32_t>(call.record, b.len_at);
            call.behind.push_back(p == nullptr ? std::vector<uint8_t>{} : std::vector<uint8_t>(p, p + len));
        }
    }
    calls.push_back(call);

    // served_ counts every call, so only the fail_at_-th call, counting from 1, returns
    // fail_result_ and does nothing else; later calls are served normally.
    if (++served_ == fail_at_)
        return fail_result_;
    // With lane_registers set, register commands bypass answers. The first three words form the
    // key; a write stores word 3, and a read puts the stored word at offset 12, the fourth word of
    // its 16-byte record, creating the key through regs[] if it was never written.
    if (lane_registers && (cmd == kRegRead || cmd == kRegWrite)) {
        const auto key = std::make_tuple(call.word(0), call.word(1), call.word(2));
        if (cmd == kRegWrite)
            regs[key] = call.word(3);
        else
            std::memcpy(static_cast<uint8_t *>(arg) + 12, &regs[key], 4);
        return 0;
    }
    // A command with no scripted answer still returns 0 and leaves the caller's record unchanged.
    const auto it = answers.find(cmd);
    if (it == answers.end())
        return 0;
    const Answer &a = it->second;
    if (!layout.by_value && !a.words.empty()) {
        // room is the span from out_at to the record's end, or 0 when out_at is at or past the
        // end; with size 24 and out_at 8, a 5-word answer copies only 16 of its 20 bytes.
        const std::size_t room = layout.size > static_cast<int>(layout.out_at) ? layout.size - layout.out_at : 0;
        std::memcpy(static_cast<uint8_t *>(arg) + layout.out_at, a.words.data(),
                    std::min(room, a.words.size() * 4));
    }
    // fill goes only to the first buffer of the layout, all of its bytes, and is skipped when that
    // buffer's pointer word is 0.
    if (!a.fill.empty() && !layout.buffers.empty()) {
        if (void *p = buffer_of(call.record, layout.buffers.front()); p != nullptr)
            std::memcpy(p, a.fill.data(), a.fill.size());
    }
    return a.result;
}

// Each factory maps the command numbers its node accepts to the record layout of each: rec gives
// the size and the answer offset, and buffered also says where the pointer and length words sit.
std::unique_ptr<ScriptedNode> ScriptedNode::serdes_para()
{
    return std::make_unique<ScriptedNode>(Table{{0xFF010006, rec(24, 8)}, {0xFF010007, rec(16, 12)}});
}

std::unique_ptr<ScriptedNode> ScriptedNode::serdes0()
{
    return std::make_unique<ScriptedNode>(Table{
        // parameter requests
        {0xFF010029, rec(28)}, {0xFF01002A, rec(28)}, {0xFF01002B, rec(28, 8)}, {0xFF01002C, rec(28, 12)},
        {0xFF01002D, rec(20, 12)}, {0xFF010030, rec(12)}, {0xFF010031, rec(8)}, {0xFF010032, rec(12)},
        {0xFF010033, rec(8)}, {0xFF010034, rec(12, 8)}, {0xFF01002E, rec(8)}, {0xFF01002F, rec(12)},
        {0xFF010035, rec(92, 8)}, {0xFF010036, rec(96, 8)},
        // per-lane requests
        {0xFF010000, rec(12)}, {0xFF010001, rec(12)}, {0xFF010002, rec(12)}, {0xFF01000B, rec(12, 8)},
        {0xFF01000C, rec(12, 8)}, {0xFF01000E, rec(12, 8)}, {0xFF010010, rec(20)}, {0xFF010011, rec(20, 8)},
        {0xFF010012, rec(32)}, {0xFF010013, rec(32, 8)}, {0xFF010015, rec(88)}, {0xFF010016, rec(88, 8)},
        {0xFF010017, rec(12)}, {0xFF010018, rec(12, 8)},
        {0xFF010019, buffered(20, {{8, false, 12}}, 16)},
        {0xFF010020, rec(24, 8)}, {0xFF010021, rec(12)}, {0xFF010022, rec(12, 8)}, {0xFF010023, rec(12)},
        {0xFF010024, rec(12, 8)}, {0xFF010025, rec(28, 8)}, {kRegRead, rec(16, 12)}, {kRegWrite, rec(16)},
        {0xFF010037, rec(16)}, {0xFF010038, value()}, {0xFF010039, value()}, {0xFF01003A, rec(16)},
        {0xFF01003B, rec(12)}, {0xFF01003C, rec(12, 8)}, {0xFF01003D, rec(16)}, {0xFF01003E, rec(1948, 12)},
        {0xFF01003F, rec(24, 8)}, {0xFF010040, rec(12, 8)}, {0xFF010041, rec(16)}, {0xFF010042, rec(16)},
    });
}

std::unique_ptr<ScriptedNode> ScriptedNode::tring()
{
    return std::make_unique<ScriptedNode>(Table{{0xC0085401, rec(8, 4)}, {0xC0085402, rec(8, 4)},
                                                {0xC0085403, rec(8, 4)}, {0xC0085404, rec(8, 4)},
                                                {0xC0245410, rec(36, 0)}});
}

std::unique_ptr<ScriptedNode> ScriptedNode::pcie0()
{
    return std::make_unique<ScriptedNode>(Table{
        {0x5001, buffered(40, {{24, true, 32}})}, {0x5002, buffered(40, {{24, true, 32}})},
        {0x5005, rec(12)}, {0x5008, rec(24, 4)}, {0x501F, rec(40, 24)}, {0x5020, rec(12, 8)},
        {0x5021, rec(12)}, {0x5022, rec(24)}, {0x5023, rec(12)}, {0x5024, rec(24)},
        {0x5025, rec(148)}, {0x5026, buffered(24, {{8, true, 16}})},
    });
}

std::unique_ptr<ScriptedNode> ScriptedNode::issu()
{
    return std::make_unique<ScriptedNode>(Table{{0x19400000, rec(8, 4)}, {0x19400001, rec(12)},
                                                {0x19400002, rec(8, 4)}, {0x19400003, rec(8, 4)},
                                                {0x19400004, rec(8, 4)}});
}

std::unique_ptr<ScriptedNode> ScriptedNode::sattoq()
{
    return std::make_unique<ScriptedNode>(Table{
        {0xF0000000, rec(16)},
        {0xF0000001, buffered(32, {{16, true, 24}})},
        {0xF0000002, buffered(32, {{16, true, 24}})},
        {0xF0000003, buffered(40, {{32, true, 24}, {16, true, 8}})},
        {0xF0000004, rec(16)}, {0xF0000005, rec(16)}, {0xF0000006, rec(16, 8)}, {0xF0000007, rec(16)},
        {0xF0000008, buffered(32, {{16, true, 24}})},
        {0xF0000009, buffered(32, {{8, true, 24}})},
        {0xF000000B, rec(16, 12)}, {0xF000000C, rec(16)}, {0xF0000010, rec(12, 0)}, {0xF0000011, rec(12, 0)},
    });
}

// ---- PcieLaneNode ----

int PcieLaneNode::open(int)
{
    // Counts opens and wakes any wait_until caller whose predicate watches the count.
    std::lock_guard lock(mu_);
    ++opens_;
    cv_.notify_all();
    return 0;
}

// Only kCheck is served; any other request gets -ENOTTY and is not counted.
int PcieLaneNode::ioctl(unsigned long request, void *)
{
    if (static_cast<uint32_t>(request) != kCheck)
        return -ENOTTY;
    std::unique_lock lock(mu_);
    // The check is counted and announced before it may block, so a test can see that a check has
    // arrived while hold_checks(true) keeps it waiting.
    ++checks_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return !hold_; });
    // After busy_for(2), the next two checks return 1 and the third returns 0; busy_ never goes
    // below 0.
    const int busy = busy_ > 0 ? 1 : 0;
    if (busy_ > 0)
        --busy_;
    cv_.notify_all();
    return busy;
}

int PcieLaneNode::poll(short events, int timeout_ms)
{
    std::unique_lock lock(mu_);
    // A timeout of 0 never waits; it only takes an event that is already pending.
    if (pending_ == 0 && timeout_ms != 0) {
        if (timeout_ms > 0) {
            // A bounded wait passes on the board's time.
            lock.unlock();
            // The lock is dropped for the sleep, and the sleep always runs the full timeout even
            // if raise_event comes meanwhile; that event is taken once the sleep ends.
            std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
            lock.lock();
        } else {
            // waiting_ counts pollers parked in the unbounded wait, which idle() reports to tests.
            ++waiting_;
            cv_.notify_all();
            cv_.wait(lock, [this] { return pending_ != 0; });
            --waiting_;
        }
    }
    if (pending_ == 0)
        return 0;
    // Each successful poll consumes one raised event, so two raise_event calls let two polls
    // report readiness.
    --pending_;
    ++waits_;
    cv_.notify_all();
    // The result is the caller's events masked to POLLIN and POLLRDNORM.
    return events & (POLLIN | POLLRDNORM);
}

void PcieLaneNode::raise_event()
{
    std::lock_guard lock(mu_);
    ++pending_;
    cv_.notify_all();
}

void PcieLaneNode::busy_for(unsigned calls)
{
    std::lock_guard lock(mu_);
    // Sets the count outright instead of adding to it, so a later busy_for replaces an earlier
    // one.
    busy_ = calls;
}

void PcieLaneNode::hold_checks(bool hold)
{
    std::lock_guard lock(mu_);
    hold_ = hold;
    // Releasing the hold wakes the checks blocked in ioctl.
    cv_.notify_all();
}

unsigned PcieLaneNode::checks() const
{
    std::lock_guard lock(mu_);
    return checks_;
}

unsigned PcieLaneNode::opens() const
{
    std::lock_guard lock(mu_);
    return opens_;
}

unsigned PcieLaneNode::waits() const
{
    std::lock_guard lock(mu_);
    return waits_;
}

bool PcieLaneNode::idle() const
{
    std::lock_guard lock(mu_);
    // True only while some poller is blocked in the unbounded wait and no event is pending, so the
    // next raise_event goes to that poller.
    return waiting_ > 0 && pending_ == 0;
}

bool PcieLaneNode::wait_until(const std::function<bool()> &pred, std::chrono::milliseconds limit)
{
    // `pred` takes the node's lock itself: it is looked at between short
    // waits, so that no change slips between a look and a wait.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Each wait is at most 5 ms, so a notify that comes between a look and a wait costs only one
    // slice. The deadline is checked only after pred fails, so a pred that already holds returns
    // true even with a limit of 0.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace varda::sim
