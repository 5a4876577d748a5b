# Read by cpack before it makes each package (CPACK_PROJECT_CONFIG_FILE): every time stamp in
# the packages is the commit's, so that two builds of one commit give the same bytes. A
# SOURCE_DATE_EPOCH that the caller set is kept; outside a git checkout there is none.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND git -C "${CPACK_VORANDEL_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE commit_time
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_result
    ERROR_QUIET)
  if(git_result EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
    set(ENV{SOURCE_DATE_EPOCH} "${commit_time}")
  endif()
endif()
