# Cross build of quillo.exe for 64-bit Windows with Debian's MinGW-w64 (posix threads: the
# win32 variant has no std::thread or std::mutex). The tests run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(QUILLO_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QUILLO_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QUILLO_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QUILLO_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUILLO_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One self-contained program: the C and C++ run-times and winpthread linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR wine)
endif()
