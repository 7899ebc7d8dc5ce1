# The version of the source tree, as one text that the binary prints and the
# Debian package carries, and that sorts under `dpkg --compare-versions`:
#
#   <release>                                   the commit tagged v<release>
#   <release>+git<YYYYMMDD>.<HHMMSS>.<commit>   any other commit
#   ... .dirty                                  uncommitted changes to tracked files
#
# <release> is project(VERSION); the date and time are the commit's (UTC),
# so a later commit always sorts higher, also in a shallow clone without
# tags. <commit> is the first 12 digits of the commit hash. A tree made with
# `git archive` carries the same information in cmake/archive-version (git
# fills it in, see .gitattributes); any other tree gives <release> alone.

# verdanel_source_version(<source dir> <release> <out var>)
function(verdanel_source_version source_dir release out)
  set(epoch "")
  set(hash "")
  set(exact FALSE)
  set(dirty FALSE)
  find_package(Git QUIET)
  # Only the tree's own repository counts, not one it happens to lie in.
  if(GIT_FOUND AND EXISTS "${source_dir}/.git")
    set(git ${GIT_EXECUTABLE} -c safe.directory=* -C ${source_dir})
    execute_process(COMMAND ${git} log -1 --format=%ct%n%H
      OUTPUT_VARIABLE head RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0 AND head MATCHES "^([0-9]+)\n([0-9a-f]+)$")
      set(epoch "${CMAKE_MATCH_1}")
      set(hash "${CMAKE_MATCH_2}")
      execute_process(COMMAND ${git} describe --tags --exact-match --match "v${release}" HEAD
        RESULT_VARIABLE rc OUTPUT_QUIET ERROR_QUIET)
      if(rc EQUAL 0)
        set(exact TRUE)
      endif()
      execute_process(COMMAND ${git} status --porcelain --untracked-files=no
        OUTPUT_VARIABLE changes RESULT_VARIABLE rc ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(NOT rc EQUAL 0 OR NOT changes STREQUAL "")
        set(dirty TRUE)
      endif()
    endif()
  elseif(EXISTS "${source_dir}/cmake/archive-version")
    file(STRINGS "${source_dir}/cmake/archive-version" lines REGEX "^[0-9]+ [0-9a-f]+( .*)?$")
    if(lines MATCHES "^([0-9]+) ([0-9a-f]+) ?(.*)$")
      set(epoch "${CMAKE_MATCH_1}")
      set(hash "${CMAKE_MATCH_2}")
      if(CMAKE_MATCH_3 STREQUAL "v${release}")
        set(exact TRUE)
      endif()
    endif()
  endif()

  if(hash STREQUAL "" OR (exact AND NOT dirty))
    set(${out} "${release}" PARENT_SCOPE)
    return()
  endif()
  # string(TIMESTAMP) formats SOURCE_DATE_EPOCH when it is set.
  set(saved "$ENV{SOURCE_DATE_EPOCH}")
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  string(TIMESTAMP when "%Y%m%d.%H%M%S" UTC)
  set(ENV{SOURCE_DATE_EPOCH} "${saved}")
  string(SUBSTRING "${hash}" 0 12 short)
  set(version "${release}+git${when}.${short}")
  if(dirty)
    string(APPEND version ".dirty")
  endif()
  set(${out} "${version}" PARENT_SCOPE)
endfunction()
