// The STL export's path for ExportOptions::simplify: the part meshed and
// simplified (exports/simplified_part.h), then written whole.
#pragma once

#include <cstdint>
#include <string>

#include "files/output_file.h"
#include "mesh/indexed_mesh.h"
#include "solid/error.h"

namespace dorvik::stl_internal {

/// Writes `mesh` as a whole binary STL file into `out`, which holds
/// nothing yet: the header with the facet count, then the records as the
/// export encodes them. Fails, as the export does, with "write PATH: more
/// than N facets, the most an STL file can count" past `max_facets`. The
/// records are encoded on `threads` threads (0: one per usable processor).
MaybeError WriteIndexedSTL(const IndexedMesh& mesh,
                           files_internal::OutputFile& out,
                           const std::string& path, std::uint64_t max_facets,
                           unsigned threads);

}  // namespace dorvik::stl_internal
