// How the program's large blocks get their memory pages.
#pragma once

#include <cstddef>

// Called once at the start of a run: freed records stay with the process so that later stages
// reuse their pages instead of faulting in fresh ones. Does nothing where the platform can't.
void tune_memory();

// Asks for large pages for a block of `size` bytes that has not been written yet; large blocks
// then cost far fewer page faults. Does nothing for small blocks or where the platform can't.
void advise_large_block(void* block, std::size_t size);
