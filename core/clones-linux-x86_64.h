// Linux on x86-64: loops marked TM_VECTOR_CLONES are also built for SSSE3 and chosen at load
// time. Plain x86-64 (SSE2) has no byte shuffle, so the compiler cannot vectorise loops over
// interleaved RGB samples without it.
#pragma once

#define TM_VECTOR_CLONES __attribute__((target_clones("ssse3", "default")))
// Loops that count bits: plain x86-64 has no popcount instruction.
#define TM_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
