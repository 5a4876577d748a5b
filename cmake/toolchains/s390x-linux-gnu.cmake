# Cross-builds vorandel for s390x Linux with Debian's g++-s390x-linux-gnu, statically, so that
# qemu-s390x from qemu-user runs what it builds with no s390x libraries installed.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR s390x)

set(CMAKE_C_COMPILER s390x-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER s390x-linux-gnu-g++)

set(CMAKE_FIND_ROOT_PATH /usr/s390x-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(VORANDEL_QEMU qemu-s390x)
if(VORANDEL_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VORANDEL_QEMU})
endif()
