// Seams of the 3MF export for tests.
#pragma once

#include <cstddef>

#include "threemf/export_3mf.h"

namespace dorvik::threemf_internal {

struct Export3MFHooks {
  /// The bytes of facets the first pass over a part may keep for the
  /// second, which meshes again the pieces it did not keep. The file is the
  /// same whatever it is.
  std::size_t hold_budget = std::size_t{16} << 20;
};

Result<ExportStats> Export3MF(const std::vector<NamedSolid>& parts,
                              std::int64_t cells, const std::string& path,
                              const ExportOptions& options,
                              const Export3MFHooks& hooks);

}  // namespace dorvik::threemf_internal
