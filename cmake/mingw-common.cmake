# What both Windows toolchains share; included by mingw-x86_64.cmake and mingw-i686.cmake.
# The -posix compilers: GoogleTest needs their thread model, and the unsuffixed names may point
# to the win32 variants.
set(CMAKE_C_COMPILER ${TESSIMETER_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TESSIMETER_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TESSIMETER_MINGW_TRIPLE}-windres)

# Look for target libraries only in the mingw tree and the prefixes given on the command line.
set(CMAKE_FIND_ROOT_PATH /usr/${TESSIMETER_MINGW_TRIPLE} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Standalone programs: the C++ runtime, winpthread and zlib linked in, so that the .exe needs
# only the system's DLLs. FindZLIB would otherwise take the DLL's import library.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(ZLIB_LIBRARY /usr/${TESSIMETER_MINGW_TRIPLE}/lib/libz.a CACHE FILEPATH "zlib, static")
set(ZLIB_INCLUDE_DIR /usr/${TESSIMETER_MINGW_TRIPLE}/include CACHE PATH "zlib headers")

# CTest and GoogleTest's discovery run the tests through wine, again when wine fails to start them.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-retry.sh)

# The C99 printf family of the mingw runtime instead of the system's older one, so that %zu and
# %lld mean on Windows what they mean everywhere (and the compiler checks formats against them).
set(CMAKE_C_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
set(CMAKE_CXX_FLAGS_INIT "-D__USE_MINGW_ANSI_STDIO=1")
