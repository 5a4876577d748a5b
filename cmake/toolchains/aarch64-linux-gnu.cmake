# Cross-builds vorandel for aarch64 Linux; see linux-gnu-cross.cmake.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-gnu-cross.cmake)
