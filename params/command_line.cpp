#include "params/command_line.h"

#include <CLI/CLI.hpp>
#include <map>
#include <string_view>

#include "params/params_file.h"
#include "params/quoting.h"

namespace dorvik::params {

// What an option does, and the values it was given, in order.
struct CommandLine::Action {
  Apply apply;
  // Set for flags alone; Parse tells a flag from a valued option by whether this is empty.
  std::function<void()> flag;
  // Whether its errors name what they are about, as a file's do.
  bool names_itself = false;
  std::vector<std::string> values;
};

struct CommandLine::Impl {
  CLI::App app;
  // Held by pointer because CLI11 keeps a reference to each Action's `values`, which must not move
  // as the map grows.
  std::map<const CLI::Option*, std::unique_ptr<Action>> actions;
};

CommandLine::CommandLine(const std::string& program,
                         const std::string& description,
                         const std::string& footer)
    : impl_(std::make_unique<Impl>()) {
  CLI::App& app = impl_->app;
  app.name(program);
  app.description(description);
  app.footer(footer);
  // Unknown options and stray arguments are collected, and refused in
  // words of our own.
  app.allow_extras();
  app.set_help_flag("-h,--help", "print this help and exit");
  app.get_formatter()->column_width(28);
}

CommandLine::~CommandLine() = default;

void CommandLine::AddOption(const std::string& names,
                            const std::string& value_name,
                            const std::string& help, Apply apply) {
  AddValued(names, value_name, help, false).apply = std::move(apply);
}

CommandLine::Action& CommandLine::AddValued(const std::string& names,
                                            const std::string& value_name,
                                            const std::string& help,
                                            bool names_itself) {
  auto action = std::make_unique<Action>();
  action->names_itself = names_itself;
  CLI::Option* option = impl_->app.add_option(names, action->values, help);
  // One value per occurrence, with repeats kept: "--wall 1 --wall 2" leaves "1" and "2" in
  // `values`, which Parse matches to the occurrences by position.
  option->type_name(value_name)
      ->expected(1)
      ->allow_extra_args(false)
      ->take_all();
  // Taken before the move empties `action`; the object itself stays where it is, so callers can
  // still set `apply` through it.
  Action& added = *action;
  impl_->actions[option] = std::move(action);
  return added;
}

void CommandLine::AddFlag(const std::string& names, const std::string& help,
                          std::function<void()> apply) {
  auto action = std::make_unique<Action>();
  action->flag = std::move(apply);
  CLI::Option* option = impl_->app.add_flag(names, help);
  option->disable_flag_override();
  impl_->actions[option] = std::move(action);
}

void CommandLine::AddFields(const std::vector<Field>& fields) {
  for (const Field& field : fields) {
    if (field.option.empty()) continue;
    AddOption(field.option, field.value_name, field.help,
              [field](const std::string& value) {
                return SetFromText(field, value);
              });
  }
}

void CommandLine::AddParamsOption(const std::vector<Field>& fields,
                                  const std::atomic<bool>* cancel) {
  AddValued("--params", "FILE",
            "read a TOML parameter file here; - is standard input", true)
      .apply = [fields, cancel](const std::string& path) {
    return ReadParamsFile(path, fields, cancel);
  };
}

CommandLine::Parsed CommandLine::Parse(int argc, const char* const* argv) {
  CLI::App& app = impl_->app;
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    return {Outcome::kHelp, Help()};
  } catch (const CLI::ArgumentMismatch& e) {
    // "--wall: 1 required MM missing", or a flag given a value.
    const std::string what = e.what();
    const std::size_t colon = what.find(": ");
    if (what.find("missing") != std::string::npos &&
        colon != std::string::npos) {
      return {Outcome::kRefused, what.substr(0, colon) + ": missing value"};
    }
    if (what.find("flag override") != std::string::npos) {
      const std::string name = what.substr(0, what.find(' '));
      return {Outcome::kRefused, "--" + name + ": takes no value"};
    }
    return {Outcome::kRefused, what};
  } catch (const CLI::ParseError& e) {
    return {Outcome::kRefused, e.what()};
  }
  // Each option once per time it was given, in the order given; the values
  // of one option come in that order too.
  std::map<const CLI::Option*, std::size_t> used;
  for (const CLI::Option* option : app.parse_order()) {
    const Action& action = *impl_->actions.at(option);
    if (action.flag) {
      action.flag();
      continue;
    }
    const std::size_t k = used[option]++;
    if (k >= action.values.size()) continue;
    const std::string& value = action.values[k];
    if (MaybeError e = action.apply(value)) {
      // The error of a file names the file and the key, not the option.
      return {Outcome::kRefused, action.names_itself
                                     ? e->Text()
                                     : option->get_name() + ": " + e->Text()};
    }
  }
  for (const std::string& extra : app.remaining()) {
    const bool is_option = extra.size() > 1 && extra.front() == '-';
    return {Outcome::kRefused, is_option
                                   ? "unknown option " + Quoted(extra)
                                   : "unexpected argument " + Quoted(extra)};
  }
  return {Outcome::kParsed, ""};
}

namespace {

// The help's width, and the column where the options' descriptions start.
constexpr std::size_t kHelpWidth = 80;
constexpr std::size_t kHelpColumn = 28;

// The help with each option's description that runs past kHelpWidth
// broken between words, its further lines starting at kHelpColumn, as
// CLI11 does not wrap them. Other lines, and a word too long for a line of
// its own, are kept as they are.
std::string Wrapped(const std::string& help) {
  std::string out;
  std::size_t start = 0;
  while (start < help.size()) {
    std::size_t end = help.find('\n', start);
    if (end == std::string::npos) end = help.size();
    std::string_view line(help.data() + start, end - start);
    const bool option = line.starts_with("  -") && line.size() > kHelpColumn &&
                        line[kHelpColumn - 1] == ' ';
    // The columns this line of the output holds before `line`.
    std::size_t indent = 0;
    while (option && indent + line.size() > kHelpWidth) {
      const std::size_t cut = line.rfind(' ', kHelpWidth - indent);
      if (cut == std::string_view::npos || indent + cut <= kHelpColumn) break;
      out.append(line.substr(0, cut));
      out += '\n';
      out.append(kHelpColumn, ' ');
      indent = kHelpColumn;
      line.remove_prefix(cut + 1);
    }
    out.append(line);
    if (end < help.size()) out += '\n';
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string CommandLine::Help() const { return Wrapped(impl_->app.help()); }

}  // namespace dorvik::params
