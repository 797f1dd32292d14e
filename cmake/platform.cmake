# Which platform files (name-posix.cpp or name-win32.cpp) this build compiles.
if(WIN32)
  set(TESSIMETER_PLATFORM win32)
else()
  set(TESSIMETER_PLATFORM posix)
endif()
