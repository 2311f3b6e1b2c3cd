// What an export that throws returns instead: the exports never throw.
#pragma once

#include <string>

#include "solid/error.h"

namespace dorvik::exports_internal {

/// The error for the exception being handled, in an export to `path`:
/// "export PATH: out of memory" for std::bad_alloc, "export PATH: WHAT"
/// for another std::exception, "export PATH: failed" for anything else.
/// Called only from a catch handler. Unwinding has discarded the
/// temporary files by then, and a pipeline ends every thread it started
/// before it throws.
Error Thrown(const std::string& path);

}  // namespace dorvik::exports_internal
