# The time that packages from a release tarball take from packaging/changelog: dates of a
# changelog trailer against their seconds since 1970 (as GNU date gives them), leap days,
# century years and offsets east and west among them; dates of another form give nothing;
# and the project's own changelog has a date that counts.
#
# Usage: cmake -DSOURCE_DIR=<the source folder> -P tests/scripts/changelog_time_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${SOURCE_DIR}/cmake/ChangelogTime.cmake)

set(cases
  "Thu, 01 Jan 1970 00:00:00 +0000|0"
  "Wed, 30 Nov 1994 11:11:11 +0000|786193871"
  "Tue, 29 Feb 2000 23:59:59 +0100|951865199"
  "Wed, 01 Mar 2000 00:00:00 -0530|951888600"
  "Sun,  5 Jul 2015 07:08:09 +0000|1436080089"
  "Fri, 15 Jan 2021 01:02:03 -1200|1610715723"
  "Thu, 29 Feb 2024 00:00:00 +0000|1709164800"
  "Sat, 31 Jan 2026 23:00:00 -0100|1769904000"
  "Tue, 22 Dec 2026 10:00:00 +0000|1797933600"
  "Sat, 31 Dec 2039 08:09:07 +0200|2208924547"
  "Mon, 28 Feb 2100 12:00:00 +0000|4107499200"
  "Mon, 01 Mar 2100 12:00:00 +1400|4107535200"
  "Tue, 22 Dec 2026 10:00:00|"
  "22 Dec 2026 10:00:00 +0000|"
  "Tue, 22 Dex 2026 10:00:00 +0000|")

set(failed FALSE)
foreach(case IN LISTS cases)
  string(REGEX MATCH "^([^|]*)[|](.*)$" case "${case}")
  set(date "${CMAKE_MATCH_1}")
  set(expected "${CMAKE_MATCH_2}")
  vorandel_changelog_seconds("${date}" seconds)
  if(NOT seconds STREQUAL expected)
    message(SEND_ERROR "[${date}] gave [${seconds}], not [${expected}]")
    set(failed TRUE)
  endif()
endforeach()

vorandel_changelog_time(${SOURCE_DIR}/packaging/changelog seconds)
if(seconds STREQUAL "")
  message(SEND_ERROR "packaging/changelog: no date in the trailer of its last entry")
  set(failed TRUE)
endif()
if(NOT failed)
  message(STATUS "changelog dates give the seconds that GNU date gives")
endif()
