// PNG files in and out of image records: the core's reader and writer, whose callers say how
// libpng reports and what it reads.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/image.h"

// The widest and highest picture the analysis can pad to a power-of-two square whose sample
// count still fits 32-bit sizes.
constexpr std::int32_t max_picture_side = 32768;

// What every face says of a picture beyond that side.
constexpr char picture_too_large[] =
    "picture too large: at most 32768 pixels wide and high can be measured";
static_assert(max_picture_side == 32768, "picture_too_large names the side");

enum class read_failure {
  unreadable,  // damaged or unsupported (libpng refused it), or beyond the 32-bit size bound
  too_large,   // wider or higher than max_picture_side
  out_of_memory,
  cannot_open,  // the system could not open the file
  not_png,      // no PNG signature
};

// Why read_picture could not read a picture, in words: libpng's own message for a damaged file.
struct read_report {
  read_failure why = read_failure::unreadable;
  bool from_library = false;  // the message is libpng's own (a damaged or unsupported file)
  char message[256] = {};
  std::size_t largest_block = 0;  // the largest block libpng asked for (not read_image's)
};

// libpng's limits on the picture's size; 0 keeps libpng's own (a million pixels).
struct png_limits {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// How the reader reads where its callers differ; the defaults are libpng's own.
struct png_read_settings {
  // Null: libpng's default handlers, which print its errors and warnings on standard error.
  // Else its errors and the reader's own failures are worded here, its warnings are dropped and
  // nothing is printed.
  read_report* report = nullptr;
  // The ancillary chunks the measurement never uses (all but tRNS) skipped unread, so that a
  // chunk claiming more bytes than the file holds costs nothing; the same files are read and
  // refused as with libpng's chunk handling.
  bool skip_unused_chunks = false;
  png_limits limits;
};

// The whole picture, decoded by one png_read_image call into one buffer that becomes the
// record: a new 8-bit RGB record, or RGBA with keep_alpha when the file has alpha or
// transparency; null when it cannot be read, with `why` (when given) saying why.
image* read_whole_png(const char* filename, bool keep_alpha, const png_read_settings& settings,
                      read_failure* why);

// read_whole_png for callers that run many in one process: prints nothing (libpng's errors
// and warnings go to `report`), never ends the run (no memory is a failure like any other), and
// keeps no state. With keep_alpha a picture with an alpha channel or transparency gives a
// 4-channel RGBA record. Safe to call from several threads at once. It skips the chunks the
// measurement never uses, as do the row and header entries below.
image* read_picture(const char* filename, bool keep_alpha, read_report* report);

// How read_picture_rows gives each row: `channels` 8-bit samples a pixel (1 grey, 2 grey and
// alpha, 3 RGB, 4 RGBA), or with index_bits (1, 2, 4 or 8) packed indices, the leftmost pixel in
// the highest bits of a byte, into `colours` (RGBA: a palette with its transparency, or a grey
// picture's levels). Each pixel stands for the RGB or RGBA pixel that read_picture gives (grey
// for equal channels): the same samples, not yet widened.
struct row_layout {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t channels = 1;
  std::int32_t index_bits = 0;
  std::uint8_t colours[256][4] = {};
};

// Receives a picture from read_picture_rows, one row at a time.
class picture_rows {
 public:
  // After the header: the size and form of the rows. False stops the reading, which then fails.
  virtual bool begin(const row_layout& layout) = 0;
  // Row y's packed samples, each row once from the top; valid during the call only. False
  // stops the reading, which then fails, without decoding the rest.
  virtual bool row(std::int32_t y, const std::uint8_t* samples) = 0;

 protected:
  ~picture_rows() = default;
};

// The picture for a caller that needs each row once: the rows go to `rows` as they are decoded,
// so the whole picture is never held (except an interlaced one, whose passes need it). False
// when the picture cannot be read, with `report` as read_picture fills it, or when `rows`
// stopped the reading. It reads the files read_picture reads and refuses those it refuses.
bool read_picture_rows(const char* filename, read_report* report, picture_rows& rows);

// The width and height from the header alone, with the same reporting; false when unreadable.
bool read_picture_header(const char* filename, std::int32_t* width, std::int32_t* height,
                         read_report* report);

// A file opened and its header read, for a caller that judges a picture by its size before it
// decodes it: the file is read once from its start, so a pipe, a FIFO or /dev/stdin is read like
// a file. Opening a FIFO waits for its writer. Null only when memory runs out; a file that could
// not be opened or whose header is damaged gives an opened_png that says so.
struct opened_png;
opened_png* open_png(const char* filename);
// The size from the header, as read_picture_header gives it.
bool png_size(const opened_png* png, std::int32_t* width, std::int32_t* height,
              read_report* report);
// read_picture_rows on the rest of the file; once for each opened_png.
bool read_png_rows(opened_png* png, read_report* report, picture_rows& rows);
// Closes the file, whether or not it was read.
void close_png(opened_png* png);

// Writes a 3-channel record as an 8-bit truecolour PNG at the strongest compression, with
// libpng's default handlers; 0 on success, 2 when memory ran out, 1 on any other failure.
int write_png_file(const image* im, const char* filename);
