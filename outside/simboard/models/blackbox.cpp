// The kernel black-box module's regions.
#include <varda_sim/blackbox.h>

namespace varda::sim {

// The offset is ignored: every write appends to written_ and returns the full length. It also
// empties text_, so the preset text is gone after the first write.
ssize_t BlackBoxRegion::write(const void *buf, std::size_t len, off_t)
{
    std::lock_guard lock(mu_);
    written_.append(static_cast<const char *>(buf), len);
    text_.clear();
    return static_cast<ssize_t>(len);
}

std::string BlackBoxRegion::written() const
{
    std::lock_guard lock(mu_);
    return written_;
}

void BlackBoxRegion::clear_written()
{
    std::lock_guard lock(mu_);
    written_.clear();
}

// A bad escape in `text=` gives no device at all, not one with empty text.
std::unique_ptr<Device> BlackBoxRegion::from_params(const ModelParams &params)
{
    std::optional<std::string> text = TextNode::text_param(params);
    return text ? std::make_unique<BlackBoxRegion>(std::move(*text)) : nullptr;
}

// Both names build the region through the same from_params, so boards using either name get the
// same model.
VARDA_SIM_MODEL("blackbox", BlackBoxRegion);
// The name the DFX region's boards have used.
[[maybe_unused]] static const bool blackbox_dfx_alias = register_model("blackbox-dfx", &BlackBoxRegion::from_params);

}  // namespace varda::sim
