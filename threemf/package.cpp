/*
 * Turns indexed meshes into one 3MF package. Every mesh is checked before the destination is
 * opened; then all are cut into runs of fixed size, which are formatted and deflated in parallel
 * and handed to the PackageWriter in file order. The compressed pieces stay in memory until the
 * function returns, so its memory use grows with the meshes. Jobs, bounds and object numbers all
 * follow the order of the meshes.
 */
#include "threemf/package.h"

#include <algorithm>
#include <cmath>

#include "mesh/pieces.h"
#include "parallel/processors.h"
#include "threemf/package_writer.h"

namespace dorvik {

namespace threemf_internal {

using parallel_internal::JobThreads;

namespace {

// The vertices or triangles formatted and compressed as one piece: a fixed
// count, so that the pieces, and the file, do not depend on the threads.
constexpr std::size_t kPieceElements = 8192;

// A run of one mesh's vertices or triangles.
struct Job {
  // Borrowed from the caller's vector, which must stay unchanged while the jobs run.
  const IndexedMesh* mesh;
  bool triangles;
  std::size_t first;
  std::size_t count;
};

void Format(const Job& job, std::vector<char>& text) {
  // The Append calls do not look at the buffer's size, so room for the longest possible text is
  // made first, 8192 * 72 = 589824 bytes for a full vertex piece. The last resize cuts off what
  // was not used.
  const std::size_t most =
      job.count * (job.triangles ? kMaxTriangleText : kMaxVertexText);
  if (text.size() < most) text.resize(most);
  char* out = text.data();
  const std::size_t end = job.first + job.count;
  if (job.triangles) {
    for (std::size_t i = job.first; i < end; ++i) {
      const auto& t = job.mesh->triangles[i];
      out = AppendTriangle(t[0], t[1], t[2], out);
    }
  } else {
    // One for each job, so that no two threads share its table.
    VertexWriter vertices;
    for (std::size_t i = job.first; i < end; ++i) {
      const auto& v = job.mesh->vertices[i];
      out = vertices.Append(v[0], v[1], v[2], out);
    }
  }
  text.resize(static_cast<std::size_t>(out - text.data()));
}

// A mesh that passes has a triangle with three different indices in range, and so at least three
// vertices, all of them finite. Only indices are compared: two vertices at the same place pass.
MaybeError Check(const IndexedMesh& mesh, const std::string& path) {
  auto fail = [&](const std::string& why) {
    return Error("export " + path + ": object \"" + mesh.name + "\" " + why);
  };
  if (mesh.triangles.empty()) return fail("has no triangles");
  for (std::size_t i = 0; i < mesh.vertices.size(); ++i) {
    for (const float c : mesh.vertices[i]) {
      if (!std::isfinite(c)) {
        return fail("has vertex " + std::to_string(i) + " not finite");
      }
    }
  }
  const std::size_t n = mesh.vertices.size();
  for (std::size_t i = 0; i < mesh.triangles.size(); ++i) {
    const auto& t = mesh.triangles[i];
    if (t[0] >= n || t[1] >= n || t[2] >= n || t[0] == t[1] || t[1] == t[2] ||
        t[0] == t[2]) {
      return fail("has triangle " + std::to_string(i) +
                  " with indices out of range or repeated");
    }
  }
  return std::nullopt;
}

// Takes in every vertex, whether a triangle uses it or not. A mesh without vertices would keep the
// infinite start values, but Check has ruled that out.
Bounds BoundsOf(const IndexedMesh& mesh) {
  Bounds b{{INFINITY, INFINITY, INFINITY}, {-INFINITY, -INFINITY, -INFINITY}};
  for (const auto& v : mesh.vertices) {
    for (int a = 0; a < 3; ++a) {
      b.min[a] = std::min(b.min[a], v[a]);
      b.max[a] = std::max(b.max[a], v[a]);
    }
  }
  return b;
}

}  // namespace
}  // namespace threemf_internal

Result<PackageStats> Write3MF(const std::vector<IndexedMesh>& meshes,
                              const std::string& path,
                              const PackageOptions& options) {
  using namespace threemf_internal;
  PackageStats stats;
  if (meshes.empty()) return {stats, Error("export " + path + ": no objects")};
  std::vector<Bounds> bounds;
  for (const IndexedMesh& mesh : meshes) {
    if (MaybeError e = Check(mesh, path)) return {stats, e};
    bounds.push_back(BoundsOf(mesh));
    stats.vertices += mesh.vertices.size();
    stats.triangles += mesh.triangles.size();
  }

  // Each mesh's vertices, then its triangles, in pieces.
  std::vector<Job> jobs;
  std::vector<std::size_t> first_job;  // of each mesh, and one past the last
  for (const IndexedMesh& mesh : meshes) {
    first_job.push_back(jobs.size());
    for (const bool triangles : {false, true}) {
      const std::size_t n =
          triangles ? mesh.triangles.size() : mesh.vertices.size();
      // For 10000 vertices and 20000 triangles this makes runs of 8192 and 1808, then 8192, 8192
      // and 3616: five jobs, so the next mesh's first_job is 5 higher.
      for (std::size_t i = 0; i < n; i += kPieceElements) {
        jobs.push_back({&mesh, triangles, i, std::min(kPieceElements, n - i)});
      }
    }
  }
  first_job.push_back(jobs.size());

  PackageWriter writer;
  // Opened ahead of the formatting and compression, so that a failure here costs none of that
  // work.
  if (MaybeError e = writer.Open(path)) return {stats, e};

  // The pieces are made on all the threads at once and kept until written:
  // the file needs them in order, and the mesh is in memory already.
  const std::vector<DeflatedPiece> pieces = DeflateInParallel(
      jobs.size(), JobThreads(options.threads, jobs.size()),
      [&](std::size_t k, std::vector<char>& text) { Format(jobs[k], text); });

  for (std::size_t m = 0; m < meshes.size(); ++m) {
    const std::size_t begin = first_job[m];
    const std::size_t end = first_job[m + 1];
    // The mesh's first triangle job. Check makes sure there is one, so split < end and neither
    // slice below is empty. With the 10000 vertices above, split is begin + 2.
    const std::size_t split = static_cast<std::size_t>(
        std::find_if(jobs.begin() + static_cast<std::ptrdiff_t>(begin),
                     jobs.begin() + static_cast<std::ptrdiff_t>(end),
                     [](const Job& j) { return j.triangles; }) -
        jobs.begin());
    if (MaybeError e = writer.Text(
            ObjectStart(static_cast<std::uint32_t>(m + 1), meshes[m].name))) {
      return {stats, e};
    }
    if (MaybeError e = writer.Pieces(&pieces[begin], split - begin)) {
      return {stats, e};
    }
    if (MaybeError e = writer.Text(VerticesEnd())) return {stats, e};
    if (MaybeError e = writer.Pieces(&pieces[split], end - split)) {
      return {stats, e};
    }
    if (MaybeError e = writer.Text(ObjectEnd())) return {stats, e};
  }
  // bounds[m] belongs to object m + 1, so the bounds must stay in mesh order.
  if (MaybeError e = writer.Finish(LayOut(bounds, options.gap), options.cancel,
                                   options.batch)) {
    return {stats, e};
  }
  stats.bytes = writer.size();
  return {stats, std::nullopt};
}

}  // namespace dorvik
