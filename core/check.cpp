// The core's assertion handler.
#include "core/check.h"

#include <cstdio>
#include <cstdlib>

// Ends the process for a failed CORE_ASSERT; abort never returns, as [[noreturn]] requires.
void core_assertion_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "assertion failed: %s (%s:%d)\n", condition, file, line);
  std::abort();
}
