# Cross-builds the 64-bit Windows console program with Debian's mingw-w64 compilers.
# Libraries built for the target (libpng, GoogleTest) are found under CMAKE_PREFIX_PATH.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TESSIMETER_MINGW_TRIPLE x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
