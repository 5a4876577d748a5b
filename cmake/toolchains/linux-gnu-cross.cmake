# What the Linux cross builds share: Debian's g++-<processor>-linux-gnu, a static link, so
# that qemu-<processor> from qemu-user runs what they build with no libraries of that
# processor installed, and qemu-user as the emulator that CTest and the tests run them with.
# Included by <processor>-linux-gnu.cmake, which sets CMAKE_SYSTEM_PROCESSOR first.
set(CMAKE_SYSTEM_NAME Linux)
set(triplet ${CMAKE_SYSTEM_PROCESSOR}-linux-gnu)

set(CMAKE_C_COMPILER ${triplet}-gcc)
set(CMAKE_CXX_COMPILER ${triplet}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(VORANDEL_QEMU qemu-${CMAKE_SYSTEM_PROCESSOR})
if(VORANDEL_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VORANDEL_QEMU})
endif()
