// Volumes of the report: slices named or found in folders, read one at a time into the core's
// volume counting, and the lacunarity beside the counts.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/lacunarity.h"
#include "core/pyramid.h"
#include "core/run_tasks.h"
#include "core/volume.h"
#include "tessimeter-report/program.h"

namespace {

// Plain comparisons depend on no locale and take a negative char, as bytes above 127 are where
// char is signed, simply as no digit.
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// The case of the ending doesn't matter, so "A.PNG" passes. The cast to unsigned char is needed
// because std::tolower is undefined for negative values other than EOF.
bool ends_in_png(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return tail == ".png";
}

struct image_deleter {
  void operator()(image* im) const {
    if (im != nullptr) free_image(im);
  }
};

// One slice read and masked, or why it could not be.
struct read_slice {
  // Null when reading failed or the size was wrong, and again once the plane has been copied out.
  std::unique_ptr<image, image_deleter> mask;
  std::vector<std::string> warnings;
  std::string error;
};

// A failure is stored in the result and not reported at once, since slices are read ahead of their
// turn. The index z serves only the error text.
read_slice read_one(const std::string& path, std::int64_t z, const measure_settings& settings,
                    std::int32_t width, std::int32_t height) {
  read_slice slice;
  std::string error;
  measurement found;
  slice.mask.reset(read_mask(path.c_str(), settings, &found, &error));
  slice.warnings = std::move(found.warnings);
  char where[64];
  std::snprintf(where, sizeof where, "slice %lld (", static_cast<long long>(z));
  if (!slice.mask) {
    slice.error = where + path + "): " + error;
  } else if (slice.mask->width != width || slice.mask->height != height) {
    // Only numbers go through the fixed buffers; the path is joined as a string, so its length
    // doesn't matter. A finished text reads "slice 2 (wide.png): 7 x 4, not 6 x 4 as slice 0".
    char size[96];
    std::snprintf(size, sizeof size, "): %d x %d, not %d x %d as slice 0", slice.mask->width,
                  slice.mask->height, width, height);
    slice.error = where + path + size;
    slice.mask.reset();
  }
  return slice;
}

// The slices as planes, each checked against the first slice's size and named in any error.
// They are decoded `threads` at a time, ahead of the plane asked for: the decode is nearly all
// of the work, and the counting takes the planes in order as they come.
plane_source slices_of(const volume_item& volume, const measure_settings& settings,
                       std::int32_t width, std::int32_t height, unsigned threads) {
  struct batch {
    std::int64_t first = 0;
    std::vector<read_slice> slices;
  };
  // Shared because the batch holds unique pointers and can't be copied: copies of the lambda below
  // all work on this one batch.
  auto ahead = std::make_shared<batch>();
  const auto group = static_cast<std::int64_t>(std::max(1U, threads));
  // The volume and the settings are held by reference, so both must outlive the returned source.
  return [&volume, &settings, width, height, group, ahead](std::int64_t z, std::uint8_t* plane,
                                                           std::vector<std::string>& warnings) {
    const auto count = static_cast<std::int64_t>(volume.slices.size());
    // The batch starts out empty, so plane 0 already loads one. With 5 slices and a group of 2,
    // plane 0 loads slices 0 and 1, plane 2 loads 2 and 3, and plane 4 loads the last alone, as
    // min(2, 5 - 4) is 1.
    if (z < ahead->first || z >= ahead->first + static_cast<std::int64_t>(ahead->slices.size())) {
      ahead->first = z;
      // Clearing first frees what is left of the old batch before new slices are decoded, so no
      // more than one group is held at a time.
      ahead->slices.clear();
      ahead->slices.resize(static_cast<std::size_t>(std::min(group, count - z)));
      auto decode = [&](std::size_t k) {
        const std::int64_t at = z + static_cast<std::int64_t>(k);
        ahead->slices[k] =
            read_one(volume.slices[static_cast<std::size_t>(at)], at, settings, width, height);
      };
      // The vector has its full size by now and each part writes only its own element, so the
      // parts need no lock.
      run_parts(static_cast<std::int64_t>(ahead->slices.size()),
                [&](std::int64_t k) { decode(static_cast<std::size_t>(k)); });
    }
    read_slice& slice = ahead->slices[static_cast<std::size_t>(z - ahead->first)];
    // An error waits until its own plane is asked for. If slices 2 and 3 of one batch are both
    // bad, slice 2 is the one reported, as it would be with one thread.
    if (!slice.error.empty()) return slice.error;
    std::copy_n(slice.mask->data, std::size_t(width) * std::size_t(height), plane);
    // Frees the mask as soon as it is copied, so a plane can be handed out only once from a batch.
    slice.mask.reset();
    for (std::string& code : slice.warnings)
      if (std::find(warnings.begin(), warnings.end(), code) == warnings.end())
        warnings.push_back(std::move(code));
    return std::string();
  };
}

// The size of what is measured of a picture of that size: the crop's when there is one.
void measured_size(const measure_settings& settings, std::int32_t& width, std::int32_t& height) {
  const measured_rectangle measured = resolve_crop(settings, width, height);
  width = measured.width;
  height = measured.height;
}

}  // namespace

