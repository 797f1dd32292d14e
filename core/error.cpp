// The error kinds' names.
#include "core/error.h"

// Maps each kind to a string literal, so the returned pointer stays valid throughout the run and
// is never freed.
const char* error_kind_name(error_kind kind) {
  // With no default label, compilers that check enum switches can warn about a new kind without a
  // name.
  switch (kind) {
    case error_kind::none:
      return "";
    case error_kind::bad_settings:
      return "bad-settings";
    case error_kind::crop_outside:
      return "crop-outside";
    case error_kind::too_large:
      return "too-large";
    case error_kind::no_picture:
      return "no-picture";
    case error_kind::bad_labels:
      return "bad-labels";
    case error_kind::cannot_open:
      return "cannot-open";
    case error_kind::not_png:
      return "not-png";
    case error_kind::damaged:
      return "damaged";
    case error_kind::folder:
      return "folder";
    case error_kind::bad_name:
      return "bad-name";
    case error_kind::out_of_memory:
      return "out-of-memory";
    case error_kind::cancelled:
      return "cancelled";
  }
  // Reached only by a value that matches no enumerator, such as one from a cast.
  return "";
}
