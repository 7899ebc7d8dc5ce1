# Writes OUTPUT, a C++ source that holds the demo photographs as constant
# byte arrays and defines one accessor function per photograph, so that the
# program never reads an image file at run time.
#
#   cmake -DCMAKE_MODULE_PATH=<project>/cmake -DOUTPUT=out.cpp -DFUNCTIONS="f1;f2" -DFILES="a.jpg;b.jpg" -P embed_photos.cmake
include(GeneratedSources)

list(LENGTH FUNCTIONS count)
list(LENGTH FILES fileCount)
if(NOT count EQUAL fileCount OR count EQUAL 0)
  message(FATAL_ERROR "embed_photos: FUNCTIONS and FILES must name the same number of entries")
endif()

set(arrays "")
set(accessors "")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET FUNCTIONS ${i} function)
  list(GET FILES ${i} file)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "embed_photos: missing photograph ${file} (render it with tools/render_demo_photos.py)")
  endif()
  verdanel_file_bytes("${file}" body size)
  if(size EQUAL 0)
    message(FATAL_ERROR "embed_photos: empty photograph ${file}")
  endif()
  get_filename_component(fileName "${file}" NAME)
  string(APPEND arrays "// ${fileName}\nconst unsigned char ${function}Bytes[${size}] = {\n${body}\n};\n\n")
  string(APPEND accessors "std::string_view ${function}() {\n  return {reinterpret_cast<const char*>(${function}Bytes), sizeof ${function}Bytes};\n}\n\n")
endforeach()

verdanel_write_if_changed("${OUTPUT}" "// Generated at build time from src/demo/photos; do not edit.\n#include \"demo/seeders.hpp\"\n\nnamespace verdanel::demo {\n\nnamespace {\n\n${arrays}}  // namespace\n\n${accessors}}  // namespace verdanel::demo\n")
