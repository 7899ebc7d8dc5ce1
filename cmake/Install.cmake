# Install rules and the Debian package.
#
#   cmake --install <build> --prefix <prefix>
#     <prefix>/bin/verdanel
#     <prefix>/share/man/man1/verdanel.1
#     <prefix>/share/bash-completion/completions/verdanel
#   (add --strip to leave out the debugging information)
#
#   cmake --build <build> --target package-deb   (or: cd <build> && cpack -G DEB)
#     <build>/packages/verdanel_<version>_<arch>.deb, installing under /usr,
#     with its Depends line computed by dpkg-shlibdeps from the libraries the
#     binary is linked against.
#
# Included from the top-level CMakeLists.txt after the verdanel target exists.

include(GNUInstallDirs)

install(TARGETS verdanel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/docs/verdanel.1
  DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# bash-completion loads completions/<command> on first use of the command.
install(FILES ${PROJECT_SOURCE_DIR}/docs/verdanel.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME verdanel)

# A Debian version must start with a digit: a tag v1.2.3 gives 1.2.3, with
# commits after it 1.2.3+<n>.g<hash>; without a tag 0.0.0+g<hash>. The value
# is taken when the build is configured.
set(VERDANEL_PACKAGE_VERSION "" CACHE STRING "Version of the Debian package (empty: from git)")
set(VERDANEL_PACKAGE_MAINTAINER "Verdanel developers <dev@verdanel.example>"
  CACHE STRING "Maintainer field of the Debian package")

function(verdanel_package_version out)
  set(version "0.0.0")
  find_package(Git QUIET)
  if(GIT_FOUND AND EXISTS "${PROJECT_SOURCE_DIR}/.git")
    execute_process(COMMAND ${GIT_EXECUTABLE} -c safe.directory=* describe --tags --match "v[0-9]*" --long
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE described RESULT_VARIABLE rc
      ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(rc EQUAL 0 AND described MATCHES "^v([0-9][0-9A-Za-z.~]*)-([0-9]+)-(g[0-9a-f]+)$")
      set(version "${CMAKE_MATCH_1}")
      if(NOT CMAKE_MATCH_2 EQUAL 0)
        string(APPEND version "+${CMAKE_MATCH_2}.${CMAKE_MATCH_3}")
      endif()
    else()
      execute_process(COMMAND ${GIT_EXECUTABLE} -c safe.directory=* rev-parse --short HEAD
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE hash RESULT_VARIABLE rc
        ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
      if(rc EQUAL 0 AND hash)
        string(APPEND version "+g${hash}")
      endif()
    endif()
  endif()
  set(${out} "${version}" PARENT_SCOPE)
endfunction()

if(VERDANEL_PACKAGE_VERSION)
  set(CPACK_PACKAGE_VERSION "${VERDANEL_PACKAGE_VERSION}")
else()
  verdanel_package_version(CPACK_PACKAGE_VERSION)
endif()

set(CPACK_PACKAGE_NAME verdanel)
set(CPACK_PACKAGE_VENDOR "Verdanel")
set(CPACK_PACKAGE_CONTACT "${VERDANEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "administration tool for the Verdanel garden-management database")
set(CPACK_PACKAGE_DESCRIPTION
  "verdanel works directly on the PostgreSQL database of the Verdanel web\n"
  "application: it creates, lists, activates, deactivates and invites user\n"
  "accounts, resets passwords, changes application roles, adds accounts to\n"
  "gardens, checks the database connection, and resets a disposable database\n"
  "to a complete demo garden.")
list(JOIN CPACK_PACKAGE_DESCRIPTION "" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VERDANEL_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# libcurl is opened at run time (mail and activation links), so
# dpkg-shlibdeps cannot see it; CPack adds the computed list to this one.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libcurl4 (>= 7.88)")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "bash-completion, postgresql-client")

set(CPACK_GENERATOR DEB)
include(CPack)

# Builds only the binary (not the tests) and then the package. Without
# dpkg-shlibdeps the package would silently lack its dependencies, so the
# target refuses to run.
find_program(VERDANEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(VERDANEL_DPKG_SHLIBDEPS)
  add_custom_target(package-deb
    COMMAND ${CMAKE_CPACK_COMMAND} -G DEB --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Building the Debian package in ${CPACK_PACKAGE_DIRECTORY}"
    VERBATIM)
  add_dependencies(package-deb verdanel)
else()
  add_custom_target(package-deb
    COMMAND ${CMAKE_COMMAND} -E echo "package-deb needs dpkg-shlibdeps (Debian package dpkg-dev)"
    COMMAND ${CMAKE_COMMAND} -E false
    VERBATIM)
endif()
