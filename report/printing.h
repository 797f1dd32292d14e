// Helpers the printers share and nobody else needs.
#pragma once

#include <string>

// Appends printf-style text (at most 1023 bytes of it).
void append_format(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Six significant digits for reading, or `missing` where the value does not exist.
std::string short_number(double value, const char* missing);
