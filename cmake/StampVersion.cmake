# Run at every build (cmake -P): writes the version of the source tree into
# CPP (the program's version text) and PACKAGE (read by CPack when it makes
# the package), so that the binary and the package always agree. Each file
# is only rewritten when its text changes, so an unchanged tree rebuilds
# nothing.
#
#   -DSOURCE_DIR=... -DRELEASE=0.1.0 [-DOVERRIDE=text] -DCPP=... -DPACKAGE=...
include(${CMAKE_CURRENT_LIST_DIR}/SourceVersion.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/GeneratedSources.cmake)

if(OVERRIDE)
  set(version "${OVERRIDE}")
else()
  verdanel_source_version("${SOURCE_DIR}" "${RELEASE}" version)
endif()

verdanel_write_if_changed("${CPP}"
  "// Generated at build time.\nnamespace verdanel::cli { extern const char* const kVersion; const char* const kVersion = \"${version}\"; }\n")
verdanel_write_if_changed("${PACKAGE}" "set(CPACK_PACKAGE_VERSION \"${version}\")\n")
