// What the core asks of the system: its memory and how it writes paths (a platform file).
#pragma once

#include <cstdint>

// Physical memory of the machine in bytes, 0 when the system does not tell.
std::uint64_t physical_memory();

// The characters that end a directory part of a path ("/", or "/\\:" on Windows).
const char* path_separators();
