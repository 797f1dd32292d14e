# Cross-builds the 32-bit x86 Windows console program with Debian's mingw-w64 compilers.
# Libraries built for the target (libpng, GoogleTest) are found under CMAKE_PREFIX_PATH.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TESSIMETER_MINGW_TRIPLE i686-w64-mingw32)
# SSE2 arithmetic instead of x87, so that results match the 64-bit builds to the last bit.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
include(${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake)
# Large-address-aware: 4 GB of address space on 64-bit Windows instead of 2, which the largest
# pictures need (a 32768 x 1 strip pads to a 1 GB square).
string(APPEND CMAKE_EXE_LINKER_FLAGS_INIT " -Wl,--large-address-aware")
