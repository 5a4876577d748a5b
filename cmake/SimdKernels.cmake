# The SIMD kernels: each in its own source file, the only file compiled with its
# instruction-set flags, and left out on processors or compilers that lack them. The program
# picks a kernel at run time, so a build with the AVX-512 kernels still runs on any x86-64.
# A new kernel is, here, its flags and one vorandel_add_kernel call (a new kind of processor:
# a function like vorandel_add_aarch64_kernels and its branch in vorandel_add_simd_kernels);
# in src/cipher/, its file, its enumerator of BulkVariant (kernel_types.h), and its
# declaration, processor test and row (kernel_table.cpp); and the tests' expectations. The
# whole list, each by file and name: src/cipher/kernel_table.h.
include(CheckCXXCompilerFlag)

# Adds `source` to `target` compiled with `flags` (a list, which may be empty), where the
# compiler takes every flag, and defines `definition` for the target and those that link it
# (public, so that the tests know which kernels the build has).
function(vorandel_add_kernel target name source flags definition)
  foreach(flag IN LISTS flags)
    string(MAKE_C_IDENTIFIER "VORANDEL_COMPILER_TAKES${flag}" taken)
    check_cxx_compiler_flag(${flag} ${taken})
    if(NOT ${taken})
      message(STATUS "${name} kernel: the compiler does not take ${flag}")
      return()
    endif()
  endforeach()
  target_sources(${target} PRIVATE ${source})
  set_source_files_properties(${source} PROPERTIES COMPILE_OPTIONS "${flags}")
  target_compile_definitions(${target} PUBLIC ${definition})
  message(STATUS "${name} kernel: built")
endfunction()

function(vorandel_add_x86_kernels target)
  if(MSVC)
    set(avx2_flags /arch:AVX2)
    set(avx512f_flags /arch:AVX512)
    set(avx512vbmi2_flags /arch:AVX512)
  else()
    set(avx2_flags -mavx2)
    set(avx512f_flags -mavx512f)
    set(avx512vbmi2_flags -mavx512f -mavx512vbmi2)
  endif()
  vorandel_add_kernel(${target} AVX2 src/cipher/bulk_avx2.cpp "${avx2_flags}"
                      VORANDEL_HAVE_AVX2_KERNEL)
  if(NOT VORANDEL_AVX512_KERNELS)
    message(STATUS "AVX-512 kernels: left out (VORANDEL_AVX512_KERNELS is off)")
    return()
  endif()
  vorandel_add_kernel(${target} AVX-512F src/cipher/bulk_avx512f.cpp "${avx512f_flags}"
                      VORANDEL_HAVE_AVX512F_KERNEL)
  vorandel_add_kernel(${target} "AVX-512 VBMI2" src/cipher/bulk_avx512_vbmi2.cpp
                      "${avx512vbmi2_flags}" VORANDEL_HAVE_AVX512VBMI2_KERNEL)
endfunction()

# Advanced SIMD is part of every aarch64 processor and needs no flag. Little-endian only:
# the kernel loads file bytes as the block's little-endian words.
function(vorandel_add_aarch64_kernels target)
  vorandel_add_kernel(${target} NEON src/cipher/bulk_neon.cpp "" VORANDEL_HAVE_NEON_KERNEL)
endfunction()

function(vorandel_add_simd_kernels target)
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86|x86)$")
    vorandel_add_x86_kernels(${target})
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
    vorandel_add_aarch64_kernels(${target})
  else()
    message(STATUS "SIMD kernels: none for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
endfunction()
