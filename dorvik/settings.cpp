/*
 * Turns the command line into settings, and settings back into the text of a parameter file. The
 * table from FileFields points into a settings object and serves the options, the parameter file
 * and ParamsText alike, so a field added there reaches all three. ReadCommandLine parses first and
 * only then handles what depends on several options at once: the lid's path against the format,
 * and the Margin from the clearance.
 */
#include "settings.h"

#include <cctype>
#include <vector>

#include "dorvik/params/command_line.h"
#include "dorvik/params/fields.h"
#include "dorvik/params/params_file.h"

namespace dorvik::program {
namespace {

// The most threads the program asks for.
constexpr std::int64_t kMostThreads = 1024;

const char* const kDescription =
    "Writes the bottom shell of a box for 3D printing as a binary STL file,\n"
    "and with --lid the lid that closes it.\n"
    "The options start from the built-in box and change only what they\n"
    "name, from left to right: a later one wins.";

// After the options: the keys of a parameter file, the exit statuses.
std::string Footer(const std::vector<params::Field>& fields) {
  std::string text = "A parameter file holds the keys";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    // Keys a, b and c come out as " a, b and c"; a single key takes the first branch and gets no
    // "and".
    text += i == 0 ? " " : i + 1 == fields.size() ? " and " : ", ";
    text += fields[i].key;
  }
  text +=
      "; --print-params writes one. Exit status: 0 written, 1 box or export "
      "failed, 2 bad command line, 128+N stopped by signal N. See dorvik(1).";
  // Wrapped at 72 columns.
  std::size_t line_start = 0;
  std::size_t last_space = std::string::npos;
  // A break overwrites a space, so the length and the indices hold. A space exactly 72 characters
  // into a line still ends it there, which leaves 72 on the line. After a break last_space lies
  // before line_start, so a word longer than a line is left whole and the break comes at the space
  // after it.
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') last_space = i;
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
  const ProgramSettings defaults;
  line.AddFields(fields);
  line.AddParamsOption(fields);
  // The callbacks here refer to the caller's settings, not to locals of this function, so they
  // stay valid when the parser runs them after the return.
  line.AddFlag("--print-params", "print the parameters as TOML and exit",
               [&] { settings.print_params = true; });
  line.AddOption("--threads", "T",
                 "threads, 1 to 1024 (default: one per usable processor)",
                 [&](const std::string& value) -> MaybeError {
                   const Result<std::int64_t> n =
                       params::ParseCount(value, kMostThreads);
                   if (!n.ok()) return n.error;
                   settings.threads = static_cast<unsigned>(n.value);
                   return std::nullopt;
                 });
  line.AddOption("-o,--output", "PATH",
                 "file to write (default " + defaults.output + ")",
                 [&](const std::string& value) -> MaybeError {
                   if (value.empty()) return Error("an empty path");
                   settings.output = value;
                   return std::nullopt;
                 });
  line.AddOption("--format", "FORMAT",
                 "stl or 3mf (default: 3mf for a PATH ending in .3mf, else "
                 "stl)",
                 [&](const std::string& value) -> MaybeError {
                   // The match is exact, so "STL" is refused. So is an empty value, which in
                   // settings.format means that the output's name decides.
                   if (value != "stl" && value != "3mf") {
                     return Error("not stl or 3mf: '" + value + "'");
                   }
                   settings.format = value;
                   return std::nullopt;
                 });
  line.AddFlag("-q,--quiet", "no progress line or bar",
               [&] { settings.quiet = true; });
  line.AddOption("--lid", "PATH",
                 "also write the lid, turned over (default: no lid)",
                 [&](const std::string& value) -> MaybeError {
                   // An empty lid means no lid, so an empty path is refused rather than taken as
                   // that.
                   if (value.empty()) return Error("an empty path");
                   settings.lid = value;
                   return std::nullopt;
                 });
  line.AddFlag("--hollow", "hollow parts, every wall --wall thick",
               [&] { settings.hollow = true; });
  line.AddOption("--clearance", "MM",
                 "gap round the lid's plug, mm; sets --margin",
                 [&](const std::string& value) -> MaybeError {
                   const Result<double> g = params::ParseNumber(value);
                   if (!g.ok()) return g.error;
                   settings.clearance = g.value;
                   return std::nullopt;
                 });
}

// The settings a parameter file holds, each also an option.
std::vector<params::Field> FileFields(ProgramSettings& settings) {
  const ProgramSettings defaults;
  std::vector<params::Field> fields = params::RecordFields(
      settings.record, settings.cells, defaults.record, defaults.cells);
  params::Field simplify{
      .key = "simplify",
      .option = "--simplify",
      .value_name = "TOL",
      .help =
          "fewer facets, within TOL mm of the surface; 0 merges flat "
          "facets (default: not simplified)",
      .kind = params::FieldKind::kOptionalAmount};
  // The field keeps a pointer, so settings must outlive the returned vector.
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

CommandLineOutcome ReadCommandLine(int argc, const char* const* argv,
                                   ProgramSettings& settings) {
  const std::vector<params::Field> fields = FileFields(settings);
  params::CommandLine line("dorvik", kDescription, Footer(fields));
  DescribeOptions(line, settings, fields);
  bool version = false;
  line.AddFlag("--version", "print the version and exit",
               [&] { version = true; });
  const params::CommandLine::Parsed parsed = line.Parse(argc, argv);
  switch (parsed.outcome) {
    case params::CommandLine::Outcome::kHelp:
      return {CommandLineOutcome::Action::kPrint, parsed.text};
    case params::CommandLine::Outcome::kRefused:
      return {CommandLineOutcome::Action::kRefuse, parsed.text};
    case params::CommandLine::Outcome::kParsed:
      break;
  }
  // Tested after parsing, so help or a refused option comes before the version, and ahead of the
  // lid checks, which then don't apply.
  if (version) {
    return {CommandLineOutcome::Action::kPrint,
            std::string("dorvik ") + DORVIK_VERSION + "\n"};
  }
  // A 3MF package holds the lid itself, named by the package's own path;
  // two STL files need two paths.
  if (!settings.lid.empty() && Writes3mf(settings) &&
      settings.lid != settings.output) {
    // With -o box.3mf, --lid box.3mf goes through and --lid lid.3mf ends here.
    return {CommandLineOutcome::Action::kRefuse,
            "--lid: a 3MF package holds the lid: give it the package's path '" +
                settings.output + "', not '" + settings.lid + "'"};
  }
  if (!settings.lid.empty() && !Writes3mf(settings) &&
      settings.lid == settings.output) {
    // The default output counts too: --lid out.stl alone is refused.
    return {CommandLineOutcome::Action::kRefuse,
            "--lid: the same path as --output: '" + settings.lid + "'"};
  }
  // The gap depends on the whole record, so the Margin follows from it
  // once every other field is read.
  if (settings.clearance) {
    // This overwrites a Margin from an option or a parameter file, even one given to the right of
    // --clearance.
    settings.record.Margin =
        MarginForClearance(settings.record, *settings.clearance);
  }
  return {};
}

bool Writes3mf(const ProgramSettings& settings) {
  // A given format beats the name: --format stl with -o box.3mf writes STL.
  if (!settings.format.empty()) return settings.format == "3mf";
  const std::string& path = settings.output;
  // On a shorter name size() - 4 would wrap round and substr would throw.
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  for (char& c : end) {
    // tolower is undefined for a negative char, hence the cast to unsigned char first.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return end == ".3mf";
}

std::string ParamsText(const ProgramSettings& settings) {
  // FileFields needs settings it can point into for writing, so the const argument is copied; the
  // copy lives until the text is made.
  ProgramSettings copy = settings;
  return params::FormatParams(FileFields(copy));
}

}  // namespace dorvik::program
