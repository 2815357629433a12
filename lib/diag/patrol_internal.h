// The patrol service's state as a process end leaves it.
#pragma once

namespace varda::patrol {

// Ends the service as the end of the process would: the area unmapped, the
// lock deleted, the tables and buffers let go; the next dc_patrol_init
// starts afresh.  For the fuzz target, which starts one service after
// another in one process so that its coverage is seen.  Not while the
// patrol task runs.
void forget_service();

}  // namespace varda::patrol
