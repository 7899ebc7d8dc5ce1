# Run by CPack after the install rules have filled its staging folder and
# before the package is made: adds what Debian expects under
# /usr/share/doc/<package>/ of every package.
#   copyright     machine-readable, pointing at Debian's copy of the licence
#   changelog.gz  docs/changelog; a build that is not a release gets an entry
#                 of its own on top, dated with its commit (or when it was
#                 built, with uncommitted changes), so that the changelog's
#                 newest entry is always the package's version
# The licence text itself is left out there: the copyright file names it.

set(source "${CPACK_VERDANEL_SOURCE_DIR}")
set(version "${CPACK_PACKAGE_VERSION}")
file(GLOB_RECURSE staged_docs LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/verdanel")
list(FILTER staged_docs INCLUDE REGEX "/share/doc/verdanel$")
list(LENGTH staged_docs found)
if(NOT found EQUAL 1)
  message(FATAL_ERROR "no single share/doc/verdanel in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}: ${staged_docs}")
endif()
set(doc "${staged_docs}")

file(REMOVE "${doc}/LICENSE")
configure_file("${source}/docs/copyright" "${doc}/copyright" COPYONLY)

file(READ "${source}/docs/changelog" changelog)
string(FIND "${changelog}" "verdanel (${version}) " at)
if(NOT at EQUAL 0)
  # The entry's date is the commit's (the version holds it), or the build's
  # for uncommitted changes and versions given outright.
  string(TIMESTAMP stamp "%Y-%m-%d %H:%M:%S" UTC)
  set(what "Local build.")
  if(version MATCHES "\\+git([0-9][0-9][0-9][0-9])([0-9][0-9])([0-9][0-9])\\.([0-9][0-9])([0-9][0-9])([0-9][0-9])\\.([0-9a-f]+)(\\.dirty)?$")
    set(commit "${CMAKE_MATCH_7}")
    if(CMAKE_MATCH_8)
      set(what "Build of commit ${commit} with uncommitted changes.")
    else()
      set(stamp "${CMAKE_MATCH_1}-${CMAKE_MATCH_2}-${CMAKE_MATCH_3} ${CMAKE_MATCH_4}:${CMAKE_MATCH_5}:${CMAKE_MATCH_6}")
      set(what "Development build of commit ${commit}.")
    endif()
  endif()
  execute_process(COMMAND date -u -R -d "${stamp}Z" OUTPUT_VARIABLE date
    RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot format the changelog date ${stamp}")
  endif()
  set(changelog "verdanel (${version}) unstable; urgency=medium\n\n  * ${what}\n\n -- ${CPACK_DEBIAN_PACKAGE_MAINTAINER}  ${date}\n\n${changelog}")
endif()
file(WRITE "${doc}/changelog" "${changelog}")
file(REMOVE "${doc}/changelog.gz")
execute_process(COMMAND gzip -9n "${doc}/changelog" RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "gzip ${doc}/changelog failed")
endif()
