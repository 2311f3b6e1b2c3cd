// Writes the example box of the README (BottomTopRatio 0.5, CornerRadius 2,
// ClosingHeight 10, Margin 0.5: ExampleParams, tests/support/box_examples.h)
// as one 3MF package with two objects: the shell and its closing, meshed
// with a cell count of the caller's choice.
//
// Usage: make_example_3mf OUTPUT.3mf [CELLS]   (CELLS defaults to 300)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "objects/box.h"
#include "tests/support/box_examples.h"
#include "threemf/export_3mf.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make_example_3mf OUTPUT.3mf [CELLS]\n");
    return 2;
  }
  const std::string path = argv[1];
  char* end = nullptr;
  const long cells = argc == 3 ? std::strtol(argv[2], &end, 10) : 300;
  if (argc == 3 && (end == argv[2] || *end != '\0')) {
    std::fprintf(stderr, "make_example_3mf: bad cell count: %s\n", argv[2]);
    return 2;
  }

  const dorvik::BoxParams params = dorvik::testing::ExampleParams();

  const dorvik::Result<dorvik::Solid> shell = dorvik::BottomBox3D(params);
  const dorvik::Result<dorvik::Solid> closing = dorvik::InnerClosing(params);
  for (const auto* r : {&shell, &closing}) {
    if (!r->ok()) {
      std::fprintf(stderr, "make_example_3mf: %s\n", r->error->Text().c_str());
      return 1;
    }
  }
  const auto exported = dorvik::Export3MF(
      {{"shell", shell.value}, {"closing", closing.value}}, cells, path);
  if (!exported.ok()) {
    std::fprintf(stderr, "make_example_3mf: %s\n",
                 exported.error->Text().c_str());
    return 1;
  }
  return 0;
}
