// The JSON printer: its escapes, and whole objects for a measured picture and for an error.
#include "report/json.h"

#include <gtest/gtest.h>

#include "report/report.h"

namespace {

// The cases cover a name that needs nothing, quotes with a backslash, control characters,
// multi-byte UTF-8 that must pass unchanged, and the empty string, which still gets its quotes.
TEST(Json, StringEscapes) {
  const struct {
    std::string_view text;
    const char* json;
  } cases[] = {
      {"plain.png", R"("plain.png")"},
      {R"(a "b" \c)", R"("a \"b\" \\c")"},
      {"line\nfeed\ttab\x01", R"("line\u000afeed\u0009tab\u0001")"},
      {"\xc2\xb5m \xe2\x80\x93", "\"\xc2\xb5m \xe2\x80\x93\""},
      {"", R"("")"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_json_string(out, c.text);
    EXPECT_EQ(out, c.json) << c.text;
  }
}

TEST(Json, MeasuredPictureAndError) {
  measure_settings settings;
  // Only the third channel is changed; the expected #ffff00 relies on the other two being 255 by
  // default.
  settings.background[2] = 0;
  settings.tolerance = 9;
  settings.alpha = true;
  settings.start = 0;
  settings.end = 1;
  measurement m;
  m.width = 3;
  m.height = 2;
  // These counts explain the fit below: from level 0 to 1 the slope is log2 5 - log2 2, about
  // 1.3219, and the intercept is log2 5, about 2.3219. The three NaN values stand for the standard
  // error and interval, and must print as null in "fit" and "-" in "text".
  m.counts = {5, 2, 1};
  m.fitted = true;
  m.fit = line_fit{
      0, 1, 1.3219280948873624, 2.321928094887362, 1, not_a_number, not_a_number, not_a_number};
  m.warnings = {"near-background", "edge-border"};
  // Shared by the first and last expected objects, so a measured and a failed picture must report
  // their settings alike.
  const std::string settings_json =
      R"("settings":{"version":")" + std::string(report_version()) +
      R"(","background":"#ffff00","tolerance":9,"alpha":true,"edge":false,"start":0,"end":1,)"
      R"("crop":"","grids":1})";
  std::string out;
  append_json(out, "a,\"b\".png", settings, m);
  // The whole object is compared, which pins the order of the fields and the nulls of values left
  // at their defaults. A new field has to be added here too.
  EXPECT_EQ(
      out,
      R"({"file":"a,\"b\".png","error":"","error_kind":"",)" + settings_json +
          R"(,"width":3,"height":2,"levels":3,"counts":[5,2,1],"fitted":true,"last_fit_level":1,)"
          R"("fit":{"start":0,"end":1,"dimension":1.3219280948873624,)"
          R"("intercept":2.321928094887362,"r2":1,"stderr":null,"ci_low":null,)"
          R"("ci_high":null},"suggested":null,"warnings":["near-background",)"
          R"("edge-border"],"threshold":null,"near_background_tolerance":null,)"
          R"("grid_dimension":null,)"
          R"("grid_spread":null,"min_counts":[],)"
          R"("text":{"dimension":"1.32193","fit":{"start":0,"end":1,)"
          R"("dimension":"1.32193","intercept":"2.32193","r2":"1","stderr":"-",)"
          R"("ci_low":"-","ci_high":"-"},"suggested":null,"grid_dimension":"-",)"
          R"("grid_spread":"-"}})");

  // The same measurement goes on with its fit still filled in, so the null "dimension" checked
  // further down can only come from this flag.
  m.fitted = false;
  // These values are exact in binary and have few digits, so they print the same in full and in
  // six digits.
  m.suggested = line_fit{0, 2, 1.5, 2.5, 0.5, 0.25, -1, 4};
  m.min_counts = {4, 1, 1};
  m.grid_dimension = 2;
  m.grid_spread = 0.125;
  // append_json adds to what is there, so the text of the previous object has to go first.
  out.clear();
  append_json(out, "b.png", settings, m);
  EXPECT_NE(out.find(R"("fitted":false,)"), std::string::npos);
  EXPECT_NE(out.find(R"("suggested":{"start":0,"end":2,"dimension":1.5,"intercept":2.5,)"
                     R"("r2":0.5,"stderr":0.25,"ci_low":-1,"ci_high":4},)"),
            std::string::npos);
  EXPECT_NE(out.find(R"("grid_dimension":2,"grid_spread":0.125,"min_counts":[4,1,1],)"),
            std::string::npos);
  EXPECT_NE(out.find(R"("text":{"dimension":null,)"), std::string::npos);
  // The closing braces in the pattern check that "grid_spread" ends both "text" and the whole
  // object.
  EXPECT_NE(out.find(R"("grid_dimension":"2","grid_spread":"0.125"}})"), std::string::npos);

  measurement failed;
  fail_measurement(failed, error_kind::damaged, "couldn't read the PNG file: IDAT: CRC error");
  out.clear();
  append_json(out, "c.png", settings, failed);
  // The closing brace right after the settings proves that no measured field, not even a null one,
  // follows for an error.
  EXPECT_EQ(out, R"({"file":"c.png","error":"couldn't read the PNG file: IDAT: CRC error",)"
                 R"("error_kind":"damaged",)" +
                     settings_json + "}");
}

}  // namespace
