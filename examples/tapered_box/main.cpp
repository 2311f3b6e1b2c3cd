// A tapered box made with the installed dorvik library: builds the bottom
// shell of a box whose recess widens toward the top, writes it to
// tapered.stl, checks that the mesh has the facets it should, and meshes
// it into memory too, where the triangles are the file's facets.
#include <cstdint>
#include <cstdio>

#include <dorvik/mesh/mesh.h>
#include <dorvik/objects/box.h>
#include <dorvik/stl/export.h>

int main() {
  dorvik::BoxParams params;
  params.Size = {100, 100, 100};
  params.Wall = 3;
  params.BottomTopRatio = 0.5;  // the recess's centre at mid-height
  params.CornerRadius = 2;
  params.ClosingHeight = 10;
  params.Margin = 0.5;
  params.Taper = 0.1;  // radians

  const dorvik::Result<dorvik::Solid> shell = dorvik::BottomBox3D(params);
  if (!shell.ok()) {
    std::fprintf(stderr, "tapered_box: %s\n", shell.error->Text().c_str());
    return 1;
  }
  const dorvik::Result<dorvik::ExportStats> exported =
      dorvik::ExportSTL(shell.value, 300, "tapered.stl");
  if (!exported.ok()) {
    std::fprintf(stderr, "tapered_box: %s\n", exported.error->Text().c_str());
    return 1;
  }

  // The mesh of this shell at 300 cells, the same on every build.
  constexpr std::uint64_t kExpectedFacets = 819036;
  const std::uint64_t facets = exported.value.facets;
  if (facets != kExpectedFacets) {
    std::fprintf(stderr,
                 "tapered_box: tapered.stl has %llu facets, expected %llu\n",
                 static_cast<unsigned long long>(facets),
                 static_cast<unsigned long long>(kExpectedFacets));
    return 1;
  }
  std::printf("tapered.stl: %llu facets\n",
              static_cast<unsigned long long>(facets));

  // The same mesh in memory, each vertex listed once.
  const dorvik::Result<dorvik::IndexedMesh> mesh =
      dorvik::MeshSolid(shell.value, 300);
  if (!mesh.ok()) {
    std::fprintf(stderr, "tapered_box: %s\n", mesh.error->Text().c_str());
    return 1;
  }
  if (mesh.value.triangles.size() != facets) {
    std::fprintf(
        stderr, "tapered_box: the mesh has %zu triangles, expected %llu\n",
        mesh.value.triangles.size(), static_cast<unsigned long long>(facets));
    return 1;
  }
  std::printf("in memory: %zu triangles over %zu vertices\n",
              mesh.value.triangles.size(), mesh.value.vertices.size());
  return 0;
}
