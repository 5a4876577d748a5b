# The time of a Debian changelog entry, as SOURCE_DATE_EPOCH takes it.

# The seconds since 1970 of a changelog trailer's date, "Tue, 22 Dec 2026 10:00:00 +0000",
# in OUTPUT; empty when the date is not of that form.
function(vorandel_changelog_seconds date OUTPUT)
  set(${OUTPUT} "" PARENT_SCOPE)
  set(pattern "^[A-Za-z]+, +([0-9]+) ([A-Za-z]+) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) ([-+])([0-9][0-9])([0-9][0-9])$")
  if(NOT date MATCHES "${pattern}")
    return()
  endif()
  set(day ${CMAKE_MATCH_1})
  set(year ${CMAKE_MATCH_3})
  set(clock_seconds "${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6}")
  set(offset_seconds "${CMAKE_MATCH_7}(${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60)")
  set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  list(FIND months "${CMAKE_MATCH_2}" month)
  if(month LESS 0)
    return()
  endif()
  # Days since 1970-01-01 in the proleptic Gregorian calendar, counted in years that start
  # on 1 March, so that a leap day is the last day of its year.
  if(month LESS 2)
    math(EXPR year "${year} - 1")
    math(EXPR month "${month} + 10")
  else()
    math(EXPR month "${month} - 2")
  endif()
  math(EXPR era "${year} / 400")
  math(EXPR year_of_era "${year} - ${era} * 400")
  math(EXPR day_of_year "(153 * ${month} + 2) / 5 + ${day} - 1")
  math(EXPR day_of_era
       "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
  math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
  math(EXPR seconds "${days} * 86400 + ${clock_seconds} - ${offset_seconds}")
  set(${OUTPUT} ${seconds} PARENT_SCOPE)
endfunction()

# The time of a Debian changelog's last entry, in seconds since 1970, in OUTPUT; empty when
# its trailer has no date of that form. The newest entry comes first; its trailer line
# ends in two spaces and the date.
function(vorandel_changelog_time changelog OUTPUT)
  file(STRINGS "${changelog}" trailer REGEX "^ -- .*>  " LIMIT_COUNT 1)
  string(REGEX REPLACE "^ -- .*>  " "" trailer_date "${trailer}")
  vorandel_changelog_seconds("${trailer_date}" seconds)
  set(${OUTPUT} "${seconds}" PARENT_SCOPE)
endfunction()
