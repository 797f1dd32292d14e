// The faces' default settings.
#include "core/defaults.h"

measure_settings default_settings() {
  measure_settings settings;
  settings.grids = suggested_grids;
  return settings;
}
