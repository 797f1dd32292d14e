# Sanitizer and fuzzing builds. Either option applies to every target of the build.
option(TESSIMETER_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TESSIMETER_FUZZ "Also build the libFuzzer target (clang only; implies the sanitizers)" OFF)

if(TESSIMETER_SANITIZE OR TESSIMETER_FUZZ)
  # Any finding ends the process, so a test or a fuzz run cannot pass over it.
  set(TESSIMETER_SANITIZER_FLAGS
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${TESSIMETER_SANITIZER_FLAGS})
  add_link_options(${TESSIMETER_SANITIZER_FLAGS})
  # GCC's instrumented code makes it see uninitialised reads inside libstdc++'s std::regex.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-maybe-uninitialized>)
  endif()
endif()

# ThreadSanitizer cannot be combined with AddressSanitizer: a build of its own, for the batch.
option(TESSIMETER_TSAN "Build everything with ThreadSanitizer" OFF)
if(TESSIMETER_TSAN)
  if(TESSIMETER_SANITIZE OR TESSIMETER_FUZZ)
    message(FATAL_ERROR "TESSIMETER_TSAN excludes TESSIMETER_SANITIZE and TESSIMETER_FUZZ")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

if(TESSIMETER_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TESSIMETER_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Coverage feedback everywhere; libFuzzer's main is linked into the fuzz target alone.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# With a libpng source tree given, the fuzz build compiles libpng itself with the same
# instrumentation, so that coverage inside the decoder guides the fuzzer too.
set(TESSIMETER_FUZZ_LIBPNG_SOURCE "" CACHE PATH
  "libpng 1.6 source tree to build into the fuzz build; empty: the system's libpng")
if(TESSIMETER_FUZZ AND TESSIMETER_FUZZ_LIBPNG_SOURCE)
  set(png_source ${TESSIMETER_FUZZ_LIBPNG_SOURCE})
  configure_file(${png_source}/scripts/pnglibconf.h.prebuilt
    ${CMAKE_BINARY_DIR}/fuzz-libpng/pnglibconf.h COPYONLY)
  find_package(ZLIB REQUIRED)
  add_library(tessimeter_fuzz_png STATIC
    ${png_source}/png.c
    ${png_source}/pngerror.c
    ${png_source}/pngget.c
    ${png_source}/pngmem.c
    ${png_source}/pngpread.c
    ${png_source}/pngread.c
    ${png_source}/pngrio.c
    ${png_source}/pngrtran.c
    ${png_source}/pngrutil.c
    ${png_source}/pngset.c
    ${png_source}/pngtrans.c
    ${png_source}/pngwio.c
    ${png_source}/pngwrite.c
    ${png_source}/pngwtran.c
    ${png_source}/pngwutil.c
  )
  target_include_directories(tessimeter_fuzz_png PUBLIC
    ${png_source} ${CMAKE_BINARY_DIR}/fuzz-libpng)
  target_link_libraries(tessimeter_fuzz_png PUBLIC ZLIB::ZLIB m)
  target_compile_options(tessimeter_fuzz_png PRIVATE -w)
  # Taken by find_package(PNG), which keeps an existing PNG::PNG.
  add_library(PNG::PNG ALIAS tessimeter_fuzz_png)
endif()
