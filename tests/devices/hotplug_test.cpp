// Hot-plug monitor with crafted uevents sent to group 1 in the sandbox's own
// network namespace, and the LED blinker on its 100 ms tick.
#include <varda/hotplug.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <linux/netlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// A copy of the event fields, compared with the defaulted ==, so one vector comparison checks all
// of them.
struct Recorded {
    uint32_t action;
    std::string subsystem;
    int major, minor;
    std::string devname, devtype;
    bool operator==(const Recorded &) const = default;
};

// Guards g_events, g_texts and g_second, which the callbacks fill from the monitor's thread while
// the test reads them.
std::mutex g_mu;
std::condition_variable g_cv;
std::vector<Recorded> g_events;
std::vector<std::string> g_texts;
int g_second = 0;

// The record is taken under the lock and the waiter is notified after the lock is released.
void on_event(const dc_hotplug_event *e, const char *text)
{
    {
        std::lock_guard lock(g_mu);
        g_events.push_back({e->action, e->subsystem, e->major, e->minor, e->devname, e->devtype});
        g_texts.emplace_back(text);
    }
    g_cv.notify_all();
}
void second_callback(const dc_hotplug_event *, const char *)
{
    std::lock_guard lock(g_mu);
    ++g_second;
}

// True once a uevent socket of this process is bound to group 1.
bool monitor_bound()
{
    // The first line is the header; after it the fields are socket, protocol, port and group mask,
    // and protocol 15 is NETLINK_KOBJECT_UEVENT.
    std::ifstream in("/proc/net/netlink");
    std::string line;
    std::getline(in, line);
    const std::string pid = std::to_string(getpid());
    while (std::getline(in, line)) {
        std::istringstream s(line);
        std::string sk, proto, port, groups;
        s >> sk >> proto >> port >> groups;
        if (proto == "15" && port == pid && groups == "00000001")
            return true;
    }
    return false;
}

// Polls every 5 ms for at most 1000 rounds, about five seconds.
bool wait_for(const std::function<bool()> &done)
{
    for (int i = 0; i < 1000; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Sends one event as the kernel does: KEY=VALUE strings separated by NULs.
class Sender {
public:
    // Binding with port 0 leaves the choice to the kernel, so the sender cannot take the port the
    // monitor binds.
    Sender()
    {
        fd_ = socket(AF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT);
        sockaddr_nl self{};
        self.nl_family = AF_NETLINK;  // port 0: the kernel picks one
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr *>(&self), sizeof self), 0);
    }
    ~Sender() { close(fd_); }
    // Every field, the last one too, ends with a NUL; nl_groups 1 sends to the group the monitor
    // listens on.
    bool send(const std::vector<std::string> &fields) const
    {
        std::string msg;
        for (const std::string &f : fields)
            msg += f + '\0';
        sockaddr_nl to{};
        to.nl_family = AF_NETLINK;
        to.nl_groups = 1;
        return sendto(fd_, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr *>(&to), sizeof to) ==
               static_cast<ssize_t>(msg.size());
    }

private:
    int fd_ = -1;
};

// MAJOR and DEVTYPE are left out when given empty, MINOR is always 0x11 and SEQNUM always 7.
std::vector<std::string> event(const std::string &action, const std::string &subsystem, const std::string &major,
                               const std::string &devname, const std::string &devtype = "")
{
    std::vector<std::string> f{action + "@/devices/x", "ACTION=" + action, "DEVPATH=/devices/x",
                               "SUBSYSTEM=" + subsystem};
    if (!major.empty())
        f.push_back("MAJOR=" + major);
    f.push_back("MINOR=0x11");
    f.push_back("DEVNAME=" + devname);
    if (!devtype.empty())
        f.push_back("DEVTYPE=" + devtype);
    f.push_back("SEQNUM=7");
    return f;
}

