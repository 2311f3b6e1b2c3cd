/*
 * Builds the ordered list of files to write and checks it in two ways: for two entries that lead
 * to one file, and for an entry that cannot be written. Both checks compare each entry with those
 * before it, so a message names the later one first.
 */
#include "destinations.h"

#include "files/destination.h"
#include "params/quoting.h"

namespace dorvik::program {

// The output is the first entry with or without a lid; SharedDestination relies on this when it
// treats index 0 as the package.
std::vector<Destination> Destinations(const ProgramSettings& settings) {
  std::vector<Destination> destinations = {
      settings.output_given
          ? Destination{"--output", settings.output}
          : Destination{"the default output", settings.output, false}};
  if (settings.design.lid && !settings.lid.empty()) {
    if (settings.lid_beside) {
      destinations.push_back(
          {"the lid beside the output", settings.lid, false});
    } else {
      destinations.push_back({"--lid", settings.lid});
    }
  }
  return destinations;
}

std::optional<std::string> SharedDestination(
    const std::vector<Destination>& destinations, bool first_is_package) {
  for (std::size_t i = 1; i < destinations.size(); ++i) {
    const Destination& d = destinations[i];
    for (std::size_t j = 0; j < i; ++j) {
      const Destination& e = destinations[j];
      const bool same_path = d.path == e.path;
      // Equal strings settle the matter without asking SameFile.
      if (!same_path && !SameFile(d.path, e.path)) continue;
      // Excuses only the pair with the first entry; the loop goes on to compare `d` with any
      // entries between.
      if (j == 0 && first_is_package) continue;
      if (!d.by_option) {
        return d.name + ", " + params::Quoted(d.path) +
               ", is the same file as " + e.name + " " + params::Quoted(e.path);
      }
      if (same_path) {
        return d.name + ": the same path as " + e.name + ": " +
               params::Quoted(d.path);
      }
      return d.name + ": " + params::Quoted(d.path) + " is the same file as " +
             e.name + " " + params::Quoted(e.path);
    }
  }
  return std::nullopt;
}

MaybeError UnwritableDestination(const std::vector<Destination>& destinations) {
  for (std::size_t i = 0; i < destinations.size(); ++i) {
    // Checked once: a package's every destination is the first.
    bool seen = false;
    for (std::size_t j = 0; j < i && !seen; ++j) {
      seen = SameFile(destinations[j].path, destinations[i].path);
    }
    if (seen) continue;
    // The first failure in list order ends the check.
    if (MaybeError e = CheckDestination(destinations[i].path)) return e;
  }
  return std::nullopt;
}

}  // namespace dorvik::program
