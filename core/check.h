// The core library's assertion: broken internal invariants, never a failure of the input.
#pragma once

// Prints the condition and where it failed on standard error and aborts.
[[noreturn]] void core_assertion_failed(const char* condition, const char* file, int line);

#define CORE_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : core_assertion_failed(#condition, __FILE__, __LINE__))
