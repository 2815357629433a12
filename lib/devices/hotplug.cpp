// Hot-plug monitor and LED blinker.
#include <varda/hotplug.h>
#include <varda/log.h>
#include <varda/os.h>
#include <varda/sem.h>
#include <varda/task.h>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// ---- hot-plug ----

constexpr dc_errcode hp_code(uint32_t reason) { return DC_ERRCODE(DC_CLASS_HOTPLUG, 0, reason); }
constexpr dc_log_id kHpErr = 0x8900001;
constexpr dc_log_id kHpInfo = 0x8900003;
// Size of the receive buffer; recv cuts a longer uevent, and its last kept byte becomes the
// terminator.
constexpr std::size_t kMsgMax = 1024;

// Callback list node; nodes are pushed at the head and this file never removes them, so the newest
// callback runs first.
struct Node {
    Node *next;
    dc_hotplug_callback callback;
};

std::mutex g_hp_mu;  // the semaphore's creation and the task's start
// Guards the callback list against the monitor walking it; the first registration creates it.
dc_sem_id g_hp_sem = nullptr;
Node *g_hp_list = nullptr;
dc_task_id g_hp_task = nullptr;
// The monitor refills this for each message and passes it to every callback by address, so its
// contents change with the next message.
dc_hotplug_event g_event;

// Copies a value up to its first blank, control character or byte above
// 0x7F, at most 15 characters.
void copy_word(char (&out)[16], const char *from)
{
    // Stopping at 15 leaves room for the terminator; with "usb\nMAJOR=" as input, only "usb" is
    // copied because '\n' is below 0x20.
    std::size_t n = 0;
    for (; n < sizeof out - 1; ++n) {
        const auto c = static_cast<unsigned char>(from[n]);
        if (c <= 0x20 || c >= 0x7F)
            break;
        out[n] = static_cast<char>(c);
    }
    out[n] = '\0';
}

// The value after `key`, searched from `from`; null when absent.
const char *after(const char *from, const char *key)
{
    const char *p = std::strstr(from, key);
    return p == nullptr ? nullptr : p + std::strlen(key);
}

bool parse(const char *text, dc_hotplug_event &ev)
{
    // Each key is searched after the previous one, so the keys must appear in the order ACTION,
    // DEVPATH, SUBSYSTEM, MAJOR, MINOR, DEVNAME; only DEVTYPE may be missing.
    const char *p = after(text, "ACTION=");
    if (p == nullptr)
        return false;
    // The end check stops a longer word such as "added" from matching; any action other than add
    // or remove drops the message.
    if (std::strncmp(p, "add", 3) == 0 && (p[3] == '\n' || p[3] == '\0'))
        ev.action = DC_HOTPLUG_ADD;
    else if (std::strncmp(p, "remove", 6) == 0 && (p[6] == '\n' || p[6] == '\0'))
        ev.action = DC_HOTPLUG_REMOVE;
    else
        return false;
    if ((p = after(p, "DEVPATH=")) == nullptr)
        return false;
    if ((p = after(p, "SUBSYSTEM=")) == nullptr)
        return false;
    copy_word(ev.subsystem, p);
    if ((p = after(p, "MAJOR=")) == nullptr)
        return false;
    // Base 0 accepts decimal, 0x hex or leading-0 octal; only the low 8 bits are kept, and a major
    // of 0 rejects the message.
    ev.major = static_cast<uint8_t>(std::strtol(p, nullptr, 0));
    if (ev.major == 0)
        return false;
    if ((p = after(p, "MINOR=")) == nullptr)
        return false;
    ev.minor = static_cast<uint8_t>(std::strtol(p, nullptr, 0));
    if ((p = after(p, "DEVNAME=")) == nullptr)
        return false;
    copy_word(ev.devname, p);
    const char *t = after(p, "DEVTYPE=");
    if (t != nullptr)
        copy_word(ev.devtype, t);
    else
        ev.devtype[0] = '\0';
    return true;
}

