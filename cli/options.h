// The command line: option scan, colour arguments, help and version.
#pragma once

#include <cstdint>

#include "core/colour.h"

// Scans the command line into args; returns only if it is acceptable, else ends the process.
void parse_arguments(int argc, char** argv);

// Reads "#rgb"/"#rrggbb" (alpha 0) or "#rgba"/"#rrggbbaa" (alpha non-zero) into dest;
// a bad argument ends the process with status 1, storing nothing.
void parse_colour(std::uint8_t* dest, const char* text, int alpha, const char* name);

// Reads a radius like strtol, saturating at the 32-bit range; anything unparsable gives 0.
std::int32_t parse_radius(const char* text);

[[noreturn]] void help(const char* name);
[[noreturn]] void version(const char* name);
