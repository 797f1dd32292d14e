// Error exits shared by every stage of the run.
#include "cli/errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {
// Every exit prints one line on standard error that begins with a program name; fail and fail_as
// share fail_with for it and end with status 1, while fail_assertion aborts. The pointer is stored
// as given, so its string must outlive all later messages.
const char* invocation_name = "tessimeter";
}

void set_program_name(const char* name) {
  invocation_name = name;
}

namespace {
[[noreturn]] void fail_with(const char* name, const char* format, va_list arguments) {
  std::fprintf(stderr, "%s: error: ", name);
  std::vfprintf(stderr, format, arguments);
  std::fputc('\n', stderr);
  std::exit(1);
}
}  // namespace

void fail(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  fail_with(invocation_name, format, arguments);
}

void fail_as(const char* name, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  fail_with(name, format, arguments);
}

void fail_out_of_memory() {
  fail("out of memory");
}

void* allocate(std::size_t size) {
  // malloc(0) may return null without having failed, so a size of 0 asks for 1 byte.
  void* block = std::malloc(size == 0 ? 1 : size);
  if (block == nullptr) fail_out_of_memory();
  return block;
}

void fail_assertion(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s: assertion failed: %s (%s:%d)\n", invocation_name, condition, file,
               line);
  std::abort();
}
