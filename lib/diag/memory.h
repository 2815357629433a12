// What the memory display and modify commands share.
#pragma once

#include <varda/diag.h>

namespace varda::diag {

// The width and count that dc_d dumps with, from those it was given.
uint32_t dump_width(uint32_t width);
uint32_t dump_count(uint32_t count);
// The caller's accessor, or the one that reads and writes memory itself.
const dc_mem_accessor *accessor_or_plain(const dc_mem_accessor *acc);

}  // namespace varda::diag
