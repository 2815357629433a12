// The veth pair and raw sockets of the network fixtures without the test
// framework, so that fuzz targets use them too: a pair made in the sandbox's
// own network namespace, and packet sockets bound to one interface.
#pragma once

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

extern char **environ;

namespace varda::test {

// Runs a program (found on PATH) with its arguments, no shell; true when it
// exits with 0.
inline bool run_program(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Waits until the kernel has given a link that is up its transmit queue.
// Until then it holds the "noop" queue, which drops every frame sent; the
// kernel's link watcher swaps it a moment after the link comes up, much
// later on a busy machine.  False when that took more than 30 s.
inline bool wait_transmit_queue(const std::string &name)
{
    for (int tries = 0; tries < 3000; ++tries) {
        std::string shown;
        if (FILE *tc = popen(("tc qdisc show dev " + name + " 2>/dev/null").c_str(), "r")) {
            char buf[256];
            while (fgets(buf, sizeof buf, tc) != nullptr)
                shown += buf;
            pclose(tc);
        }
        if (!shown.empty() && shown.find("qdisc noop") == std::string::npos)
            return true;
        usleep(10000);
    }
    return false;
}

// Makes the pair and brings both ends up, IPv6 off on both so that no
// neighbour traffic of the kernel's own crosses them, and waits until both
// can send; 0 when done, 1 when the pair could not be made, 2 when it could
// not be brought up.
inline int make_veth(const std::string &board, const std::string &peer)
{
    if (!run_program({"ip", "link", "add", board, "type", "veth", "peer", "name", peer}))
        return 1;
    bool up = true;
    for (const std::string &name : {board, peer}) {
        std::ofstream("/proc/sys/net/ipv6/conf/" + name + "/disable_ipv6") << "1\n";
        up = up && run_program({"ip", "link", "set", name, "up"});
    }
    for (const std::string &name : {board, peer})
        up = up && wait_transmit_queue(name);
    return up ? 0 : 2;
}

// A packet socket for all protocols bound to the interface, its address in
// *addr; -1 when there is none.
inline int bound_raw_socket(const std::string &ifname, sockaddr_ll *addr)
{
    const int fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    *addr = sockaddr_ll{};
    addr->sll_family = AF_PACKET;
    addr->sll_protocol = htons(ETH_P_ALL);
    addr->sll_ifindex = static_cast<int>(if_nametoindex(ifname.c_str()));
    if (fd >= 0 && (addr->sll_ifindex == 0 || bind(fd, reinterpret_cast<const sockaddr *>(addr), sizeof *addr) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace varda::test
