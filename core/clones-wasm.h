// WebAssembly: loops are built once, for the module's SIMD. Engines that compile in tiers run a
// call to its end in the code it started in, so the marked row loops stay out of line: after the
// first rows the rest run in the optimised code rather than a whole picture in the baseline's.
#pragma once

#define TM_VECTOR_CLONES __attribute__((noinline))
#define TM_POPCOUNT_CLONES __attribute__((noinline))
