// Exporting a solid as a binary STL mesh.
//
// The solid's field is sampled on a grid of `cells` cells along the longest
// side of its bounding box; an octree skips the cubes that the surface
// cannot reach, and marching cubes meshes the rest. The facets are written
// as they are made, in the octree's depth-first order, to a temporary file
// beside the destination that replaces it only once it is complete. The
// options, progress and figures are those of every export
// (exports/options.h), and so is the batch (exports/batch.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "exports/batch.h"
#include "exports/options.h"
#include "exports/parts.h"
#include "solid/error.h"
#include "solid/solid.h"

namespace dorvik {

/// Meshes `solid` with `cells` cells along its longest side and writes the
/// binary STL file `path`, after opening it and printing the progress line
/// "rendering PATH (XxYxZ, resolution R)": a destination that cannot be
/// written is refused before anything is printed. Fails, with the
/// destination left exactly as it was, when the cell count is below 1,
/// when the bounding box has no positive finite extent or does not fit in
/// the file's 32-bit floats, when the grid cannot be indexed, when the mesh
/// has more facets than the file can count or a vertex coordinate that is
/// not finite, or when a file operation fails: then the error reads
/// "OPERATION PATH: reason", as in "open out.stl: permission denied".
/// Never throws: running out of memory fails with "export PATH: out of
/// memory".
Result<ExportStats> ExportSTL(const Solid& solid, std::int64_t cells,
                              const std::string& path,
                              const ExportOptions& options = {});

/// Exports each part as ExportSTL does, in order, each with `cells` cells
/// along its own longest side and its own progress line (and `on_progress`
/// calls, from 0 for each), but opens every destination before it meshes
/// any, and puts none in its destination's place until all are complete:
/// a failure in making any of them, or one file given twice by whatever
/// names (see SameFile), leaves every destination exactly as it was. So
/// does a failure of any step short of touching a destination, each done
/// for every file before any is put in place: the syncs a rename needs,
/// and for a file written in place its lock, the size limit and the space
/// reserved. Then the files are put in place one after another, which
/// fails only where a single export's rename or copy would; should one
/// fail, the ones before it have been replaced. On success, the figures of
/// each part in order; on failure, those of the parts made until then.
Result<std::vector<ExportStats>> ExportSTLFiles(
    const std::vector<ExportPart>& parts, std::int64_t cells,
    const ExportOptions& options = {});

}  // namespace dorvik
