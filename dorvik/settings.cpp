/*
 * Turns the program's arguments into ProgramSettings and settles which files the box and its lid
 * go to. ReadCommandLine binds one list of fields to the caller's settings, adds the program's own
 * options and parses; the option handlers write straight into those settings. Only then is a
 * missing lid path derived from the output, since options may come in any order. ParamsText
 * formats the same list of fields, so reading and printing parameters share their keys. An empty
 * format or lid means that none was given.
 */
#include "settings.h"

#include <cctype>
#include <string>
#include <vector>

#include "destinations.h"
#include "files/destination.h"
#include "params/command_line.h"
#include "params/fields.h"
#include "params/params_file.h"
#include "params/quoting.h"
#include "signals.h"

namespace dorvik::program {
namespace {

// The most threads the program asks for.
constexpr std::int64_t kMostThreads = 1024;

// The most memory, MiB, that --memory gives an export: 1 TiB.
constexpr std::int64_t kMostMemory = std::int64_t{1} << 20;

const char* const kDescription =
    "Writes the bottom shell of a box for 3D printing as a binary STL file\n"
    "or a 3MF package, and with --lid the lid that closes it.\n"
    "The options start from the built-in box and change only what they\n"
    "name, from left to right: a later one wins.";

// After the options: the keys of a parameter file, the exit statuses.
std::string Footer(const std::vector<params::Field>& fields) {
  std::string text = "A parameter file holds the keys";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Three keys a, b, c read "a, b and c"; a single key gets only the leading space.
    text += i == 0 ? " " : i + 1 == fields.size() ? " and " : ", ";
    text += fields[i].key;
  }
  text +=
      "; --print-params writes one. Exit status: 0 written, 1 box or export "
      "failed, 2 bad command line, 128+N stopped by signal N. See dorvik(1).";
  // Wrapped at 72 columns.
  std::size_t line_start = 0;
  std::size_t last_space = std::string::npos;
  // Breaks replace a space in place, so the text keeps its length and the indices stay valid. A
  // space exactly 72 characters into a line is itself the break, which leaves a full line of 72. A
  // longer word is not split: its line runs on to the next space.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') last_space = i;
    // A last_space before line_start belongs to a line already ended, so it cannot end this one.
    if (i - line_start >= 72 && last_space != std::string::npos &&
        last_space > line_start) {
      text[last_space] = '\n';
      line_start = last_space + 1;
    }
  }
  return text;
}

