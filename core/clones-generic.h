// Platforms without load-time selection of clones: loops are built once for the target.
#pragma once

#define TM_VECTOR_CLONES
#define TM_POPCOUNT_CLONES