// Each name has its own index because equal numbers can be written with different lengths.
// "slice002" comes before "slice10" because 2 has fewer digits than 10 once its zeros are skipped.
bool natural_less(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      // Numbers compare by value: without leading zeros, the longer is larger; ties by
      // the number of leading zeros, fewer first, so that the order is total.
      std::size_t i_end = i, j_end = j;
      while (i_end < a.size() && is_digit(a[i_end])) ++i_end;
      while (j_end < b.size() && is_digit(b[j_end])) ++j_end;
      // The skipping stops one short of the end of the run, so "000" keeps a single "0" and never
      // becomes empty.
      std::size_t i_first = i, j_first = j;
      while (i_first + 1 < i_end && a[i_first] == '0') ++i_first;
      while (j_first + 1 < j_end && b[j_first] == '0') ++j_first;
      const std::string_view x(a.data() + i_first, i_end - i_first);
      const std::string_view y(b.data() + j_first, j_end - j_first);
      // The digits are never turned into an integer, so a run of any length is compared without
      // overflow. At equal length the order of the text is the order of the values.
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      if (i_end - i != j_end - j) return i_end - i < j_end - j;
      i = i_end;
      j = j_end;
      continue;
    }
    // Compared as unsigned so that bytes above 127 sort after ASCII whether char is signed or not.
    if (a[i] != b[j]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    ++i;
    ++j;
  }
  // At least one name has run out here, and the one with nothing left comes first. Equal names
  // give 0 < 0, which is false, as std::sort requires.
  return a.size() - i < b.size() - j;
}

// Files named share one volume, placed where the first of them stood; a folder makes its own. A
// name that doesn't exist is no directory, so it becomes a slice and fails when it is read.
std::vector<volume_item> group_volumes(const std::vector<std::string>& names) {
  std::vector<volume_item> volumes;
  // An index and not a reference, because adding a folder later may move the vector's elements.
  std::size_t listed = SIZE_MAX;  // the volume of the files named, once there is one
  for (const std::string& name : names) {
    std::error_code failed;
    if (!std::filesystem::is_directory(name, failed)) {
      if (listed == SIZE_MAX) {
        listed = volumes.size();
        volumes.push_back({name, {}, {}});
      }
      volumes[listed].slices.push_back(name);
      continue;
    }
    volume_item folder;
    std::vector<std::string> files;
    // The error code overloads keep a folder that can't be read from throwing; the loop ends and
    // the failure is kept for the message below. Entries come in no set order, hence the sort.
    for (std::filesystem::directory_iterator it(name, failed), end; !failed && it != end;
         it.increment(failed)) {
      const std::string leaf = it->path().filename().string();
      if (ends_in_png(leaf) && !it->is_directory(failed)) files.push_back(leaf);
    }
    std::sort(files.begin(), files.end(), natural_less);
    // A folder given as "dir/" must not turn into "dir//s0.png".
    const bool separated =
        !name.empty() && std::string(path_separators()).find(name.back()) != std::string::npos;
    for (const std::string& leaf : files)
      folder.slices.push_back(name + (separated ? "" : "/") + leaf);
    folder.name = folder.slices.empty() ? name : folder.slices.front();
    // The listing failure is tested first, so a folder that couldn't be read isn't reported as
    // merely empty.
    if (failed)
      folder.error = "couldn't list the folder " + name + ": " + failed.message();
    else if (folder.slices.empty())
      folder.error = "no PNG slices in the folder " + name;
    volumes.push_back(std::move(folder));
  }
  return volumes;
}