TEST(Hotplug, ParsesWhatReachesTheCallbacks)
{
    // A null callback is refused.
    EXPECT_EQ(dc_hotplug_reg_notify(nullptr), 0x8900001u);
    ASSERT_EQ(dc_hotplug_reg_notify(on_event), DC_OK);
    ASSERT_EQ(dc_hotplug_reg_notify(second_callback), DC_OK);
    // Datagrams sent to the group before the monitor binds are not delivered to it, so sending
    // waits for the bind.
    ASSERT_TRUE(wait_for(monitor_bound));
    Sender sender;

    const std::vector<std::vector<std::string>> sent = {
        event("add", "block", "", "nonode"),                       // no MAJOR: no node, dropped
        event("add", "block", "0", "zero"),                        // MAJOR=0: dropped
        event("change", "block", "8", "sda"),                      // neither add nor remove
        event("add", "block", "259", "nvme0n1p1", "partition"),    // major 259 keeps its low byte
        event("remove", "abcdefghijklmnopqrst", "0x08", "sdb"),    // 20 characters cut to 15
        event("add", "tty", "4", "ttyS0 extra"),                   // a value stops at a blank
        event("add", "usb", "189", "bus/usb/001/002", "usb_device"),
    };
    for (const auto &e : sent)
        ASSERT_TRUE(sender.send(e));
    std::unique_lock lock(g_mu);
    // Only four of the seven events pass the filters, so the test waits for four.
    ASSERT_TRUE(g_cv.wait_for(lock, std::chrono::seconds(10), [] { return g_events.size() >= 4; }));
    // 259 keeps its low byte, giving 3; the MAJOR "0x08" and the MINOR 0x11 are read as hex;
    // action 0 is add and 1 is remove.
    const std::vector<Recorded> want = {
        {0, "block", 3, 0x11, "nvme0n1p1", "partition"},
        {1, "abcdefghijklmno", 8, 0x11, "sdb", ""},
        {0, "tty", 4, 0x11, "ttyS0", ""},
        {0, "usb", 189, 0x11, "bus/usb/001/002", "usb_device"},
    };
    EXPECT_EQ(g_events, want);
    EXPECT_EQ(g_second, 4) << "every registered callback gets every event";
    // The text handed to callbacks has its NULs turned into newlines, with none after the last
    // field.
    EXPECT_EQ(g_texts[0],
              "add@/devices/x\nACTION=add\nDEVPATH=/devices/x\nSUBSYSTEM=block\nMAJOR=259\nMINOR=0x11\n"
              "DEVNAME=nvme0n1p1\nDEVTYPE=partition\nSEQNUM=7");
}

// Every entry of /proc/self/task except "." and ".." is a thread of this process.
int thread_count()
{
    int n = 0;
    DIR *d = opendir("/proc/self/task");
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.' ? 1 : 0;
    closedir(d);
    return n;
}

// Another socket holds the monitor's address: the monitor logs and ends.
TEST(Hotplug, MonitorEndsAfterAFailedBind)
{
    // The holder binds the port equal to this process's id, so the monitor's own bind fails; 98 is
    // the errno it prints.
    const int holder = socket(AF_NETLINK, SOCK_DGRAM, NETLINK_KOBJECT_UEVENT);
    sockaddr_nl addr{};
    addr.nl_family = AF_NETLINK;
    addr.nl_pid = static_cast<uint32_t>(getpid());
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    const int before = thread_count();
    CaptureStdout();
    ASSERT_EQ(dc_hotplug_reg_notify(on_event), DC_OK);
    // The task layer's housekeeping task stays; the monitor goes, and says
    // why before it does.
    EXPECT_TRUE(wait_for([&] { return thread_count() == before + 1; }));
    EXPECT_THAT(GetCapturedStdout(), HasSubstr("bind failed: 98"));
    // Later registrations still succeed, and the thread count shows no second monitor.
    EXPECT_EQ(dc_hotplug_reg_notify(on_event), DC_OK) << "later registrations are accepted";
    EXPECT_EQ(thread_count(), before + 1) << "and start no monitor";
    close(holder);
}

// ---- LEDs ----

std::mutex g_led_mu;
std::condition_variable g_led_cv;
// Advanced by the metronome on each tick and read by led_on and led_off to stamp each switch.
int g_tick = 0;
// One entry for each call of led_on or led_off, with the tick at which it happened.
std::vector<std::tuple<int, uint32_t, bool>> g_switches;  // tick, LED, on

void tick(uint32_t)
{
    {
        std::lock_guard lock(g_led_mu);
        ++g_tick;
    }
    g_led_cv.notify_all();
}
// The LED's parameter identifies which LED switched.
void led_on(uint32_t para)
{
    std::lock_guard lock(g_led_mu);
    g_switches.emplace_back(g_tick, para, true);
}
void led_off(uint32_t para)
{
    std::lock_guard lock(g_led_mu);
    g_switches.emplace_back(g_tick, para, false);
}

