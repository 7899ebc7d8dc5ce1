# Install rules and the Debian package.
#
#   cmake --install <build> --prefix <prefix> --strip
#     <prefix>/bin/verdanel
#     <prefix>/share/man/man1/verdanel.1.gz
#     <prefix>/share/bash-completion/completions/verdanel
#     <prefix>/share/zsh/vendor-completions/_verdanel   (prefix /usr)
#     <prefix>/share/zsh/site-functions/_verdanel       (any other prefix)
#     <prefix>/share/fish/vendor_completions.d/verdanel.fish
#     <prefix>/share/doc/verdanel/README.md, LICENSE
#     <prefix>/share/doc/verdanel/examples/verdanel.env   (a commented settings file)
#   (without --strip the binary keeps its debugging information)
#
#   cmake --build <build> --target package-deb   (or: cd <build> && cpack -G DEB)
#     <build>/packages/verdanel_<version>_<arch>.deb, installing under /usr,
#     with its Depends line computed by dpkg-shlibdeps from the libraries the
#     binary is linked against, the machine-readable copyright file and the
#     changelog under /usr/share/doc/verdanel/, and the same version as
#     `verdanel version` (cmake/SourceVersion.cmake).
#
# Included from the top-level CMakeLists.txt after the verdanel target exists.

include(GNUInstallDirs)

install(TARGETS verdanel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Manual pages are installed compressed, without a time stamp in the gzip
# header so that the same page always gives the same bytes.
find_program(VERDANEL_GZIP gzip REQUIRED)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/verdanel.1.gz
  COMMAND ${VERDANEL_GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/verdanel.1 > ${CMAKE_BINARY_DIR}/verdanel.1.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/verdanel.1
  COMMENT "Compressing the manual page")
add_custom_target(verdanel_manpage DEPENDS ${CMAKE_BINARY_DIR}/verdanel.1.gz)
# Building the binary is all that `cmake --install` needs before it.
add_dependencies(verdanel verdanel_manpage)
install(FILES ${CMAKE_BINARY_DIR}/verdanel.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Each shell loads the completion of a command from its own folder on first
# use. zsh on Debian searches vendor-completions below /usr and
# site-functions below /usr/local; the choice is made when installing, since
# the package installs under /usr whatever the configured prefix.
install(FILES ${PROJECT_SOURCE_DIR}/docs/verdanel.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
  RENAME verdanel)
install(CODE "
  if(CMAKE_INSTALL_PREFIX MATCHES \"(^|/)usr/?$\")
    set(VERDANEL_ZSH_COMPLETIONS vendor-completions)
  else()
    set(VERDANEL_ZSH_COMPLETIONS site-functions)
  endif()")
install(FILES ${PROJECT_SOURCE_DIR}/docs/verdanel.zsh-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/\${VERDANEL_ZSH_COMPLETIONS}
  RENAME _verdanel)
install(FILES ${PROJECT_SOURCE_DIR}/docs/verdanel.fish-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/fish/vendor_completions.d
  RENAME verdanel.fish)

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
# A commented settings file to start from; the package does not install it
# as /etc/verdanel/verdanel.env, which stays the administrator's own.
install(FILES ${PROJECT_SOURCE_DIR}/docs/verdanel.env.example
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples RENAME verdanel.env)

set(VERDANEL_PACKAGE_MAINTAINER "Verdanel developers <developers@verdanel.org>"
  CACHE STRING "Maintainer field of the Debian package")

# The version is stamped at build time (src/cli/CMakeLists.txt) and read by
# CPack when it runs, so the package and the binary it holds always agree.
set(CPACK_PROJECT_CONFIG_FILE ${VERDANEL_PACKAGE_VERSION_FILE})
# Before the files are packed: the copyright file and the changelog.
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/DebianDocs.cmake)
set(CPACK_VERDANEL_SOURCE_DIR ${PROJECT_SOURCE_DIR})

set(CPACK_PACKAGE_NAME verdanel)
set(CPACK_PACKAGE_VENDOR "Verdanel")
set(CPACK_PACKAGE_CONTACT "${VERDANEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "administration tool for the Verdanel garden-management database")
set(CPACK_PACKAGE_DESCRIPTION
  "verdanel is the command-line tool with which an operator administers the\n"
  "PostgreSQL database of the Verdanel garden-management web application,\n"
  "one command per run: it creates, lists, shows, activates, deactivates and\n"
  "invites user accounts, resets passwords, changes application roles, adds\n"
  "accounts to gardens, checks the database connection, and resets a\n"
  "disposable database to a complete German-language demo garden.\n"
  ".\n"
  "The password hashes and one-time tokens it writes are those the web\n"
  "application checks, its mails go out over SMTP with STARTTLS or to a\n"
  "file, and its texts, JSON output and exit codes are stable for scripts.")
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