// The counts and the lacunarity are two passes, each with a source of its own starting at plane 0,
// so asking for both decodes the slices twice.
measurement measure_slices(const volume_item& volume, const measure_settings& settings,
                           bool lacunarity, unsigned threads) {
  measurement result;
  // Must come before anything touches the slices: a volume with an error may have none, and
  // front() needs one.
  if (!volume.error.empty()) {
    result.error = volume.error;
    return result;
  }
  std::int32_t width = 0, height = 0;
  std::string error;
  if (!read_picture_size(volume.slices.front().c_str(), &width, &height, &error)) {
    result.error = "slice 0 (" + volume.slices.front() + "): " + error;
    return result;
  }
  // The masks are read already cropped, so each slice is held to the size of the crop and not of
  // the picture.
  measured_size(settings, width, height);
  const auto depth = static_cast<std::int64_t>(volume.slices.size());
  result = measure_volume_planes(width, height, depth, settings,
                                 slices_of(volume, settings, width, height, threads));
  if (!result.error.empty() || !lacunarity) return result;
  const lacunarity_table table = measure_lacunarity(
      3, width, height, depth, slices_of(volume, settings, width, height, threads), threads);
  if (!table.error.empty()) {
    // Drops the counts already made, so a failed result carries its error and nothing else.
    result = measurement{};
    result.error = table.error;
    return result;
  }
  result.lacunarity = table.lacunarity;
  result.mean_lacunarity = mean_lacunarity(table);
  return result;
}

std::uint64_t estimate_slices_peak_bytes(const volume_item& volume,
                                         const measure_settings& settings, bool lacunarity,
                                         unsigned threads) {
  std::int32_t width = 0, height = 0;
  std::string error;
  if (!volume.error.empty() ||
      !read_picture_size(volume.slices.front().c_str(), &width, &height, &error))
    return 0;
  // Taken before the size is cut to the crop, because the picture is estimated at its full size.
  const std::int64_t picture = estimate_peak_bytes(width, height, settings);
  measured_size(settings, width, height);
  const auto depth = static_cast<std::int64_t>(volume.slices.size());
  std::int64_t bytes = estimate_volume_bytes(width, height, depth, settings);
  // The larger and not the sum, since the two passes run one after the other.
  if (lacunarity) bytes = std::max(bytes, estimate_lacunarity_bytes(width, height, depth));
  // Slices are decoded and masked while the counts or sums are held, `threads` at a time.
  return static_cast<std::uint64_t>(bytes + picture * std::max(1U, threads));
}

measurement measure_with_lacunarity(opened_picture file, const measure_settings& settings,
                                    unsigned threads) {
  measurement result;
  measurement found;
  std::string error;
  const std::unique_ptr<image, image_deleter> mask(
      read_mask(std::move(file), settings, &found, &error));
  if (!mask) {
    result.error = error;
    return result;
  }
  const image* cells = mask.get();
  // The only plane is the mask itself, so the index is ignored. The pointer is good for as long as
  // the mask, which lives to the end of the function.
  const plane_source source = [cells](std::int64_t, std::uint8_t* plane,
                                      std::vector<std::string>&) {
    std::copy_n(cells->data, std::size_t(cells->width) * std::size_t(cells->height), plane);
    return std::string();
  };
  const lacunarity_table table =
      measure_lacunarity(2, cells->width, cells->height, 1, source, threads);
  if (!table.error.empty()) {
    result.error = table.error;
    return result;
  }
  // The mask is the crop already; the colour warnings come first in the order of the codes.
  measure_settings uncropped = settings;
  // Left on, the crop would be cut a second time out of a mask that is already that rectangle.
  uncropped.crop = false;
  result = measure_mask(cells, uncropped);
  if (!result.error.empty()) return result;
  result.warnings.insert(result.warnings.begin(), found.warnings.begin(), found.warnings.end());
  // These two come from reading the colours, which the mask no longer has. They are set after
  // measure_mask because its result replaces the whole structure.
  result.near_background_tolerance = found.near_background_tolerance;
  result.threshold = found.threshold;
  result.lacunarity = table.lacunarity;
  result.mean_lacunarity = mean_lacunarity(table);
  return result;
}

std::uint64_t estimate_lacunarity_peak_bytes(const picture_file* file,
                                             const measure_settings& settings) {
  std::int32_t width = 0, height = 0;
  std::string error;
  if (!read_picture_size(file, &width, &height, &error)) return 0;
  const std::int64_t picture = estimate_peak_bytes(width, height, settings);
  measured_size(settings, width, height);
  // The lacunarity runs with the mask still held, at one byte a cell. The product is widened
  // first, as 50000 x 50000 doesn't fit in 32 bits.
  return static_cast<std::uint64_t>(std::max(
      picture, estimate_lacunarity_bytes(width, height, 1) + std::int64_t{width} * height));
}
