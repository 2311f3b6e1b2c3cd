// Seams of the export for tests: limits and injected failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "files/output_file.h"
#include "mesh/pieces.h"
#include "stl/export.h"

namespace dorvik::stl_internal {

struct ExportHooks {
  /// The most facets the file may hold: the header counts in 32 bits.
  std::uint64_t max_facets = std::numeric_limits<std::uint32_t>::max();
  /// Asked before the header patch ("seek") and the final rename
  /// ("rename"), of each file in turn; an errno value it returns makes that
  /// step fail with it.
  std::function<int(const std::string& step)> fail;
  /// Called with k before piece k (from 0) of a plain export is encoded,
  /// on whichever thread encodes it; what it throws is thrown there. Unlike
  /// a thread's start, piece k comes on any machine, with any number of
  /// processors.
  std::function<void(std::size_t k)> before_piece;
};

/// ExportSTL, with the hooks. Never throws: whatever is thrown on the way
/// becomes an error, "export PATH: out of memory" for std::bad_alloc.
Result<ExportStats> Export(const Solid& solid, std::int64_t cells,
                           const std::string& path,
                           const ExportOptions& options,
                           const ExportHooks& hooks);

Result<std::vector<ExportStats>> ExportFiles(
    const std::vector<ExportPart>& parts, std::int64_t cells,
    const ExportOptions& options, const ExportHooks& hooks);

}  // namespace dorvik::stl_internal
