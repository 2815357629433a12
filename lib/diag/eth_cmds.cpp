// Diag menu commands for Ethernet: an IP ping, the loopback test over the
// diag ping, and the interactive set-up of an interface's address, netmask
// and hardware address.  Answers are checked against patterns before any
// command runs.
#include <varda/diag_cmds.h>
#include <varda/diag_ping.h>
#include <varda/eth.h>
#include <varda/exec.h>
#include <varda/os.h>

#include <array>
#include <cstdio>
#include <string>

namespace {

using Line = std::array<char, 256>;

// A command line of at most size - 1 characters; false when it does not fit.
template <std::size_t N, class... A>
bool build(std::array<char, N> &out, const char *fmt, A... args)
{
    // snprintf reports the length it wanted, so a value of out.size() or more means the text was
    // cut; a negative value is an encoding error.
    const int n = std::snprintf(out.data(), out.size(), fmt, args...);
    return n >= 0 && static_cast<std::size_t>(n) < out.size();
}

// Both checks match the whole answer against a pattern before it is placed in a shell command
// line.
bool is_ipv4(const char *text) { return dc_regex_verify(text, DIAG_IPV4_PATTERN) == 0; }
bool is_mac(const char *text) { return dc_regex_verify(text, DIAG_MAC_PATTERN) == 0; }

// Asks with the prompt; the answer, "" for an empty line or Ctrl-C.
const char *ask(const char *prompt, Line &line)
{
    // Clearing first makes the answer "" when diag_read_line stores nothing.
    line.fill('\0');
    diag_read_line(prompt, line.data(), static_cast<int>(line.size()));
    return line.data();
}

}  // namespace

extern "C" {

void diag_eth_ping(void)
{
    Line line;
    const char *ip = ask("ping dest ip: ", line);
    if (!is_ipv4(ip)) {
        diag_printf("Invalid IP Address: %s\n", ip);
        return;
    }
    std::array<char, 60> cmd{};
    // A cut command is dropped silently rather than run with a partial address.
    if (!build(cmd, "ping -c 1 %s", ip))
        return;
    diag_printf("start: %s\n", cmd.data());
    dc_system_cap(cmd.data(), DIAG_CAP_NET_RAW);
}

void diag_eth_loopback_test(const char *ifname)
{
    std::string name = ifname != nullptr ? ifname : "";
    // The argument words live in std::string storage through the call, since argv needs writable
    // char pointers; a null ifname becomes an empty -I argument.
    std::string words[] = {"diag_ping", "-i100", "-I", name, "-c10"};
    char *argv[] = {words[0].data(), words[1].data(), words[2].data(), words[3].data(), words[4].data(), nullptr};
    if (cmd_diag_ping(5, argv) == 0)
        diag_printf("diag loopback test pass\n");
    else
        diag_printf("diag loopback test fail\n");
}

// Three steps in turn: address, netmask, hardware address. Each prompt shows the current value; an
// empty answer keeps it and moves on, and an invalid answer ends the whole set-up.
void diag_eth_config_ip(const char *ifname)
{
    if (ifname == nullptr) {
        diag_printf("param error\n");
        return;
    }
    Line line;
    std::array<char, 100> cmd{};
    std::array<char, 64> prompt{};

    uint32_t addr = 0;
    if (dc_eth_get_ip(ifname, DC_ETH_NAME_ONLY, &addr) != 0) {
        diag_printf("dc_eth_get_ip(%s) fail, please set ip first!\n", ifname);
        addr = 0;
    }
    build(prompt, "ip : [%d.%d.%d.%d] ", static_cast<int>(addr >> 24), static_cast<int>((addr >> 16) & 0xFF),
          static_cast<int>((addr >> 8) & 0xFF), static_cast<int>(addr & 0xFF));
    if (const char *answer = ask(prompt.data(), line); answer[0] != '\0') {
        if (!is_ipv4(answer)) {
            diag_printf("Invalid IP Address: %s\n", answer);
            return;
        }
        if (!build(cmd, "ifconfig %s %s", ifname, answer))
            return;
        dc_system_cap(cmd.data(), DIAG_CAP_NET_ADMIN);
    }

    uint32_t mask = 0;
    if (dc_eth_get_subnetmask(ifname, DC_ETH_NAME_ONLY, &mask) != 0)
        mask = 0;
    build(prompt, "netmask : [%u.%u.%u.%u] ", mask >> 24, (mask >> 16) & 0xFF, (mask >> 8) & 0xFF, mask & 0xFF);
    if (const char *answer = ask(prompt.data(), line); answer[0] != '\0') {
        if (!is_ipv4(answer)) {
            diag_printf("Invalid Subnet Mask: %s\n", answer);
            return;
        }
        if (!build(cmd, "ifconfig %s netmask %s", ifname, answer))
            return;
        dc_system_cap(cmd.data(), DIAG_CAP_NET_ADMIN);
    }

    // Zeroed so a failed lookup shows 00:00:00:00:00:00.
    uint8_t mac[6] = {};
    if (dc_eth_get_mac(ifname, DC_ETH_NAME_ONLY, mac) != 0)
        diag_printf("dc_eth_get_mac(%s) fail, please set mac first!\n", ifname);
    build(prompt, "mac: [%02X:%02X:%02X:%02X:%02X:%02X] ", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    if (const char *answer = ask(prompt.data(), line); answer[0] != '\0') {
        if (!is_mac(answer)) {
            diag_printf("Invalid MAC Address: %s\n", answer);
            return;
        }
        if (!build(cmd, "ifconfig %s hw ether %s", ifname, answer)) {
            diag_printf("Invalid snprints_s: %s\n", answer);
            return;
        }
        dc_system_cap(cmd.data(), DIAG_CAP_NET_ADMIN);
    }
}

}  // extern "C"
