# Read by cpack before it makes each package (CPACK_PROJECT_CONFIG_FILE): every time stamp in
# the packages is the source's, so that two builds of one source give the same bytes. A
# SOURCE_DATE_EPOCH that the caller set is kept; otherwise it is the time of the packaging
# changelog's last entry, as Debian takes it. That time is in the source itself, so a git
# checkout of a commit and the tarball that git archive makes of it give the same packages,
# and a tarball unpacked inside someone's own git repository takes nothing from it.

include(${CMAKE_CURRENT_LIST_DIR}/ChangelogTime.cmake)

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
