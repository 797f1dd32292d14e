// Measurements of arrays read in place: a mask (non-zero is shape) and every object of a label
// image, each ending in complete_measurement like every other path.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/array_counts.h"
#include "core/measure.h"

// Measures a mask as measure_mask would measure the same mask (settings.crop, edge, start, end
// and grids apply; background, tolerance and alpha do not). It counts while reducing, without
// copying the mask; the shifted grids are counted on its levels made as bits, on up to
// `threads` threads (one for a mask of less than a megapixel). `control`'s flag is looked at every
// few million elements. With `many_values`, it is set to whether the mask held more than two
// distinct values (noted in the same pass).
measurement measure_array(const array_mask& mask, const measure_settings& settings,
                          const measure_control& control = {}, bool* many_values = nullptr,
                          unsigned threads = 1);

// An object's label and box: rows row0 .. row1 - 1, columns column0 .. column1 - 1.
struct label_box {
  std::uint64_t label = 0;
  std::int64_t row0 = 0;
  std::int64_t column0 = 0;
  std::int64_t row1 = 0;
  std::int64_t column1 = 0;
};

// One object of a label image: its box and the measurement of its shape in it.
struct labelled_object : label_box {
  measurement result;
};

struct labels_measurement {
  std::string error;  // empty when every object was measured
  error_kind kind = error_kind::none;
  std::vector<labelled_object> objects;  // by label, smallest first
};

// Every non-zero label of the array (elements signed when `is_signed`; a negative one is an
// error naming where it lies), found in one pass over it, then each object measured alone:
// its own pixels on background, the outline found as if a margin of background surrounded
// its box, counted on a grid whose origin is the box's top left corner. settings.edge, start
// and end apply. Every step runs on up to `threads` threads; a raised cancel flag ends the call
// with the error error_cancelled.
// Sets the failure of a label image's measurement: its kind and its words.
void fail_measurement(labels_measurement& result, error_kind kind, std::string text);

labels_measurement measure_labels(const array_view& labels, bool is_signed,
                                  const measure_settings& settings, unsigned threads,
                                  const measure_control& control = {});
