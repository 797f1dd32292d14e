# Speed: platform files for memory tuning and vectorised clones, and the benchmarks.

# glibc's allocator can be told to keep freed pages for reuse, and Linux to use huge pages.
include(CheckSymbolExists)
check_symbol_exists(mallopt "malloc.h" TESSIMETER_HAVE_MALLOPT)
check_symbol_exists(MADV_HUGEPAGE "sys/mman.h" TESSIMETER_HAVE_MADV_HUGEPAGE)
if(TESSIMETER_HAVE_MALLOPT AND TESSIMETER_HAVE_MADV_HUGEPAGE)
  target_sources(tessimeter_core PRIVATE core/memory-glibc.cpp)
else()
  target_sources(tessimeter_core PRIVATE core/memory-generic.cpp)
endif()

# Clones chosen at load time need the GNU toolchain's ifunc, which Linux on x86-64 has.
# ThreadSanitizer would instrument their resolvers, which run before it has started.
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64)$"
   AND CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang" AND NOT TESSIMETER_TSAN)
  set(TESSIMETER_CLONES core/clones-linux-x86_64.h)
elseif(EMSCRIPTEN)
  set(TESSIMETER_CLONES core/clones-wasm.h)
else()
  set(TESSIMETER_CLONES core/clones-generic.h)
endif()
# core/clones.h includes the header named here.
target_compile_definitions(tessimeter_core PUBLIC TESSIMETER_CLONES_HEADER="${TESSIMETER_CLONES}")

option(TESSIMETER_BENCH "Build the benchmarks in bench/ (never run as tests)" OFF)
if(TESSIMETER_BENCH)
  add_subdirectory(bench)
endif()
