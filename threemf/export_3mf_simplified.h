// Export3MF's path for ExportOptions::simplify: every part meshed whole,
// simplified, and the package written from the reduced meshes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "threemf/export_3mf.h"

namespace dorvik::threemf_internal {

/// Export3MF with `options.simplify` set: the same checks, progress lines
/// and errors, each part's pieces counted once by `on_progress`.
Result<ExportStats> Export3MFSimplified(const std::vector<NamedSolid>& parts,
                                        std::int64_t cells,
                                        const std::string& path,
                                        const ExportOptions& options);

}  // namespace dorvik::threemf_internal
