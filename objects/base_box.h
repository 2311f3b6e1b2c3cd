// The outer box, the first step of the shells: internal to the box model,
// and not installed with box.h.
#pragma once

#include "objects/box.h"
#include "solid/error.h"
#include "solid/solid.h"

namespace dorvik::objects_internal {

/// The outer box: `Size` grown by `Wall` on every side, its edges rounded.
Result<Solid> baseBox3D(const BoxParams& params);

}  // namespace dorvik::objects_internal
