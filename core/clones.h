// TM_VECTOR_CLONES, which marks loops worth building in several vector variants: defined by the
// platform's file (clones-<platform>.h) that CMake names in TESSIMETER_CLONES_HEADER.
#pragma once

#include TESSIMETER_CLONES_HEADER
