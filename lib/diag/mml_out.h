// The output file of a management command, as the parsers create it.
#pragma once

#include "../platform/raii.h"

namespace varda::mml {

using varda::File;

// Creates `path` afresh for writing: whatever stands there is unlinked
// first, and the new file is made with O_EXCL and without following a
// symbolic link, so neither a planted link nor a stale file of another
// user is ever written through.  `exists_note` is printed on standard
// output when something stood there.  Null when it cannot be created.
File create_output(const char *path, const char *exists_note);

}  // namespace varda::mml
