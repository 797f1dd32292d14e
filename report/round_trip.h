// Numbers written in the fewest digits that read back to the same double.
#pragma once

#include <string>

// A finite double as std::to_chars writes it without a format: the shortest digits that read
// back to the same value, fixed or scientific, whichever is shorter (fixed on a tie). Where the
// C++ library has no to_chars for double (emscripten's), the form below is used instead.
std::string round_trip_text(double value);

// The same text made with printf's conversions alone.
std::string round_trip_text_by_printf(double value);
