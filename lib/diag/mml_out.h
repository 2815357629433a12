// The output file of a management command, as the parsers create it.
#pragma once

#include "../platform/own_file.h"
#include "../platform/raii.h"

namespace varda::mml {

using varda::File;

// Creates `path` afresh for writing: a new file of our own is made beside
// it and put in place with one rename, so neither a planted link nor a
// stale file of another user is ever written through (such an entry is
// moved aside).  `exists_note` is printed on standard output when
// something stood there.  Null when it cannot be created.
File create_output(const char *path, const char *exists_note);

// The layer's output file `name` in `dir` for reading, from its start:
// opened anew through the descriptor create_output wrote it through when
// that is still the file there, else the file at the name when it is ours
// (see open_own_at); -1 otherwise.
int take_output(const varda::SharedDir &dir, const char *name);

// Forgets the output file create_output made last, before a new command.
void forget_output();

}  // namespace varda::mml
