// The kernel black-box module's DFX region.
#include <varda_sim/blackbox.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace varda::sim {

ssize_t BlackBoxRegion::read(void *buf, std::size_t len, off_t off)
{
    std::lock_guard lock(mu_);
    if (off < 0)
        return -EINVAL;
    if (static_cast<std::size_t>(off) >= text_.size())
        return 0;
    len = std::min(len, text_.size() - static_cast<std::size_t>(off));
    std::memcpy(buf, text_.data() + off, len);
    return static_cast<ssize_t>(len);
}

ssize_t BlackBoxRegion::write(const void *buf, std::size_t len, off_t)
{
    std::lock_guard lock(mu_);
    written_.append(static_cast<const char *>(buf), len);
    text_.clear();
    return static_cast<ssize_t>(len);
}

off_t BlackBoxRegion::size() const
{
    std::lock_guard lock(mu_);
    return static_cast<off_t>(text_.size());
}

void BlackBoxRegion::set_text(std::string text)
{
    std::lock_guard lock(mu_);
    text_ = std::move(text);
}

std::string BlackBoxRegion::text() const
{
    std::lock_guard lock(mu_);
    return text_;
}

std::string BlackBoxRegion::written() const
{
    std::lock_guard lock(mu_);
    return written_;
}

std::unique_ptr<Device> BlackBoxRegion::from_params(const ModelParams &) { return std::make_unique<BlackBoxRegion>(); }

VARDA_SIM_MODEL("blackbox-dfx", BlackBoxRegion);

}  // namespace varda::sim
