# Renders the manual page with groff, all warnings on, and fails on any warning.
# Run as: cmake -DGROFF=<groff> -DPAGE=<page> -P CheckManualPage.cmake
execute_process(
  COMMAND ${GROFF} -man -ww -z ${PAGE}
  RESULT_VARIABLE status
  ERROR_VARIABLE warnings
)
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff reports on ${PAGE}:\n${warnings}")
endif()