// Runs on its own task; each message that parses is handed to every registered callback while
// g_hp_sem is held.
void *monitor(void *)
{
    std::vector<char> buf(kMsgMax);
    const int sock = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_KOBJECT_UEVENT);
    if (sock < 0) {
        dc_log_msg(kHpErr, "error getting socket: %d\n", errno);
        return nullptr;
    }
    // A larger buffer holds more queued messages; if the request fails, the default size stays and
    // the monitor goes on.
    const int rcvbuf = 0x100000;
    (void)setsockopt(sock, SOL_SOCKET, SO_RCVBUFFORCE, &rcvbuf, sizeof rcvbuf);
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_pid = static_cast<uint32_t>(getpid());
    // Group 1 is the kernel uevent broadcast group, so every device event reaches this socket.
    addr.nl_groups = 1;
    if (bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        // Nothing to receive from: the monitor ends.
        dc_log_msg(kHpErr, "bind failed: %d\n", errno);
        close(sock);
        return nullptr;
    }
    for (;;) {
        const ssize_t n = recv(sock, buf.data(), buf.size(), 0);
        // Errors and empty reads are retried at once, with no delay.
        if (n < 1)
            continue;
        // uevent fields arrive separated by NUL bytes; turning the inner ones into newlines lets
        // strstr in parse see the whole message and gives the action check its '\n' ends.
        buf[static_cast<std::size_t>(n) - 1] = '\0';
        for (ssize_t i = 0; i < n - 1; ++i)
            if (buf[static_cast<std::size_t>(i)] == '\0')
                buf[static_cast<std::size_t>(i)] = '\n';
        dc_hotplug_event &ev = g_event;
        // Cleared so that fields left unset by a shorter message do not carry over from the
        // previous one.
        ev = {};
        if (!parse(buf.data(), ev))
            continue;
        dc_log_msg(kHpInfo, "\n     ACTION = %s\n  SUBSYSTEM = %s\nmajor minor = %d, %d\n    DEVNAME = %s\n    DEVTYPE = %s\n",
                   ev.action == DC_HOTPLUG_ADD ? "add" : "remove", ev.subsystem, ev.major, ev.minor, ev.devname,
                   ev.devtype);
        // If the semaphore cannot be taken, no callback sees this message.
        if (dc_sem_down(g_hp_sem) != DC_OK)
            continue;
        for (Node *node = g_hp_list; node != nullptr; node = node->next)
            node->callback(&ev, buf.data());
        (void)dc_sem_up(g_hp_sem);
    }
}

// ---- LEDs ----

constexpr dc_errcode led_code(uint32_t reason) { return DC_ERRCODE(DC_CLASS_LED, 0, reason); }

// Node of the circular LED list; state 1 means blinking, phase 1 means lit, and the times are in
// milliseconds.
struct Led {
    Led *next;
    Led *prev;
    uint32_t state;
    uint32_t id;
    uint32_t ticks;
    uint32_t phase;
    uint32_t on_time;
    uint32_t off_time;
    uint32_t para;
    uint32_t start_phase;
    uint32_t stop_phase;
    dc_led_fn on_fn;
    dc_led_fn off_fn;
};

// Every use of the list holds this lock, also while the caller's functions
// run (they may call the LED operations again on the same thread); a record
// deleted while a walk is on is unlinked at once and freed when the walk
// ends.
std::recursive_mutex g_led_mu;
// Sentinel of the circular list: the list is empty when it points to itself, and every walk stops
// when it comes back to it.
Led g_leds{&g_leds, &g_leds, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr};
// Number of live Walk objects; while it is nonzero, some frame may still hold a pointer to a
// record.
int g_walks = 0;
std::vector<Led *> g_dead;

class Walk {
public:
    Walk() : lock_(g_led_mu) { ++g_walks; }
    ~Walk()
    {
        // Only the outermost walk frees, after every nested walk has let go of its pointers.
        if (--g_walks == 0) {
            for (Led *l : g_dead)
                dc_free(l);
            g_dead.clear();
        }
    }

private:
    // A recursive lock lets a callback run inside a walk start, stop or delete LEDs on the same
    // thread.
    std::lock_guard<std::recursive_mutex> lock_;
};

Led *find(uint32_t id)
{
    for (Led *l = g_leds.next; l != &g_leds; l = l->next)
        if (l->id == id)
            return l;
    return nullptr;
}

void set_from(Led &l, const dc_led_param &cfg)
{
    l.on_time = cfg.on_time;
    l.off_time = cfg.off_time;
    l.para = cfg.para;
    l.start_phase = cfg.start_phase;
    l.stop_phase = cfg.stop_phase;
}

void blink_tick()
{
    Walk walk;
    // If a callback deletes l, the record is unlinked but not yet freed, and its own next pointer
    // still leads on.
    for (Led *l = g_leds.next; l != &g_leds; l = l->next) {
        if (l->state != 1)
            continue;
        ++l->ticks;
        // A time below one tick lasts one tick.
        if (l->phase == 1) {
            // Each tick is 100 ms, so on_time 250 lasts 2 ticks (200 ms) and on_time 50 lasts 1
            // tick.
            const uint32_t want = l->on_time / 100 == 0 ? 1 : l->on_time / 100;
            if (l->ticks >= want) {
                l->ticks = 0;
                l->phase = 0;
                l->off_fn(l->para);
            }
        } else {
            const uint32_t want = l->off_time / 100 == 0 ? 1 : l->off_time / 100;
            if (l->ticks >= want) {
                l->ticks = 0;
                l->phase = 1;
                l->on_fn(l->para);
            }
        }
    }
}

// Sleeps before each tick, so the first change comes about 100 ms after the task starts.
void *blinker(void *)
{
    for (;;) {
        (void)dc_task_sleep_milisecond(100);
        blink_tick();
    }
}

}  // namespace

