/*
 * Turns an indexed triangle mesh into one binary STL image in memory, encoding it in parallel, and
 * hands that to the output file in a single write; committing the file is left to the caller.
 */
#include "stl/simplified_export.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mesh/mesher.h"
#include "parallel/pages.h"
#include "parallel/parallel_for.h"
#include "parallel/processors.h"
#include "solid/portable.h"
#include "stl/record.h"

namespace dorvik::stl_internal {

using files_internal::OutputFile;
using mesh_internal::Facet;

namespace {

// The facets encoded at once.
constexpr std::size_t kBatch = 4096;

// Widening to double is exact, so PutRecord's rounding gives back the same float coordinates.
Vec3 Point(const std::array<float, 3>& p) { return {p[0], p[1], p[2]}; }

}  // namespace

MaybeError WriteIndexedSTL(const IndexedMesh& mesh, OutputFile& out,
                           const std::string& path, std::uint64_t max_facets,
                           unsigned threads) {
  const std::size_t n = mesh.triangles.size();
  // Checked before anything is allocated or written; max_facets must itself fit in 32 bits for the
  // header's count to hold n.
  if (n > max_facets) {
    return Error("write " + path + ": more than " + std::to_string(max_facets) +
                 " facets, the most an STL file can count");
  }
  // The records are encoded in batches on all threads, each into its own
  // place, in storage whose pages are made on all threads first.
  const std::size_t size = kHeaderSize + kRecordSize * n;
  const auto bytes = MakeUniqueForOverwrite<std::uint8_t[]>(size);
  // Must come before `facets` is sized: a count of 0 would leave no scratch vector to index.
  threads = parallel_internal::JobThreads(threads);
  parallel_internal::MakePages(bytes.get(), size, threads);
  EncodeHeader(static_cast<std::uint32_t>(n), bytes.get());
  // One scratch vector per thread index, reused from batch to batch, so threads share none.
  std::vector<std::vector<Facet>> facets(threads);
  // Rounds up: 5000 facets make 2 batches, the second of 904; an empty mesh makes none and leaves
  // just the header.
  parallel_internal::ParallelFor(
      (n + kBatch - 1) / kBatch, threads, [&](unsigned t, std::size_t b) {
        std::vector<Facet>& batch = facets[t];
        batch.clear();
        for (std::size_t i = b * kBatch; i < std::min(n, (b + 1) * kBatch);
             ++i) {
          const auto& tri = mesh.triangles[i];
          batch.push_back({Point(mesh.vertices[tri[0]]),
                           Point(mesh.vertices[tri[1]]),
                           Point(mesh.vertices[tri[2]])});
        }
        // Batch 1 starts at byte 84 + 50 * 4096 = 204884, whichever thread encodes it, so the
        // ranges never overlap and need no lock.
        EncodeRecords(batch.data(), batch.size(),
                      bytes.get() + kHeaderSize + kRecordSize * b * kBatch);
      });
  return out.Write(bytes.get(), size);
}

}  // namespace dorvik::stl_internal