// The options, in the order of the help: those of the parameter file's
// fields, then the program's own.
void DescribeOptions(params::CommandLine& line, ProgramSettings& settings,
                     const std::vector<params::Field>& fields) {
  // A fresh set of defaults, so that the help shows the built-in values whatever `settings`
  // already holds. It is used only while the texts are built; the handlers run later, in Parse,
  // and refer to the caller's settings, which must still exist then.
  const ProgramSettings defaults;
  line.AddFields(fields);
  line.AddParamsOption(fields, &StopFlag());
  line.AddFlag("--print-params", "print the parameters as TOML and exit",
               [&] { settings.print_params = true; });
  line.AddOption(
      "--threads", "T", "threads, 1 to 1024 (default: the usable processors)",
      [&](const std::string& value) -> MaybeError {
        const Result<std::int64_t> n = params::ParseCount(value, kMostThreads);
        if (!n.ok()) return n.error;
        // The narrowing relies on ParseCount holding n to kMostThreads.
        settings.threads = static_cast<unsigned>(n.value);
        return std::nullopt;
      });
  line.AddOption("--memory", "MIB",
                 "MiB for a 3MF or simplified mesh (default " +
                     std::to_string(defaults.memory_mib) + ")",
                 [&](const std::string& value) -> MaybeError {
                   const Result<std::int64_t> n =
                       params::ParseCount(value, kMostMemory);
                   if (!n.ok()) return n.error;
                   settings.memory_mib = static_cast<std::uint64_t>(n.value);
                   return std::nullopt;
                 });
  line.AddOption("-o,--output", "PATH",
                 "file to write (default " + defaults.output + ")",
                 [&](const std::string& value) -> MaybeError {
                   if (value.empty()) return Error("an empty path");
                   settings.output = value;
                   settings.output_given = true;
                   return std::nullopt;
                 });
  line.AddOption("--format", "FORMAT",
                 "stl or 3mf (default: 3mf for PATH *.3mf, else stl)",
                 [&](const std::string& value) -> MaybeError {
                   // The empty string is refused here too, because an empty format means following
                   // the output's name.
                   if (value != "stl" && value != "3mf") {
                     return Error("not stl or 3mf: " + params::Quoted(value));
                   }
                   settings.format = value;
                   return std::nullopt;
                 });
  line.AddFlag("-q,--quiet", "no progress line or bar",
               [&] { settings.quiet = true; });
  line.AddOption("--lid", "PATH",
                 "also write the lid, turned over (default: no lid)",
                 [&](const std::string& value) -> MaybeError {
                   // ReadCommandLine takes an empty lid path to mean that no --lid was given, so
                   // an empty one cannot be accepted.
                   if (value.empty()) return Error("an empty path");
                   settings.lid = value;
                   settings.design.lid = true;
                   return std::nullopt;
                 });
  line.AddOption(
      "--label-at", "X,Y",
      "labels' centre on their faces, mm (default: centred)",
      [&](const std::string& value) -> MaybeError {
        // "10,-5" is split into 10 and -5. Without a comma, x is parsed from the whole value and y
        // is made a failure, so the value is refused below. Both numbers are checked before either
        // is stored, so a refusal leaves the label where it was.
        const std::size_t comma = value.find(',');
        const Result<double> x = params::ParseNumber(value.substr(0, comma));
        const Result<double> y =
            comma == std::string::npos
                ? Result<double>{0, Error("")}
                : params::ParseNumber(value.substr(comma + 1));
        if (!x.ok() || !y.ok()) {
          return Error("not two numbers X,Y: " + params::Quoted(value));
        }
        settings.design.label_x = x.value;
        settings.design.label_y = y.value;
        return std::nullopt;
      });
  // This flag and --solid set the same member, so the last one given holds; with neither, the
  // member keeps the value it had.
  line.AddFlag("--hollow", "hollow parts, every wall --wall thick",
               [&] { settings.design.hollow = true; });
  line.AddFlag("--solid",
               "solid parts (default: hollow with a lid, else solid)",
               [&] { settings.design.hollow = false; });
}

// The settings a parameter file holds, each also an option.
std::vector<params::Field> FileFields(ProgramSettings& settings) {
  const ProgramSettings defaults;
  std::vector<params::Field> fields = params::DesignFields(
      settings.design, settings.cells, defaults.design, defaults.cells);
  params::Field simplify{
      .key = "simplify",
      .option = "--simplify",
      .value_name = "TOL",
      .help =
          "fewer facets, within TOL mm of the surface; 0 merges flat "
          "facets (default: not simplified)",
      .kind = params::FieldKind::kOptionalAmount};
  // The field points into `settings`, which must therefore outlive the list and stay at its
  // address.
  simplify.amount = &settings.simplify;
  fields.push_back(simplify);
  return fields;
}

}  // namespace

BoxParams BuiltInRecord() {
  BoxParams record;
  record.Size = {100, 100, 100};
  record.Wall = 3;
  record.BottomTopRatio = 1;
  return record;
}

Design BuiltInDesign() {
  Design design;
  design.box = BuiltInRecord();
  return design;
}

