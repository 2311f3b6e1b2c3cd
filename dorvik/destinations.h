// The files the program writes, checked together before anything is made:
// the bottom's and, with a lid, the lid's.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings.h"
#include "solid/error.h"

namespace dorvik::program {

/// A file the program is to write, and what names it: the option that
/// gives its path, or, for a lid that no option names, what it is.
struct Destination {
  std::string name;  // as messages name it: "--output", "--lid", or, where
                     // no option gave the path, "the default output" or
                     // "the lid beside the output"
  std::string path;
  /// Whether `name` is the option that gave `path`.
  bool by_option = true;
};

/// The files `settings` ask for, in the order the parts are made.
std::vector<Destination> Destinations(const ProgramSettings& settings);

/// Refuses, with the text of a bad command line, destinations that would
/// put two parts in one file, by whatever names they lead to it (see
/// SameFile), but for the one place where that is meant: with
/// `first_is_package`, the first destination is a 3MF package, which holds
/// the parts whose destinations lead to it.
std::optional<std::string> SharedDestination(
    const std::vector<Destination>& destinations, bool first_is_package);

/// Fails, as the export would when it opens them, where a destination
/// cannot be written ("open PATH: reason"), leaving nothing behind: the
/// program asks before it meshes or prints anything.
MaybeError UnwritableDestination(const std::vector<Destination>& destinations);

}  // namespace dorvik::program
