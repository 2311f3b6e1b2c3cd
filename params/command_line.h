// A command line of long options read from left to right: each option given
// is applied in the order it appears, so that a later one overrides an
// earlier one, and a parameter file given with --params sets its fields at
// its place. Built on CLI11, which does the splitting, "--name=value" and
// "-o value" alike, and the help text.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "params/fields.h"
#include "solid/error.h"

namespace dorvik::params {

class CommandLine {
 public:
  /// Applies an option's value; an error says what is wrong with it,
  /// without the option's name.
  using Apply = std::function<MaybeError(const std::string& value)>;

  /// `program` names the program in the help; `description` and `footer`
  /// come before and after the options there.
  CommandLine(const std::string& program, const std::string& description,
              const std::string& footer);
  ~CommandLine();
  CommandLine(const CommandLine&) = delete;
  CommandLine& operator=(const CommandLine&) = delete;

  /// An option with a value, as in "-o,--output" and "PATH". The help is
  /// one line: what it is, its unit and its default.
  void AddOption(const std::string& names, const std::string& value_name,
                 const std::string& help, Apply apply);
  /// An option without a value.
  void AddFlag(const std::string& names, const std::string& help,
               std::function<void()> apply);
  /// The option of each field.
  void AddFields(const std::vector<Field>& fields);
  /// --params FILE, reading a parameter file into `fields`, or standard
  /// input for "-"; `cancel` as for ReadParamsFile.
  void AddParamsOption(const std::vector<Field>& fields,
                       const std::atomic<bool>* cancel = nullptr);

  enum class Outcome {
    /// Every option was applied.
    kParsed,
    /// --help was given; `text` is the help.
    kHelp,
    /// The command line is refused; `text` is one line that names the
    /// option and what is wrong, as in "--wall: not a number: 'x'".
    kRefused,
  };
  struct Parsed {
    Outcome outcome = Outcome::kParsed;
    std::string text;
  };
  /// Reads the arguments and applies the options, stopping at the first
  /// error.
  Parsed Parse(int argc, const char* const* argv);

  /// The help text, an option's description that runs past 80 columns
  /// broken between words onto lines of its own under it.
  std::string Help() const;

 private:
  struct Impl;
  struct Action;
  // Adds an option that takes one value each time it is given.
  Action& AddValued(const std::string& names, const std::string& value_name,
                    const std::string& help, bool names_itself);

  std::unique_ptr<Impl> impl_;
};

}  // namespace dorvik::params