TEST(Led, BlinkPatternsOnTheTick)
{
    // A metronome first in the list: one call per tick, before the others.
    const dc_led_param metronome{100, 50, 0, 1, 0, tick, tick};
    // The fields are on time, off time, parameter, start phase, stop phase, then the on and off
    // functions.
    ASSERT_EQ(dc_new_led(100, &metronome), DC_OK);
    // With 100 ms ticks, a stays on 5 ticks and off 10, switching at 0, 5, 15, 20 and 30; b stays
    // on 10 and off 5, switching at 0, 10, 15, 25 and 30.
    const dc_led_param a{500, 1000, 1, 1, 0, led_on, led_off};
    const dc_led_param b{1000, 500, 2, 1, 0, led_on, led_off};
    ASSERT_EQ(dc_new_led(1, &a), DC_OK);
    ASSERT_EQ(dc_new_led(2, &b), DC_OK);
    ASSERT_EQ(dc_led_start(100), DC_OK);
    // Starting an LED calls its start-phase function at once (Led.Operations shows this), so
    // starting the metronome already ticked; the reset makes the switch-ons of a and b land at
    // tick 0.
    g_tick = 0;
    ASSERT_EQ(dc_led_start(1), DC_OK);
    ASSERT_EQ(dc_led_start(2), DC_OK);
    ASSERT_EQ(dc_led_start(1), DC_OK) << "already blinking: nothing changes";
    ASSERT_EQ(dc_led_start_task(), DC_OK);
    {
        std::unique_lock lock(g_led_mu);
        // Waiting until tick 31 ensures the switches at tick 30 have been recorded.
        ASSERT_TRUE(g_led_cv.wait_for(lock, std::chrono::seconds(20), [] { return g_tick >= 31; }));
    }
    ASSERT_EQ(dc_led_stop(1), DC_OK);
    ASSERT_EQ(dc_led_stop(2), DC_OK);
    ASSERT_EQ(dc_led_stop(100), DC_OK);
    std::vector<std::tuple<int, uint32_t, bool>> seen;
    {
        std::lock_guard lock(g_led_mu);
        for (const auto &s : g_switches)
            if (std::get<0>(s) <= 30)
                seen.push_back(s);
    }
    const std::vector<std::tuple<int, uint32_t, bool>> want = {
        {0, 1, true},   {0, 2, true},   {5, 1, false},  {10, 2, false}, {15, 1, true},
        {15, 2, true},  {20, 1, false}, {25, 2, false}, {30, 1, true},  {30, 2, true},
    };
    EXPECT_EQ(seen, want);
    std::lock_guard lock(g_led_mu);
    // The stop phase of a and b is 0, so stopping ends on a switch-off.
    EXPECT_EQ(std::get<2>(g_switches.back()), false) << "stop phase 0: switched off";
}

TEST(Led, Operations)
{
    const dc_led_param p{300, 200, 9, 0, 1, led_on, led_off};
    // Refused with the same code: no parameters, or parameters without an off function.
    EXPECT_EQ(dc_new_led(1, nullptr), 0x3000001u);
    dc_led_param no_fn = p;
    no_fn.off_fn = nullptr;
    EXPECT_EQ(dc_new_led(1, &no_fn), 0x3000001u);
    ASSERT_EQ(dc_new_led(1, &p), DC_OK);
    EXPECT_EQ(dc_new_led(1, &p), 0x3000002u);
    EXPECT_EQ(dc_delete_led(7), 0x300000Fu);
    EXPECT_EQ(dc_led_start(7), 0x3000003u);
    EXPECT_EQ(dc_led_stop(7), 0x3000003u);
    EXPECT_EQ(dc_led_config(7, &p), 0x3000003u);
    EXPECT_EQ(dc_led_config(1, nullptr), 0x3000001u);

    g_switches.clear();
    ASSERT_EQ(dc_led_start(1), DC_OK);
    ASSERT_EQ(dc_led_stop(1), DC_OK);
    ASSERT_EQ(dc_led_stop(1), DC_OK) << "also when not blinking";
    // With start phase 0, starting calls led_off; with stop phase 1, each stop calls led_on, even
    // when the LED was not blinking.
    EXPECT_EQ(g_switches, (std::vector<std::tuple<int, uint32_t, bool>>{
                              {g_tick, 9, false}, {g_tick, 9, true}, {g_tick, 9, true}}));
    dc_led_param changed = p;
    changed.on_time = 700;
    changed.para = 3;
    ASSERT_EQ(dc_led_config(1, &changed), DC_OK);
    CaptureStdout();
    dc_led_show();
    // dc_led_config replaced on time and parameter and left the phases and the stopped state as
    // they were.
    EXPECT_EQ(GetCapturedStdout(), "id          :1\nstate       :0\nticks       :0\nphase       :0\n"
                                   "on_time     :700ms\noff_time    :200ms\npara        :3\n"
                                   "start_phase :0\nstop_phase  :1\n----------------\n");
    ASSERT_EQ(dc_delete_led(1), DC_OK);
    CaptureStdout();
    dc_led_show();
    // A deleted LED no longer shows.
    EXPECT_EQ(GetCapturedStdout(), "");
}

}  // namespace
