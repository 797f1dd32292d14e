// Helpers the printers share and nobody else needs.
#pragma once

#include <string>

// The printf whose formats the compiler checks: mingw's C99 one on Windows, where the plain
// archetype would be the system's, which knows no %zu.
#ifdef __MINGW_PRINTF_FORMAT
#define TM_PRINTF_FORMAT __MINGW_PRINTF_FORMAT
#else
#define TM_PRINTF_FORMAT printf
#endif

// Appends printf-style text (at most 1023 bytes of it).
void append_format(std::string& out, const char* format, ...)
    __attribute__((format(TM_PRINTF_FORMAT, 2, 3)));

// Six significant digits for reading, or `missing` where the value does not exist.
std::string short_number(double value, const char* missing);
