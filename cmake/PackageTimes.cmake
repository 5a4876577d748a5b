# Read by cpack before it makes each package (CPACK_PROJECT_CONFIG_FILE): every time stamp in
# the packages is the source's, so that two builds of one source give the same bytes. A
# SOURCE_DATE_EPOCH that the caller set is kept. In a git checkout it is the last commit's
# time; elsewhere (a release tarball, such as git archive makes) it is the time of the
# packaging changelog's last entry, as Debian takes it.

include(${CMAKE_CURRENT_LIST_DIR}/ChangelogTime.cmake)

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  # Only a checkout of this source counts: a tarball unpacked inside someone's own git
  # repository would otherwise take that repository's last commit.
  execute_process(
    COMMAND git -C "${CPACK_VORANDEL_SOURCE_DIR}" rev-parse --show-prefix
    OUTPUT_VARIABLE prefix_in_repository
    OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_result
    ERROR_QUIET)
  if(git_result EQUAL 0 AND prefix_in_repository STREQUAL "")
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
endif()

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  vorandel_changelog_time("${CPACK_VORANDEL_SOURCE_DIR}/packaging/changelog" changelog_time)
  if(changelog_time STREQUAL "")
    message(WARNING "packaging/changelog: its last entry's trailer has no date of the form"
                    " \"Tue, 22 Dec 2026 10:00:00 +0000\": the package's time stamps are the"
                    " build's")
  else()
    set(ENV{SOURCE_DATE_EPOCH} "${changelog_time}")
  endif()
endif()
