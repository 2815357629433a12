// The board: served nodes and their placeholder files.
#include "bridge.h"
#include "core.h"

#include <varda_sim/board.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace varda::sim {

Board &Board::instance()
{
    // Never destroyed: calls arrive while the process exits.
    static Board *const board = [] {
        auto *b = new Board;
        // A child forked while another thread looks up a node must not
        // inherit the lock taken.
        pthread_atfork([] { instance().mu_.lock(); }, [] { instance().mu_.unlock(); },
                       [] { instance().mu_.unlock(); });
        return b;
    }();
    return *board;
}

bool Board::install(const std::string &path, std::unique_ptr<Device> dev)
{
    std::shared_ptr<Device> model(std::move(dev));
    const auto canon = detail::canonical_path(AT_FDCWD, path.c_str());
    if (path.empty() || path[0] != '/' || !canon || *canon != path || path == "/") {
        std::fprintf(stderr, "varda-sim: node path %s is not absolute and canonical\n", path.c_str());
    } else if (detail::sandbox_allows("node " + path)) {
        const std::string file = detail::placeholder_path(path);
        const std::size_t slash = file.rfind('/');
        bool created = false;
        bool ok = slash == 0 || detail::make_dirs(file.substr(0, slash));
        if (ok) {
            const int fd = vsim_real_open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
            created = fd >= 0;
            ok = created || errno == EEXIST;  // a placeholder from an earlier process
            if (created)
                vsim_real_close(fd);
        }
        if (ok) {
            detail::BoardLock lock(mu_);
            model->path_ = path;
            if (created)
                created_.insert(path);
            auto &slot = nodes_[path];
            if (slot)
                retired_.push_back(std::move(slot));
            else
                __atomic_add_fetch(&vsim_node_count, 1, __ATOMIC_RELEASE);
            slot = std::move(model);
            return true;
        }
        std::fprintf(stderr, "varda-sim: cannot create node %s: %s\n", path.c_str(), std::strerror(errno));
    }
    detail::BoardLock lock(mu_);
    retired_.push_back(std::move(model));  // the caller may hold a reference
    return false;
}

// Under mu_.
void Board::unserve(std::string path, bool unlink_placeholder, bool retire)
{
    const auto it = nodes_.find(path);
    if (it == nodes_.end())
        return;
    if (retire)
        retired_.push_back(std::move(it->second));
    nodes_.erase(it);
    __atomic_sub_fetch(&vsim_node_count, 1, __ATOMIC_RELEASE);
    if (unlink_placeholder && created_.erase(path) != 0)
        ::unlink(detail::placeholder_path(path).c_str());
}

void Board::remove(const std::string &path)
{
    detail::BoardLock lock(mu_);
    unserve(path, true, true);
}

void Board::release(const std::string &path)
{
    std::shared_ptr<Device> model;
    {
        detail::BoardLock lock(mu_);
        model = node_locked(path);
        unserve(path, true, false);
    }
    // Destroyed outside the lock: a model's destructor may ask the board.
}

Device *Board::find(const std::string &path)
{
    detail::BoardLock lock(mu_);
    const auto it = nodes_.find(path);
    return it == nodes_.end() ? nullptr : it->second.get();
}

std::shared_ptr<Device> Board::node(const std::string &canonical_path)
{
    detail::BoardLock lock(mu_);
    return node_locked(canonical_path);
}

// Under mu_.
std::shared_ptr<Device> Board::node_locked(const std::string &canonical_path)
{
    const auto it = nodes_.find(canonical_path);
    return it == nodes_.end() ? nullptr : it->second;
}

void Board::clear()
{
    std::vector<std::string> dirs;
    {
        detail::BoardLock lock(mu_);
        while (!nodes_.empty())
            unserve(nodes_.begin()->first, true, true);
        dirs.swap(uio_dirs_);
        next_uio_ = 0;
    }
    // Outside the lock: listing a directory stats its entries, and stat
    // asks the board.
    for (const std::string &dir : dirs) {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
}

}  // namespace varda::sim
