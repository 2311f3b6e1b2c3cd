// Parameter files: the fields of a record as a TOML file, one key each,
//
//   size = [100, 100, 100]
//   wall = 3
//   taper = 0.1          # or "5deg"
//   text = "my box"
//
// read into the fields it names, and written back so that reading the file
// gives the same values, bit for bit.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "params/fields.h"
#include "solid/error.h"

namespace dorvik::params {

/// The most bytes a parameter file may hold.
inline constexpr std::size_t kMostParamsBytes = std::size_t{1} << 20;

/// Reads the TOML file at `path` and sets the fields whose keys it holds;
/// the others keep their values. On an error no field is set, and the
/// error names the file and what is wrong, with the line where there is
/// one: "box.toml:3: unknown key 'colour'", "box.toml:2: wall: not a
/// number", "open box.toml: no such file or directory".
///
/// The file must be a regular file of at most kMostParamsBytes: anything
/// else (a directory, a FIFO, a device) is refused unopened, so that
/// nothing waits for a writer or reads without end. `path` "-" reads
/// standard input instead, whatever it is, up to the same size, named
/// "standard input" in errors. While it waits for input, the read watches
/// `cancel` when set, and once that is true fails with "read standard
/// input: interrupted".
MaybeError ReadParamsFile(const std::string& path,
                          const std::vector<Field>& fields,
                          const std::atomic<bool>* cancel = nullptr);

/// Reads TOML `text` as ReadParamsFile does, naming the source `name`.
MaybeError ReadParams(const std::string& text, const std::string& name,
                      const std::vector<Field>& fields);

/// Every field as a TOML file that ReadParams reads back to the same values.
std::string FormatParams(const std::vector<Field>& fields);

}  // namespace dorvik::params
