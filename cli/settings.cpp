// The global settings record, holding its defaults before main starts.
#include "cli/settings.h"

constinit settings args;

std::int32_t max(std::int32_t a, std::int32_t b) {
  return a > b ? a : b;
}
