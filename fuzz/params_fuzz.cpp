// Fuzz target: any text as a parameter file of a design's fields.
//
// Reading must neither crash nor overflow the stack (a TOML parser recurses
// into nested keys), and must end in a file taken whole or an error that
// names the file. A file taken is printed by FormatParams, and the printed
// file must read back and print the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "objects/design.h"
#include "params/fields.h"
#include "params/params_file.h"
#include "params/quoting.h"

namespace {

[[noreturn]] void Fail(const std::string& text, const std::string& what) {
  std::fprintf(stderr, "params_fuzz: %s\n  file: %s\n", what.c_str(),
               dorvik::params::OneLine(text).c_str());
  std::abort();
}

// The fields of a design starting from the built-in one.
struct Settings {
  dorvik::Design design;
  std::int64_t cells = 300;
  std::vector<dorvik::params::Field> fields =
      dorvik::params::DesignFields(design, cells, dorvik::Design{}, 300);
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  Settings read;
  if (const dorvik::MaybeError e =
          dorvik::params::ReadParams(text, "fuzz.toml", read.fields)) {
    if (!e->Text().starts_with("fuzz.toml:")) {
      Fail(text, "an error that does not name the file: " + e->Text());
    }
    return 0;
  }
  const std::string printed = dorvik::params::FormatParams(read.fields);
  Settings again;
  if (const dorvik::MaybeError e =
          dorvik::params::ReadParams(printed, "printed.toml", again.fields)) {
    Fail(text, "the printed file is refused: " + e->Text() +
                   "\n  printed: " + dorvik::params::OneLine(printed));
  }
  if (dorvik::params::FormatParams(again.fields) != printed) {
    Fail(text, "the printed file prints otherwise: " +
                   dorvik::params::OneLine(printed));
  }
  return 0;
}