CommandLineOutcome ReadCommandLine(int argc, const char* const* argv,
                                   ProgramSettings& settings) {
  const std::vector<params::Field> fields = FileFields(settings);
  params::CommandLine line("dorvik", kDescription, Footer(fields));
  DescribeOptions(line, settings, fields);
  bool version = false;
  line.AddFlag("--version", "print the version and exit",
               [&] { version = true; });
  // The handlers run in here, so `settings` may already be partly changed when the line is
  // refused.
  const params::CommandLine::Parsed parsed = line.Parse(argc, argv);
  switch (parsed.outcome) {
    case params::CommandLine::Outcome::kHelp:
      return {CommandLineOutcome::Action::kPrint, parsed.text};
    case params::CommandLine::Outcome::kRefused:
      return {CommandLineOutcome::Action::kRefuse, parsed.text};
    case params::CommandLine::Outcome::kParsed:
      break;
  }
  // Looked at only after a successful parse: a refused command line is reported even if it also
  // holds --version.
  if (version) {
    return {CommandLineOutcome::Action::kPrint,
            std::string("dorvik ") + DORVIK_VERSION + "\n"};
  }
  // The design can ask for a lid without --lid, through a parameter file. With output kit.stl the
  // lid then goes to kit-lid.stl; with kit.3mf it goes into that same package.
  if (settings.design.lid && settings.lid.empty()) {
    // A lid that the parameters ask for goes where the output goes.
    settings.lid =
        Writes3mf(settings) ? settings.output : LidBeside(settings.output);
    settings.lid_beside = true;
    if (settings.lid.empty()) {
      return {CommandLineOutcome::Action::kRefuse,
              "the design makes a lid, and " + params::Quoted(settings.output) +
                  " has no name to put it beside: give --lid PATH"};
    }
  }
  // Two files need two files; a 3MF package, the one exception, holds the
  // lid itself, whatever name leads the lid to it.
  if (const std::optional<std::string> shared =
          SharedDestination(Destinations(settings), Writes3mf(settings))) {
    return {CommandLineOutcome::Action::kRefuse, *shared};
  }
  // LidWrites3mf compares the two paths as text. Another spelling of the output, such as ./kit.3mf
  // for kit.3mf, is replaced by the output's own so that the comparison sees one file.
  if (settings.design.lid && settings.lid != settings.output &&
      SameFile(settings.lid, settings.output)) {
    settings.lid = settings.output;
  }
  return {};
}

namespace {

bool Named3mf(const std::string& path) {
  // Shorter paths must leave here, as size() - 4 would wrap around below zero.
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  for (char& c : end) {
    // std::tolower is undefined for negative values other than EOF, which a plain char may hold,
    // hence the cast to unsigned char.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return end == ".3mf";
}

}  // namespace

bool Writes3mf(const ProgramSettings& settings) {
  // An explicit format wins over the name: --format stl with kit.3mf writes STL.
  if (!settings.format.empty()) return settings.format == "3mf";
  return Named3mf(settings.output);
}

bool LidWrites3mf(const ProgramSettings& settings) {
  // --format reaches the lid only through a shared path; a lid with its own path follows its own
  // name.
  if (settings.lid == settings.output) return Writes3mf(settings);
  return Named3mf(settings.lid);
}

std::string LidBeside(const std::string& output) {
  // Devices and a process's open files name what is open, not a file of
  // their own: another name beside them is not the same kind of place.
  for (const char* special : {"/dev/", "/proc/"}) {
    if (output.starts_with(special)) return "";
  }
  const std::size_t slash = output.rfind('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  // Also true of an empty path, where both are 0.
  if (name == output.size()) return "";
  std::size_t dot = output.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot == std::string::npos || dot <= name) dot = output.size();
  const std::string stem = output.substr(name, dot - name);
  // For ".." the last dot counts as the start of an extension, which leaves the stem "."; both
  // tests together keep directory names from getting a lid's name.
  if (stem == "." || stem == "..") return "";
  return output.substr(0, dot) + "-lid" + output.substr(dot);
}

std::string ParamsText(const ProgramSettings& settings) {
  // The fields hold writable pointers to what they describe, so they are bound to a copy that
  // lives until the text is made.
  ProgramSettings copy = settings;
  return params::FormatParams(FileFields(copy));
}

}  // namespace dorvik::program
