// Network fixtures for the sandbox's own network namespace: a veth pair with
// one end named as the board's interface, and a peer on the other end that
// answers raw frames of one EtherType (echoes them, drops them, or returns
// them altered) and can send frames of its own.  veth, not dummy: some
// kernels lack the dummy driver.
#pragma once

#include <gtest/gtest.h>

#include "veth.h"

#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace varda::test {

// A veth pair, both ends up, IPv6 off on both so that no neighbour traffic
// of the kernel's own crosses them.  Removed again with the fixture.
class VethPair {
public:
    VethPair(std::string board, std::string peer) : board_(std::move(board)), peer_(std::move(peer))
    {
        const int rc = make_veth(board_, peer_);
        ok_ = rc == 0;
        if (rc == 1)
            ADD_FAILURE() << "cannot make the veth pair " << board_ << "/" << peer_;
        else
            EXPECT_TRUE(ok_) << "cannot bring the veth pair up";
    }
    ~VethPair()
    {
        if (!board_.empty())
            run_program({"ip", "link", "del", board_});
    }
    VethPair(const VethPair &) = delete;
    VethPair &operator=(const VethPair &) = delete;

    bool ok() const { return ok_; }
    const std::string &board() const { return board_; }
    const std::string &peer() const { return peer_; }

private:
    std::string board_;
    std::string peer_;
    bool ok_ = false;
};

using Frame = std::vector<uint8_t>;

// A raw-frame peer on one interface.  Frames of `ethertype` that arrive are
// kept and answered as the mode says; everything else is ignored.
class FramePeer {
public:
    enum class Mode {
        kEcho,       // sent back unchanged
        kDrop,       // not answered
        kLonger,     // sent back 4 bytes longer
        kOtherType,  // sent back with the EtherType + 1
    };

    FramePeer(const std::string &ifname, Mode mode, uint16_t ethertype)
        : mode_(mode), ethertype_(ethertype)
    {
        sock_ = bound_raw_socket(ifname, &addr_);
        if (sock_ < 0) {
            ADD_FAILURE() << "no raw socket on " << ifname;
            return;
        }
        thread_ = std::thread([this] { serve(); });
    }
    ~FramePeer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (sock_ >= 0)
            close(sock_);
    }
    FramePeer(const FramePeer &) = delete;
    FramePeer &operator=(const FramePeer &) = delete;

    // The frames of the EtherType that arrived, in order.
    std::vector<Frame> frames() const
    {
        std::lock_guard lock(mu_);
        return frames_;
    }
    // Waits until at least n frames of the EtherType arrived; false when
    // they did not within the time-out.
    bool wait_frames(std::size_t n, int timeout_ms = 10000) const
    {
        std::unique_lock lock(mu_);
        return arrived_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return frames_.size() >= n; });
    }
    // Sends a frame of its own out of the peer.
    bool send(const Frame &frame) const
    {
        return sendto(sock_, frame.data(), frame.size(), 0, reinterpret_cast<const sockaddr *>(&addr_),
                      sizeof addr_) == static_cast<ssize_t>(frame.size());
    }

private:
    void serve()
    {
        uint8_t buf[9000];
        while (!stop_) {
            pollfd p{sock_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            sockaddr_ll from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(sock_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
            if (n < 14 || from.sll_pkttype == PACKET_OUTGOING)
                continue;
            if (((buf[12] << 8) | buf[13]) != ethertype_)
                continue;
            Frame frame(buf, buf + n);
            {
                std::lock_guard lock(mu_);
                frames_.push_back(frame);
            }
            arrived_.notify_all();
            switch (mode_) {
            case Mode::kEcho: break;
            case Mode::kDrop: continue;
            case Mode::kLonger: frame.resize(frame.size() + 4, 0); break;
            case Mode::kOtherType: frame[13] = static_cast<uint8_t>(frame[13] + 1); break;
            }
            send(frame);
        }
    }

    Mode mode_;
    uint16_t ethertype_;
    int sock_ = -1;
    sockaddr_ll addr_{};
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    mutable std::condition_variable arrived_;
    std::vector<Frame> frames_;
    std::thread thread_;
};

}  // namespace varda::test
