// The parts an export is given: a solid and its file, for an export of
// several files, or a solid and its name, for a package of several objects.
#pragma once

#include <string>

#include "solid/solid.h"

namespace dorvik {

/// One file of an export of several: a solid and its destination.
struct ExportPart {
  Solid solid;
  std::string path;
};

/// A solid to export, with the name its object gets.
struct NamedSolid {
  std::string name;
  Solid solid;
};

}  // namespace dorvik
