# Cross-builds vorandel.exe for 64-bit Windows with Debian's mingw-w64 (the -posix variant,
# whose libstdc++ has std::thread), and runs what it builds under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Static, so that the executables need no mingw DLLs beside them: under wine a program that
# cannot find them exits with status 53.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(VORANDEL_WINE wine)
if(VORANDEL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VORANDEL_WINE})
endif()
