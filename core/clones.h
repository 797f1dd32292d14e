// TM_VECTOR_CLONES, which marks loops worth building in several vector variants, and
// TM_POPCOUNT_CLONES, loops that count set bits: defined by the platform's file
// (clones-<platform>.h) that CMake names in TESSIMETER_CLONES_HEADER.
#pragma once

#include TESSIMETER_CLONES_HEADER
