// The one way out of the program on an error, and the project's own assertion.
#pragma once

#include <cstddef>

// The invocation name that error messages begin with; main sets it first thing.
void set_program_name(const char* name);

// Prints "<name>: error: <message>\n" on standard error and ends the process with status 1.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The same, with the invocation name given by the caller.
[[noreturn]] void fail_as(const char* name, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// The single message for every allocation that cannot be satisfied.
[[noreturn]] void fail_out_of_memory();

// malloc that never returns null: a failed allocation ends the run.
void* allocate(std::size_t size);

// Broken internal invariants: print the condition the same way on every platform and abort.
[[noreturn]] void fail_assertion(const char* condition, const char* file, int line);

#define TM_ASSERT(condition) \
  ((condition) ? static_cast<void>(0) : fail_assertion(#condition, __FILE__, __LINE__))
