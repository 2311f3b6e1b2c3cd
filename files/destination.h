// A destination checked before anything is made for it: whether an export
// could write it, and whether two names lead to one file.
#pragma once

#include <string>

#include "solid/error.h"

namespace dorvik {

/// Fails where an export to `path` would fail to open it, with the same
/// "open PATH: reason": a missing directory, a directory of that name, a
/// file or directory that may not be written, a FIFO, a pipe, a socket or
/// a terminal (which cannot take the facet count after the facets). Leaves
/// nothing behind, and never blocks: a FIFO is refused without being
/// opened.
MaybeError CheckDestination(const std::string& path);

/// True when `a` and `b` lead to one file, by whatever names: the same
/// device and inode once symbolic links (and the links of /proc that name
/// an open file, as /dev/stdout) are followed, or, for a file not made
/// yet, the same path once the directory's links are resolved. Two hard
/// links to one file are one file.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace dorvik
