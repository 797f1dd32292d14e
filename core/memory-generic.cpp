// Memory tuning where the platform offers none: the allocator's defaults stand.
#include "core/memory.h"

void tune_memory() {}

void advise_large_block(void*, std::size_t) {}
