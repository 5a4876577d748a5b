# The SIMD kernels: each in its own source file, the only file compiled with its
# instruction-set flag, and left out on processors or compilers that lack it. The program
# picks a kernel at run time, so a build with the AVX2 kernel still runs on any x86-64.
include(CheckCXXCompilerFlag)

function(vorandel_add_avx2_kernel target source)
  if(NOT CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
    message(STATUS "AVX2 kernel: not built for ${CMAKE_SYSTEM_PROCESSOR}")
    return()
  endif()
  if(MSVC)
    set(flag /arch:AVX2)
  else()
    set(flag -mavx2)
    check_cxx_compiler_flag(${flag} VORANDEL_COMPILER_HAS_MAVX2)
    if(NOT VORANDEL_COMPILER_HAS_MAVX2)
      message(STATUS "AVX2 kernel: the compiler does not take ${flag}")
      return()
    endif()
  endif()
  target_sources(${target} PRIVATE ${source})
  set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS ${flag})
  # Public, so that the tests know which kernels the build has.
  target_compile_definitions(${target} PUBLIC VORANDEL_HAVE_AVX2_KERNEL)
  message(STATUS "AVX2 kernel: built")
endfunction()
