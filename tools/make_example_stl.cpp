// Writes the shell that the README's pictures show: the example box of the
// README (BottomTopRatio 0.5, CornerRadius 2, ClosingHeight 10, Margin 0.5)
// with a straight recess (ExampleParams, tests/support/box_examples.h),
// meshed with a cell count of the caller's choice.
//
// Usage: make_example_stl OUTPUT.stl [CELLS]   (CELLS defaults to 300)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "objects/box.h"
#include "stl/export.h"
#include "tests/support/box_examples.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make_example_stl OUTPUT.stl [CELLS]\n");
    return 2;
  }
  const std::string path = argv[1];
  char* end = nullptr;
  const long cells = argc == 3 ? std::strtol(argv[2], &end, 10) : 300;
  if (argc == 3 && (end == argv[2] || *end != '\0')) {
    std::fprintf(stderr, "make_example_stl: bad cell count: %s\n", argv[2]);
    return 2;
  }

  const dorvik::Result<dorvik::Solid> shell =
      dorvik::BottomBox3D(dorvik::testing::ExampleParams());
  if (!shell.ok()) {
    std::fprintf(stderr, "make_example_stl: %s\n", shell.error->Text().c_str());
    return 1;
  }
  const auto exported = dorvik::ExportSTL(shell.value, cells, path);
  if (!exported.ok()) {
    std::fprintf(stderr, "make_example_stl: %s\n",
                 exported.error->Text().c_str());
    return 1;
  }
  return 0;
}