extern "C" {

dc_errcode dc_hotplug_reg_notify(dc_hotplug_callback callback)
{
    if (callback == nullptr)
        return hp_code(0x01);
    std::lock_guard lock(g_hp_mu);
    // Created once under g_hp_mu, so concurrent first registrations share one semaphore.
    if (g_hp_sem == nullptr)
        g_hp_sem = dc_sem_create(DC_SEM_RECURSIVE, 1, 0);
    if (g_hp_sem == nullptr)
        return hp_code(0x05);
    auto *node = static_cast<Node *>(dc_malloc_zero(sizeof(Node), kHpErr));
    if (node == nullptr)
        return hp_code(0x05);
    node->callback = callback;
    if (dc_sem_down(g_hp_sem) == DC_OK) {
        node->next = g_hp_list;
        g_hp_list = node;
        (void)dc_sem_up(g_hp_sem);
    }
    // If task creation fails, the callback stays registered and g_hp_task stays null, so the next
    // registration tries again.
    if (g_hp_task == nullptr) {
        dc_task_id task = nullptr;
        const dc_errcode rc = dc_task_create(&task, "BspHotplgMon", monitor, nullptr, 1, 0x4000, 0);
        if (rc != DC_OK)
            return rc;
        g_hp_task = task;
    }
    return DC_OK;
}

dc_errcode dc_new_led(uint32_t id, const dc_led_param *cfg)
{
    if (cfg == nullptr || cfg->on_fn == nullptr || cfg->off_fn == nullptr)
        return led_code(0x01);
    std::lock_guard lock(g_led_mu);
    // Duplicate ids are refused, since find would only ever return the first one.
    if (find(id) != nullptr)
        return led_code(0x02);
    // Zeroed memory leaves state and ticks at 0, so the new LED stays idle until dc_led_start.
    auto *l = static_cast<Led *>(dc_malloc_zero(sizeof(Led), DC_ERRCODE(DC_CLASS_LED, 0, 1)));
    if (l == nullptr)
        return led_code(0x05);
    l->id = id;
    set_from(*l, *cfg);
    l->on_fn = cfg->on_fn;
    l->off_fn = cfg->off_fn;
    l->phase = cfg->start_phase;
    // Linked in just before the sentinel, at the tail.
    l->prev = g_leds.prev;
    l->next = &g_leds;
    g_leds.prev->next = l;
    g_leds.prev = l;
    return DC_OK;
}

dc_errcode dc_delete_led(uint32_t id)
{
    std::lock_guard lock(g_led_mu);
    Led *l = find(id);
    if (l == nullptr)
        return led_code(0x0F);
    l->prev->next = l->next;
    l->next->prev = l->prev;
    // Cleared so that a walk still holding the record skips it.
    l->state = 0;
    // A delete made from inside a callback leaves the free to the end of the outermost walk.
    if (g_walks > 0)
        g_dead.push_back(l);
    else
        dc_free(l);
    return DC_OK;
}

dc_errcode dc_led_start(uint32_t id)
{
    Walk walk;
    Led *l = find(id);
    if (l == nullptr)
        return led_code(0x03);
    // A running LED is left alone and keeps its phase and tick count.
    if (l->state == 1)
        return DC_OK;
    // The start phase is driven at once, and ticks then count from zero.
    l->phase = l->start_phase;
    if (l->start_phase == 1)
        l->on_fn(l->para);
    else
        l->off_fn(l->para);
    l->state = 1;
    l->ticks = 0;
    return DC_OK;
}

dc_errcode dc_led_stop(uint32_t id)
{
    Walk walk;
    Led *l = find(id);
    if (l == nullptr)
        return led_code(0x03);
    // Stopping an idle LED still drives its stop phase.
    l->state = 0;
    if (l->stop_phase == 1)
        l->on_fn(l->para);
    else
        l->off_fn(l->para);
    return DC_OK;
}

dc_errcode dc_led_config(uint32_t id, const dc_led_param *cfg)
{
    if (cfg == nullptr)
        return led_code(0x01);
    Walk walk;
    Led *l = find(id);
    if (l == nullptr)
        return led_code(0x03);
    // The functions, running state and current phase stay as they are; the new times apply from
    // the next tick.
    set_from(*l, *cfg);
    return DC_OK;
}

dc_errcode dc_led_start_task(void)
{
    dc_task_id task = nullptr;
    // Each call starts another blinker task, and its id is not kept.
    return dc_task_create(&task, "BspLedBlink", blinker, nullptr, 1, 0x4000, 1);
}

void dc_led_show(void)
{
    Walk walk;
    for (const Led *l = g_leds.next; l != &g_leds; l = l->next) {
        std::printf("id          :%u\n", l->id);
        std::printf("state       :%u\n", l->state);
        std::printf("ticks       :%u\n", l->ticks);
        std::printf("phase       :%d\n", static_cast<int>(l->phase));
        std::printf("on_time     :%ums\n", l->on_time);
        std::printf("off_time    :%ums\n", l->off_time);
        std::printf("para        :%u\n", l->para);
        std::printf("start_phase :%u\n", l->start_phase);
        std::printf("stop_phase  :%u\n", l->stop_phase);
        std::printf("----------------\n");
    }
}

}  // extern "C"
