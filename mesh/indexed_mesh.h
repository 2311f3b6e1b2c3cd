// IndexedMesh, under the name the meshing's users know it by. The type is
// the kernel's own (solid/indexed_mesh.h), so that the simplification,
// which the meshing builds on, takes it without reaching up into mesh/.
#pragma once

#include "solid/indexed_mesh.h"
