// What the program is asked to do: the design, how finely to mesh it,
// where to write it and what to say, read from its command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "objects/design.h"

namespace dorvik::program {

/// The record the program starts from: a 100 x 100 x 100 box with 3-thick
/// walls and the closing at the bottom. It has no closing height, so the
/// box model refuses it until one is given.
BoxParams BuiltInRecord();

/// The built-in record, and no lid.
Design BuiltInDesign();

/// Everything the command line sets. A new option adds its setting here
/// and its option in DescribeOptions (settings.cpp); a setting that a
/// parameter file may hold too is a field in FileFields there instead.
struct ProgramSettings {
  /// What to make: the built-in record, no lid.
  Design design = BuiltInDesign();
  /// Cells along the box's longest side.
  std::int64_t cells = 300;
  /// Threads for the export; 0 is one per processor the program may use.
  unsigned threads = 0;
  /// The memory, MiB, that a 3MF or simplified export may hold for its
  /// mesh (ExportOptions::memory_mib).
  std::uint64_t memory_mib = 512;
  std::string output = "out.stl";
  /// True when -o gave `output`, which messages then name as the option.
  bool output_given = false;
  /// Where the lid goes when the design makes one, turned over for
  /// printing. Given as --lid, which asks for the lid too; else, once the
  /// command line is read, the output's own package, or the output's path
  /// with "-lid" after its stem (LidBeside).
  std::string lid;
  /// True when no --lid gave `lid` and the command line's reading put it
  /// beside the output, or into the output's package.
  bool lid_beside = false;
  /// When set, each part is simplified within this tolerance, mm
  /// (ExportOptions::simplify); a parameter file may hold it too.
  std::optional<double> simplify;
  /// The file's format, "stl" or "3mf"; empty to follow the output's name.
  std::string format;
  /// No progress line and no progress bar.
  bool quiet = false;
  /// Print the record as a parameter file instead of exporting it.
  bool print_params = false;
};

/// How the command line was read.
struct CommandLineOutcome {
  enum class Action {
    /// Go on with the settings.
    kRun,
    /// Print `text` on standard output and exit with 0 (the help, the
    /// version).
    kPrint,
    /// Print "dorvik: " `text` on standard error and exit with 2.
    kRefuse,
  };
  Action action = Action::kRun;
  std::string text;
};

/// Reads the program's arguments into `settings`, which start as given.
CommandLineOutcome ReadCommandLine(int argc, const char* const* argv,
                                   ProgramSettings& settings);

/// True when the file is to be a 3MF package: by --format, or else when
/// the output's name ends in ".3mf" (in any case).
bool Writes3mf(const ProgramSettings& settings);

/// True when the lid is written as a 3MF package: the output's when it
/// shares the output's path, else when its own name ends in ".3mf".
bool LidWrites3mf(const ProgramSettings& settings);

/// The path beside `output` for a lid that no --lid names: "-lid" after
/// its stem, before its extension ("kit.stl" gives "kit-lid.stl"). Empty
/// for a destination that has no name to change: a device, a process's
/// open file, a path that ends in a slash.
std::string LidBeside(const std::string& output);

/// The design and cell count of `settings` as a parameter file.
std::string ParamsText(const ProgramSettings& settings);

}  // namespace dorvik::program
