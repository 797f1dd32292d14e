// The settings every face but tessimeter starts from, in one place: tessimeter's own, with the
// grid positions that the suggested range's interval is made from. The report's options, the
// Python module's keywords and the page's controls take their defaults from here.
#pragma once

#include "core/measure.h"

measure_settings default_settings();
