# Sanitizer and fuzzing builds. Either option applies to every target of the build.
option(TESSIMETER_SANITIZE "Build everything with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(TESSIMETER_FUZZ "Also build the libFuzzer target (clang only; implies the sanitizers)" OFF)

if(TESSIMETER_SANITIZE OR TESSIMETER_FUZZ)
  # Any finding ends the process, so a test or a fuzz run cannot pass over it.
  set(TESSIMETER_SANITIZER_FLAGS
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_options(${TESSIMETER_SANITIZER_FLAGS})
  add_link_options(${TESSIMETER_SANITIZER_FLAGS})
endif()

if(TESSIMETER_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TESSIMETER_FUZZ needs clang: configure with -DCMAKE_CXX_COMPILER=clang++")
  endif()
  # Coverage feedback everywhere; libFuzzer's main is linked into the fuzz target alone.
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
