# Warnings for every target of the project, optionally as errors, and the sanitizer and
# fuzzing builds.
function(vorandel_compiler_options target)
  if(MSVC)
    target_compile_options(${target} PRIVATE /W4)
    if(VORANDEL_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE /WX)
    endif()
  else()
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
    if(VORANDEL_WARNINGS_AS_ERRORS)
      target_compile_options(${target} PRIVATE -Werror)
    endif()
  endif()
  # The hardening Debian builds with: a stack protector, fortified string and memory
  # functions where the code is optimized, and relocations made read-only before the start.
  if(NOT MSVC AND NOT WIN32)
    target_compile_options(${target} PRIVATE -fstack-protector-strong)
    if(NOT VORANDEL_SANITIZE AND NOT VORANDEL_THREAD_SANITIZE AND NOT VORANDEL_FUZZ)
      target_compile_options(${target} PRIVATE
        $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
    endif()
    # Apple's linker takes no -z options, and would refuse to link.
    if(NOT APPLE)
      target_link_options(${target} PRIVATE -Wl,-z,relro -Wl,-z,now)
    endif()
  endif()
  if(VORANDEL_FUZZ)
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link,address,undefined
                                              -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  elseif(VORANDEL_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=address,undefined
                                              -fno-sanitize-recover=all -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=address,undefined)
  elseif(VORANDEL_THREAD_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=thread -fno-omit-frame-pointer)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
endfunction()
