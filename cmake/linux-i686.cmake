# Builds the 32-bit x86 Linux program with the multilib compilers (-m32); CMake then finds the
# i386 libraries (libpng-dev:i386, zlib1g-dev:i386) by itself.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
# SSE2 arithmetic instead of x87, so that results match the 64-bit builds to the last bit.
set(CMAKE_C_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-m32 -msse2 -mfpmath=sse")
