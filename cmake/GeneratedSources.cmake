# What the build's generated sources share (included by cmake -P scripts):
# a file's bytes as a C++ brace list, and writing a file only when its text
# changes, so that an unchanged input rebuilds nothing downstream.

# verdanel_file_bytes(<file> <bytes var> <size var>): the bytes of file as
# "0x..," items, 16 to a line, each line indented by four blanks (empty text
# for an empty file), and its size in bytes. A brace list is portable and
# free of any length limit on string literals; about 1 MB compiles in a
# second.
function(verdanel_file_bytes file bytes_var size_var)
  file(READ "${file}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x..," 16 line_pattern)
  string(REGEX REPLACE "(${line_pattern})" "\\1\n    " bytes "${bytes}")
  if(NOT bytes STREQUAL "")
    set(bytes "    ${bytes}")
  endif()
  set(${bytes_var} "${bytes}" PARENT_SCOPE)
  set(${size_var} "${size}" PARENT_SCOPE)
endfunction()

# verdanel_write_if_changed(<path> <content>)
function(verdanel_write_if_changed path content)
  set(old "")
  if(EXISTS "${path}")
    file(READ "${path}" old)
  endif()
  if(NOT old STREQUAL content)
    file(WRITE "${path}" "${content}")
  endif()
endfunction()
