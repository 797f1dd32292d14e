// Why a measurement failed, as a kind that every face maps to its own terms (an exception type,
// a message naming its controls); the measurement's text gives the detail.
#pragma once

enum class error_kind {
  none,
  bad_settings,   // settings that cannot be used: a range, tolerance, grid count or empty crop
  crop_outside,   // a crop beyond the picture
  too_large,      // a picture or array beyond the sides the measurement can pad
  no_picture,     // an empty view, mask or array, or channels it cannot take
  bad_labels,     // a label image holding a negative label
  cannot_open,    // the system could not open the file (the text has its reason)
  not_png,        // the file does not start as a PNG file
  damaged,        // libpng refused the file (the text has libpng's message)
  folder,         // a folder where a picture was expected
  bad_name,       // a name that cannot name a file (it holds a NUL byte)
  out_of_memory,  // memory ran out
  cancelled,      // the caller's cancel flag was raised
};

// The kind in a few stable words ("out-of-memory", "not-png", ...), for scripts and the page.
const char* error_kind_name(error_kind kind);
