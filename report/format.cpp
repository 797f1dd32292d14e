// What every printer shares: numbers, CSV quoting, canonical settings, local slopes, XML text.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "core/version.h"
#include "report/printing.h"
#include "report/report.h"
#include "report/round_trip.h"

const char* report_version() {
  return TESSIMETER_VERSION;
}

// The empty string is the shared sign for a missing number: a CSV cell stays empty, and the JSON
// printer turns it into null, as JSON has no NaN or infinity.
std::string format_number(double value) {
  if (!std::isfinite(value)) return "";
  return round_trip_text(value);
}

void append_format(std::string& out, const char* format, ...) {
  char buffer[1024];
  va_list list;
  va_start(list, format);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, list);
  va_end(list);
  // vsnprintf returns the length the full text would have had, not what it stored. For 2000
  // characters the buffer holds 1023 and the terminator, so without the min the append would read
  // past its end. A negative length is a formatting error and adds nothing.
  if (length > 0) out.append(buffer, std::min(static_cast<std::size_t>(length), sizeof buffer - 1));
}

// %g drops trailing zeros, so 1.3219280948873624 gives 1.32193 and 1 gives 1.
std::string short_number(double value, const char* missing) {
  if (!std::isfinite(value)) return missing;
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.6g", value);
  return buffer;
}

std::string quote_csv(std::string_view field) {
  // Most plain names leave here unchanged. An empty field does too, so a missing value is written
  // as nothing and not as a pair of quotes.
  if (field.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(field);
  std::string quoted = "\"";
  for (const char c : field) {
    // The extra quote goes before the one copied below: a,"b".png becomes "a,""b"".png".
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string format_background(const measure_settings& settings) {
  // Seven characters and the terminator fill this exactly, provided the channels stay within 0 to
  // 255. Channels 255, 255 and 0 give #ffff00.
  char text[8];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", settings.background[0], settings.background[1],
                settings.background[2]);
  return text;
}

std::string format_crop(const measure_settings& settings) {
  if (!settings.crop) return "";
  return std::to_string(settings.crop_x) + "," + std::to_string(settings.crop_y) + "," +
         std::to_string(settings.crop_width) + "," + std::to_string(settings.crop_height);
}

std::string format_common_range(const measure_settings& settings) {
  // The start alone decides whether there is a range; the end is not looked at.
  if (settings.common_start < 0) return "";
  return std::to_string(settings.common_start) + "," + std::to_string(settings.common_end);
}

std::string format_threshold(const measure_settings& settings, const measurement& result) {
  // The threshold recorded for the picture wins. Without one, a fixed setting from 0 to 255 is
  // shown, so a failed picture's row still tells what was asked for. Any other setting is not a
  // level and gives an empty text.
  if (result.threshold >= 0) return std::to_string(result.threshold);
  if (settings.threshold >= 0 && settings.threshold <= 255)
    return std::to_string(settings.threshold);
  return "";
}

// Box sides double from level to level, so log2 of the side grows by 1 and the difference needs no
// division. Counts 8, 4, 1 give slopes 1 and 2; fewer than two counts give an empty list.
std::vector<double> local_slopes(const std::vector<std::int64_t>& counts) {
  std::vector<double> slopes;
  for (std::size_t k = 1; k < counts.size(); ++k) {
    if (counts[k] <= 0 || counts[k - 1] <= 0) {
      // The NaN holds the place, so that entry k - 1 still belongs to levels k - 1 and k. A zero
      // count in the middle blanks the slopes on both its sides.
      slopes.push_back(std::nan(""));
      continue;
    }
    slopes.push_back(std::log2(static_cast<double>(counts[k - 1])) -
                     std::log2(static_cast<double>(counts[k])));
  }
  return slopes;
}

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` that XML 1.0 allows, or 0.
std::size_t xml_character_length(std::string_view text) {
  // Plain char may be signed, and a byte such as 0xc2 would then be negative and pass for ASCII in
  // the comparisons below.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The text must not be empty; the loop in escape_xml sees to that.
  const unsigned char lead = byte(0);
  if (lead < 0x80) return lead >= 0x20 || lead == '\t' || lead == '\n' || lead == '\r' ? 1 : 0;
  std::size_t length = 0;
  std::uint32_t code = 0;
  // The range starts at 0xc2 because 0xc0 and 0xc1 could only begin overlong forms of ASCII.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1fu;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0fu;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is refused before the loop reads its bytes.
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0u) != 0x80u) return 0;
    // Each continuation byte adds six bits: 0xc2 0xb5 starts as 0x02, and (0x02 << 6) | 0x35 is
    // 0xb5.
    code = (code << 6) | (byte(i) & 0x3fu);
  }
  // Indexed by length, so the first two entries are padding. It refuses overlong forms: 0xe0 0x80
  // 0x80 decodes to 0, below the 0x800 that three bytes need.
  const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10ffff) return 0;
  if ((code >= 0xd800 && code <= 0xdfff) || code == 0xfffe || code == 0xffff) return 0;
  return length;
}

}  // namespace

std::string escape_xml(std::string_view text) {
  std::string escaped;
  while (!text.empty()) {
    const std::size_t length = xml_character_length(text);
    if (length == 0) {
      escaped += "\xef\xbf\xbd";
      // Dropping one byte, not a whole supposed sequence, keeps a good character that follows a
      // bad byte.
      text.remove_prefix(1);
      continue;
    }
    // The first byte is enough to choose: a longer sequence starts at 0xc2 or above, matches no
    // case and is copied whole by the default.
    switch (text[0]) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      // Line breaks and tabs become character references because an XML parser turns raw ones
      // inside an attribute into spaces.
      case '\n':
        escaped += "&#10;";
        break;
      case '\r':
        escaped += "&#13;";
        break;
      case '\t':
        escaped += "&#9;";
        break;
      default:
        escaped.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return escaped;
}
