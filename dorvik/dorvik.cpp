// dorvik: writes the bottom shell of a box as the binary STL file out.stl.
//
// The box is described by the record below; edit its values and rebuild to
// make another box. The program reads no argument, input or environment.
#include <cstdio>

#include "objects/box.h"
#include "stl/export.h"

int main() {
  dorvik::BoxParams params;
  params.Size = {100, 100, 100};
  params.Wall = 3;
  params.BottomTopRatio = 1;

  const dorvik::Result<dorvik::Solid> shell = dorvik::BottomBox3D(params);
  if (!shell.ok()) {
    std::fprintf(stderr, "dorvik: %s\n", shell.error->Text().c_str());
    return 1;
  }
  const auto exported = dorvik::ExportSTL(shell.value, 300, "out.stl");
  if (!exported.ok()) {
    std::fprintf(stderr, "dorvik: %s\n", exported.error->Text().c_str());
    return 1;
  }
  return 0;
}
